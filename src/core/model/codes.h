#pragma once

#include <cstdint>

namespace quillet {

// The value that means "absent" in every analysis code.
inline constexpr uint32_t kCodeAbsent = 99;

// Result codes of a handled message (the history's status column).
enum ResultCode : uint32_t {
  kResultForwarded = 0,
  kResultNotForwarded = 1,
  kResultAttachmentsRemoved = 2,
  kResultInformation = 3,
  kResultError = 4,
  kResultInHistory = 5,
  kResultMobile = 7,
  kResultFilteredContentType = 8,
  kResultFilteredFrom = 9,
  kResultFilteredTo = 10,
  kResultFilteredCc = 11,
  kResultFilteredSubject = 12,
  kResultFilteredMailer = 13,
  kResultFilteredDate = 14,
  kResultNoMatch = 16,
  kResultStopHour = 17,
};

// Character sets of texts, bodies and parts.
enum CharsetCode : uint32_t {
  kCharsetJis = 1,
  kCharsetSjis = 2,
  kCharsetLatin = 3,
  kCharsetAscii = 4,
  kCharsetBig5 = 5,
  kCharsetGb2312 = 6,
  kCharsetHz = 7,
  // UTF-8 text: mail in a charset outside the ones above, decoded.
  kCharsetUtf8 = 8,
  kCharsetUnknown = 97,
  kCharsetAbsent = 99,
};

enum TransferEncodingCode : uint32_t {
  kEncoding7bit = 1,
  kEncoding8bit = 2,
  kEncodingQuotedPrintable = 3,
  kEncodingBase64 = 4,
  kEncodingAbsent = 99,
};

enum BodyTypeCode : uint32_t {
  kBodyPlain = 1,
  kBodyHtml = 2,
  kBodyAlternativeKept = 96,  // an alternative rebuilt with one HTML and one plain part
  kBodyAlternative = 97,
  kBodyOther = 98,
  kBodyNotText = 99,
};

// Kinds of the history's system entries.
enum HistoryKind : int {
  kKindInformation = 3,
  kKindError = 4,
};

// Status kinds of the status line.
enum StatusKind : int {
  kStatusDisconnected = 0,
  kStatusReady = 1,
  kStatusSending = 2,
  kStatusReceiving = 3,
  kStatusWaiting = 4,
  kStatusError = 5,
  kStatusConnecting = 6,
  kStatusDialing = 7,
  kStatusTextOnly = 99,
};

// The marker of a mailbox position the pass did not handle.
inline constexpr uint16_t kNotHandled = 0x6363;

}  // namespace quillet
