#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cancellation.h"
#include "platform/clock.h"

namespace quillet {

// The words of a command line, split as a POSIX shell splits them, but
// without a shell (no variables, globs, pipes or redirections): blanks
// separate words; single quotes keep everything up to the next single quote;
// double quotes keep everything, a backslash there taking only $ ` " \ and
// the line end as they are; outside quotes a backslash takes any next
// character as it is. Empty when the line is empty or a quote is left open.
std::vector<std::string> SplitCommandLine(std::string_view line);

struct CommandAnswer {
  bool ok = false;
  std::string first_line;  // without its line end
  std::string error;       // why there is no answer
};

// Runs `command_line` (no shell; standard input empty; a process group of its
// own) and takes the first line it prints: a password or a token from a
// keyring or an OAuth helper. The line is taken once it has arrived and the
// command has ended or closed its output; whatever the command left running
// is ended then. It must come within `timeout_ms` of `clock` (else the whole
// group is killed), from a command that ended successfully, be at most 4 KB
// and hold no carriage return or NUL; otherwise `error` says what went wrong
// (with the first line of its error output). A cancelled run kills the group.
CommandAnswer RunForFirstLine(std::string_view command_line, Clock& clock, const CancelToken* token,
                              uint32_t timeout_ms);

}  // namespace quillet
