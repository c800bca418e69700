#include "model/message_record.h"

namespace quillet {
namespace {

constexpr size_t kSmallMessage = 524288;
constexpr size_t kMegabyte = 1048576;

}  // namespace

size_t MessageBufferCapacity(size_t size) {
  if (size < kSmallMessage) return kMegabyte;
  if (size < kMegabyte) return size * 2;
  return size + kMegabyte;
}

}  // namespace quillet
