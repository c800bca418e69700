#pragma once

#include <mutex>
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

// The journal of handled IDs: one line "account id" per message, written
// through to the system as soon as the relay has taken the message, so that a
// killed program finds it at start-up, and replayed into the lists then. It
// is flushed to disk once per account pass and before mail is deleted, which
// bounds what a power failure can cost (duplicates, never a loss) without a
// disk flush for every message.
class UidJournal {
 public:
  UidJournal() = default;
  ~UidJournal();
  UidJournal(const UidJournal&) = delete;
  UidJournal& operator=(const UidJournal&) = delete;

  void SetPath(std::string path);
  std::string path() const;
  // Appends one ID; false when it could not be written.
  [[nodiscard]] bool Record(int account, std::string_view uid);
  // Puts what was recorded on disk; false when it could not.
  [[nodiscard]] bool Sync();
  // Adds the journaled IDs to their accounts' lists; the count added.
  int Replay(MailboxStates& states) const;
  // Empties the journal (after the store holding its IDs was written).
  bool Clear();

 private:
  void CloseLocked();

  mutable std::mutex mutex_;
  std::string path_;
  int fd_ = -1;
  bool unsynced_ = false;
};

// Reads journal text: complete lines "k id" only (a line cut by a crash is
// not taken). The count of IDs added.
int ReplayJournalText(std::string_view text, MailboxStates& states);

}  // namespace quillet
