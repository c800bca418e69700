#pragma once

#include <string>
#include <string_view>

#include "model/mailbox_state.h"

namespace quillet {

inline constexpr size_t kUidlAccountBlock = 4 + kUidStoreSlots * kUidSlotSize;        // 294916
inline constexpr size_t kUidlStoreFileSize = kUidlAccountBlock * kAccountCount + 16;  // 2949176
// Beside the store: the IDs beyond its 4096 slots per account.
inline constexpr char kUidOverflowFileName[] = "qlt3uidl.more";
// Beside the store: the IDs handled since the store was last written.
inline constexpr char kUidJournalFileName[] = "qlt3uidl.jnl";

// Fills the lists from the store (its first 4096 IDs per account, long IDs in
// their slot form) and from the overflow file beside it. A missing store
// leaves the lists as they are, a count out of range empties that account, a
// wrong magic empties all.
void LoadUidlStore(const std::string& path, const char (&settings_magic)[16],
                   MailboxStates& states);
// Reads a store image (a short one counts as zeros beyond its end).
void DecodeUidlStore(std::string_view image, const char (&settings_magic)[16],
                     MailboxStates& states);
// Writes every list whole: what fits into the store, the rest into the
// overflow file (written first; removed when nothing overflows). False when
// a file could not be written.
[[nodiscard]] bool SaveUidlStore(const std::string& path, const MailboxStates& states);

// The overflow file's text, and reading it back into the lists (IDs an
// account already holds are not added again).
std::string OverflowText(const MailboxStates& states);
void ReadOverflowText(std::string_view text, MailboxStates& states);

// The journal of handled IDs: one line "account id" per message, each
// flushed to disk before the message is deleted on the server. Replayed into
// the lists at start-up, so a crash costs at most the message in hand.
class UidJournal {
 public:
  void SetPath(std::string path) { path_ = std::move(path); }
  const std::string& path() const { return path_; }
  // Appends one ID and flushes it to disk; false when it could not.
  [[nodiscard]] bool Record(int account, std::string_view uid);
  // Adds the journaled IDs to their accounts' lists; the count added.
  int Replay(MailboxStates& states) const;
  // Empties the journal (after the store holding its IDs was written).
  bool Clear();

 private:
  std::string path_;
};

// Reads journal text: complete lines "k id" only (a line cut by a crash is
// not taken). The count of IDs added.
int ReplayJournalText(std::string_view text, MailboxStates& states);

}  // namespace quillet
