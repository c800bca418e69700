#pragma once

#include <string>
#include <string_view>

#include "model/codes.h"

namespace quillet {

// What a protocol session tells the rest of the program: trace lines for the
// session log, status texts, error entries for the history, and progress for
// the watchdog. The engine implements it for the account a session serves.
class SessionSink {
 public:
  virtual ~SessionSink() = default;
  // Appends to the session log (nothing when tracing is off).
  virtual void Trace(std::string_view text) = 0;
  // Whether traces are kept: when not, nobody needs to build their text.
  virtual bool tracing() const { return true; }
  virtual void Status(const std::string& text, int kind) = 0;
  // An error entry of the history: for the session's account, or for none.
  virtual void Error(std::string_view text, bool for_account) = 0;
  // The session made progress.
  virtual void Touch() = 0;
};

}  // namespace quillet
