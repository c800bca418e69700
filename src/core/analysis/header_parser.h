#pragma once

#include "model/message_record.h"

namespace quillet {

// The most header lines a message is read for; later lines are not looked at.
// Today's mail carries dozens of trace and signature lines before its sender
// and subject, so the bound only keeps a hostile header from costing memory.
inline constexpr int kMaxHeaderLines = 10000;

// Where the header ends (before the line end of its last line) and where the
// body begins: after the first empty line, or at the first line that is
// neither a header field nor the continuation of one, when the sender left
// the empty line out. `body_start` is npos when the text is all header.
struct HeaderSplit {
  size_t header_end;
  size_t body_start;
};
HeaderSplit SplitHeader(std::string_view text);

// Finds the header lines and the body of the record's text without writing
// into it: the body is found by SplitHeader; each of the seventeen known
// fields views its whole line, continuation lines included (the last
// occurrence wins). Also sets the record's room for a rewritten body.
void ParseMessageHeaders(MessageRecord& record);

}  // namespace quillet
