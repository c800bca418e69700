#include "model/mailbox_state.h"

#include "platform/sha256.h"

namespace quillet {

namespace {
// IDs are printable ASCII (RFC 1939): this byte never starts one.
constexpr char kDigestMarker = '\x01';
}  // namespace

std::string SlotForm(std::string_view uid) {
  if (uid.size() <= kMaxSlotIdLength) return std::string(uid);
  return kDigestMarker + Sha256Hex(uid);
}

bool SameUid(std::string_view stored, std::string_view uid) {
  if (stored.empty()) return false;
  if (stored == uid) return true;
  return stored.front() == kDigestMarker && uid.size() > kMaxSlotIdLength &&
         stored == SlotForm(uid);
}

}  // namespace quillet
