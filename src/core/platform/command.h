#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cancellation.h"
#include "platform/clock.h"

namespace quillet {

// The words of a command line, split as a user writes them but without a
// shell: blanks separate words, single or double quotes keep blanks in a
// word, and a backslash outside single quotes takes the next character as
// it is. Empty when the line is empty or a quote is left open.
std::vector<std::string> SplitCommandLine(std::string_view line);

struct CommandAnswer {
  bool ok = false;
  std::string first_line;  // without its line end
  std::string error;       // why there is no answer
};

// Runs `command_line` (no shell; standard input empty) and takes the first
// line it prints: a password or a token from a keyring or an OAuth helper.
// The command must end within `timeout_ms` of `clock`, successfully, and print
// a non-empty first line; otherwise `error` says what went wrong (with the
// first line of its error output). A cancelled run kills the command.
CommandAnswer RunForFirstLine(std::string_view command_line, Clock& clock, const CancelToken* token,
                              uint32_t timeout_ms);

}  // namespace quillet
