#pragma once

#include "model/message_record.h"

namespace quillet {

// The most header lines a message is read for; later lines are not looked at.
// Today's mail carries dozens of trace and signature lines before its sender
// and subject, so the bound only keeps a hostile header from costing memory.
inline constexpr int kMaxHeaderLines = 10000;

// Finds the header lines and the body of the record's text without writing
// into it: the body follows the first empty line; each of the seventeen known
// fields views its whole line, continuation lines included (the last
// occurrence wins). Also sets the record's room for a rewritten body.
void ParseMessageHeaders(MessageRecord& record);

}  // namespace quillet
