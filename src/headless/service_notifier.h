#pragma once

#include <chrono>
#include <string>

namespace quillet {

// Tells systemd how the service is doing, when it asked (NOTIFY_SOCKET is
// set, as for Type=notify): ready, a status line, stopping, and the watchdog
// pings it expects (WatchdogSec=). Without NOTIFY_SOCKET every call does
// nothing.
class ServiceNotifier {
 public:
  ServiceNotifier();
  bool enabled() const { return enabled_; }
  void Ready(const std::string& status);
  void Status(const std::string& status);
  void Stopping();
  // How often to ping so systemd never misses one: half its limit; zero when
  // it expects no pings.
  std::chrono::milliseconds ping_interval() const { return ping_interval_; }
  void Ping();

 private:
  void Send(const std::string& state);

  bool enabled_ = false;
  std::chrono::milliseconds ping_interval_{0};
};

// "last pass: 3 forwarded, 0 errors"
std::string PassStatus(int forwarded, int errors);

}  // namespace quillet
