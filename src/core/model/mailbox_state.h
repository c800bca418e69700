#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/settings.h"

namespace quillet {

// The UIDL store file holds this many IDs of at most 70 bytes per account;
// what does not fit lives beside it (see store/uidl_store.h).
inline constexpr int kUidStoreSlots = 4096;
inline constexpr size_t kUidSlotSize = 72;
inline constexpr size_t kMaxSlotIdLength = 70;

// Per-account POP3 state. Only the stored IDs are persisted.
struct MailboxState {
  int32_t message_count = 0;
  int32_t first_index = 0;
  // The IDs of the mail handled so far: after a pass, the server's listing in
  // its order, with an empty entry for each message to be tried again. Any
  // number of IDs, of any length.
  std::vector<std::string> uids;
  // Per message number - 1: the message is new in this pass.
  std::vector<uint8_t> is_new;
  // IDs of forwarded mail that is to be deleted and has not been yet.
  std::unordered_set<std::string> owed;
  // IDs of mail the relay refused for good, with the forwarding settings it
  // was refused under (a digest): tried once more when those change.
  std::map<std::string, std::string> refused;
  // The stored IDs were lost (a damaged store): mail already on the server
  // is taken as handled, not forwarded again.
  bool ids_lost = false;

  void Clear() { *this = MailboxState{}; }
  int32_t uid_count() const { return static_cast<int32_t>(uids.size()); }
  bool IsNew(int m) const { return m >= 0 && m < static_cast<int>(is_new.size()) && is_new[m]; }
};

using MailboxStates = std::array<MailboxState, kAccountCount>;

// The form an ID takes in a slot of the store file: itself when it fits,
// else a marker byte that no ID may hold and the SHA-256 of the ID.
std::string SlotForm(std::string_view uid);
// True when the stored entry stands for `uid` (in either form).
bool SameUid(std::string_view stored, std::string_view uid);

}  // namespace quillet
