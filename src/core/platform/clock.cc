/*
 * Real-time Clock built on the steady clock, the local wall clock and thread sleep, plus stamp
 * formatters for a broken-down time.
 */
#include "platform/clock.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace quillet {

uint32_t SystemClock::TickCount() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  // Truncating the 64-bit millisecond count to 32 bits gives the wrapping tick count.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::tm SystemClock::LocalTime() {
  std::time_t t = std::time(nullptr);
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

void SystemClock::Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace quillet

namespace quillet {

std::string FormatDateStamp(const std::tm& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d %02d:%02d", t.tm_mon + 1, t.tm_mday,
                (t.tm_year + 1900) % 100, t.tm_hour, t.tm_min);
  return buf;
}

std::string FormatTimeStamp(const std::tm& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, " %02d:%02d:%02d ", t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

}  // namespace quillet
