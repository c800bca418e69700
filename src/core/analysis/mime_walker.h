#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "analysis/mime_parser.h"
#include "model/message_record.h"
#include "model/settings.h"

namespace quillet {

// What the analysis needs besides the message and the account.
struct AnalysisContext {
  std::tm now{};  // local time, for the schedule
  // The duplicate test: true when the message was forwarded before. None: no test.
  std::function<bool(const MessageRecord&)> seen_before;
};

// Decides whether the message is forwarded and, when it is, rewrites its body
// into a buffer of its own for the account's form. True: forward; false: not,
// resultCode says why. The received text is only read.
[[nodiscard]] bool AnalyseMessage(MessageRecord& record, const Account& account,
                                  const AnalysisContext& context);
[[nodiscard]] bool ProcessSinglePart(MessageRecord& record, const Account& account);
[[nodiscard]] bool ProcessMultipart(MessageRecord& record, const Account& account);
bool HasVisibleText(std::string_view text);

// How the forwarding rules see one part of a multipart message.
struct PartInfo {
  uint32_t type = 0;      // BodyTypeCode: 1, 2 or 99
  uint32_t encoding = 0;  // TransferEncodingCode, 0 for an unknown one
  uint32_t charset = 0;   // CharsetCode
  std::string label;      // the charset parameter as the part names it, lower case
  bool named = false;     // an attachment or image that carries a file name
  std::string name;       // raw, encoded words not yet decoded (at most 255 bytes)
};
PartInfo DescribePart(const MimePart& part);

}  // namespace quillet
