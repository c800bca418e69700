#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/codes.h"

namespace quillet {

// The received message and what the analysis found in it. The received text
// is never written into: header lines and the body are views of it, and a
// body that the analysis rewrites lives in `rewritten`, which `body` then views.
// A view whose data() is null stands for an absent line.
struct MessageRecord {
  int32_t fileSize = 0;
  uint32_t messageIndex = 0;
  uint32_t resultCode = 0;
  // The message as received (owned by `received`).
  std::string_view text;
  // Whole header lines, field name included, without their final line end.
  std::string_view subject, from, cc, to, replyTo, mimeVersion, contentType,
      contentTransferEncoding, contentDisposition, messageId, date, inReplyTo, references,
      xPriority, xMsmailPriority, priority, xMailer;
  std::string_view body;
  std::string rewritten;
  // Repeated To and Cc lines merged into one, which `to` and `cc` then view.
  std::string mergedTo, mergedCc;
  // The charset the message names for its body ("utf-8", lower case), empty
  // when it names none; and one nobody knows, which held the message back.
  std::string bodyCharsetLabel;
  std::string heldCharset;
  uint16_t isMultipart = 0;
  uint32_t bodyCharset = 0;
  uint32_t bodyEncoding = 0;
  uint32_t bodyType = 0;
  int16_t pieceCount = 0;
  // The room the rewritten body may take (the buffer rule, less the header).
  uint32_t capacity = 0;
  // The received message that `text` views.
  std::string received;

  // Back to the state before a message was loaded.
  void Clear() { *this = MessageRecord{}; }
  // Takes a received message: `text`, `fileSize` and `capacity` describe it.
  void Load(std::string message);
  // Points `body` at a rewritten text.
  void SetBody(std::string text) {
    rewritten = std::move(text);
    body = rewritten;
  }
};

inline bool Present(std::string_view line) {
  return line.data() != nullptr;
}

// Capacity of the text buffer for a message file of `size` bytes: the room the
// rewritten body is measured against.
size_t MessageBufferCapacity(size_t size);

}  // namespace quillet
