/*
 * Takes a received message into the record with `text` viewing the owned copy, and sizes the
 * rewrite room: 1 MiB below 524288 bytes, double below 1 MiB, else size plus 1 MiB.
 */
#include "model/message_record.h"

namespace quillet {
namespace {

constexpr size_t kSmallMessage = 524288;
constexpr size_t kMegabyte = 1048576;

}  // namespace

void MessageRecord::Load(std::string message) {
  received = std::move(message);
  text = received;
  fileSize = static_cast<int32_t>(received.size());
  capacity = static_cast<uint32_t>(MessageBufferCapacity(received.size()));
}

size_t MessageBufferCapacity(size_t size) {
  if (size < kSmallMessage) return kMegabyte;
  if (size < kMegabyte) return size * 2;
  return size + kMegabyte;
}

}  // namespace quillet
