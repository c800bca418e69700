#include "service_notifier.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdlib>

#include "quillet/libraries.h"

namespace quillet {
namespace {

// libsystemd (and the compression and crypto libraries under it) is loaded
// only under systemd: elsewhere it is never mapped.
constexpr char kSystemd[] = "libsystemd.so.0";

}  // namespace

ServiceNotifier::ServiceNotifier() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  enabled_ = socket != nullptr && *socket != '\0';
  uint64_t usec = 0;
  // Only for this process (WATCHDOG_PID), and not for the children it starts.
  auto watchdog_enabled =
      enabled_ ? Function<decltype(sd_watchdog_enabled)>(kSystemd, "sd_watchdog_enabled") : nullptr;
  if (watchdog_enabled != nullptr && watchdog_enabled(0, &usec) > 0 && usec > 0)
    ping_interval_ = std::chrono::milliseconds(usec / 2000 > 0 ? usec / 2000 : 1);
}

void ServiceNotifier::Send(const std::string& state) {
  if (!enabled_) return;
  auto notify = Function<decltype(sd_notify)>(kSystemd, "sd_notify");
  if (notify != nullptr) notify(0, state.c_str());
}

void ServiceNotifier::Ready(const std::string& status) {
  Send("READY=1\nSTATUS=" + status);
}

void ServiceNotifier::Status(const std::string& status) {
  Send("STATUS=" + status);
}

void ServiceNotifier::Stopping() {
  Send("STOPPING=1\nSTATUS=stopping");
}

void ServiceNotifier::Ping() {
  if (ping_interval_.count() > 0) Send("WATCHDOG=1");
}

std::string PassStatus(int forwarded, int errors) {
  return "last pass: " + std::to_string(forwarded) + " forwarded, " + std::to_string(errors) +
         (errors == 1 ? " error" : " errors");
}

}  // namespace quillet
