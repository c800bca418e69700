#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace quillet {

// Time as the engine sees it. Injected so that tests control the tick count,
// the wall clock and sleeping without waiting real seconds.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; wraps at 2^32 like a 32-bit tick count.
  virtual uint32_t TickCount() = 0;
  virtual std::tm LocalTime() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
};

class SystemClock final : public Clock {
 public:
  uint32_t TickCount() override;
  std::tm LocalTime() override;
  void Sleep(uint32_t milliseconds) override;
};

// "%02d/%02d/%02d %02d:%02d": month, day, two-digit year, hour, minute.
std::string FormatDateStamp(const std::tm& t);
// " %02d:%02d:%02d ", used in front of trace lines.
std::string FormatTimeStamp(const std::tm& t);

}  // namespace quillet
