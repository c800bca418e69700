/*
 * Kills the process at the n-th pass of one named point, with the name and the count read once
 * from QUILLET_CRASH_AT.
 */
#include "platform/failpoint.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quillet {
namespace {

struct Target {
  std::string name;
  long hit = 0;  // 0: no target
};

const Target& TargetFromEnvironment() {
  static const Target target = [] {
    Target t;
    const char* spec = std::getenv("QUILLET_CRASH_AT");
    if (spec == nullptr) return t;
    const char* colon = std::strchr(spec, ':');
    if (colon == nullptr) return t;
    t.name.assign(spec, static_cast<size_t>(colon - spec));
    // A count that is not a positive number leaves hit at 0 or below, which turns the point off.
    t.hit = std::strtol(colon + 1, nullptr, 10);
    return t;
  }();
  return target;
}

std::atomic<long> passes{0};

}  // namespace

void Failpoint(const char* name) {
  const Target& target = TargetFromEnvironment();
  if (target.hit <= 0 || target.name != name) return;
  // The increment is atomic, so when threads race only one of them reaches the target count.
  if (++passes == target.hit) kill(getpid(), SIGKILL);
}

}  // namespace quillet
