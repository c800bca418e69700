#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "model/mailbox_state.h"

namespace quillet {

inline constexpr size_t kUidlAccountBlock = 4 + kUidStoreSlots * kUidSlotSize;        // 294916
inline constexpr size_t kUidlStoreFileSize = kUidlAccountBlock * kAccountCount + 16;  // 2949176
// Beside the store: the IDs beyond its 4096 slots per account.
inline constexpr char kUidOverflowFileName[] = "qlt3uidl.more";
// Beside the store: the IDs handled since the store was last written.
inline constexpr char kUidJournalFileName[] = "qlt3uidl.jnl";

// What loading the store found beyond the IDs.
struct StoreLoad {
  // Neither the store nor its previous generation could be trusted: the
  // lists are empty, and each account is marked as having lost its IDs.
  bool lost = false;
  // Each damaged file, by name, and what was done about it.
  std::vector<std::string> problems;
};

// Fills the lists from the store (its first 4096 IDs per account, long IDs in
// their slot form) and from the overflow file beside it, each checked against
// the digests written with it. A damaged file is replaced by its previous
// generation; when none is good either, the result says so. A missing store
// leaves the lists as they are.
StoreLoad LoadUidlStore(const std::string& path, const char (&settings_magic)[16],
                        MailboxStates& states);
// Reads a store image (a short one counts as zeros beyond its end).
void DecodeUidlStore(std::string_view image, const char (&settings_magic)[16],
                     MailboxStates& states);
// Writes every list whole: what fits into the store, the rest into the
// overflow file (written first; removed when nothing overflows), each with
// its previous generation kept. False, with `*why` naming the file and the
// cause, when a file could not be written.
[[nodiscard]] bool SaveUidlStore(const std::string& path, const MailboxStates& states,
                                 std::string* why = nullptr);

// The overflow file's text, and reading it back into the lists (IDs an
// account already holds are not added again).
std::string OverflowText(const MailboxStates& states);
void ReadOverflowText(std::string_view text, MailboxStates& states);

// The journal of handled IDs: one line per message, written through to the
// system as soon as the relay has taken the message, so that a killed program
// finds it at start-up, and replayed into the lists then. It is flushed to
// disk once per account pass and before mail is deleted, which bounds what a
// power failure can cost (duplicates, never a loss) without a disk flush for
// every message. Each line carries a check of its own:
//   "k ID c"    account k handled ID
//   "D k ID c"  account k handled ID, and its deletion is owed
//   "X k ID c"  it was deleted
//   "R k ID S c" the relay refused ID for good under forwarding settings S
//   "U k ID c"  ID is to be tried again
//   "L k c"     account k lost its stored IDs; "F k c" it has them again
// Deletions owed, refusals and lost IDs outlive the store's writes: they stay in the
// journal until they are settled.
class UidJournal {
 public:
  UidJournal() = default;
  ~UidJournal();
  UidJournal(const UidJournal&) = delete;
  UidJournal& operator=(const UidJournal&) = delete;

  void SetPath(std::string path);
  std::string path() const;
  // Appends one line; false when it could not be written whole (nothing of
  // it is left in the journal then; last_error() says why).
  [[nodiscard]] bool Record(int account, std::string_view uid);
  [[nodiscard]] bool RecordOwed(int account, std::string_view uid);
  [[nodiscard]] bool RecordDeleted(int account, std::string_view uid);
  [[nodiscard]] bool RecordRefused(int account, std::string_view uid, std::string_view settings);
  [[nodiscard]] bool RecordRetry(int account, std::string_view uid);
  [[nodiscard]] bool RecordLost(int account);
  [[nodiscard]] bool RecordFound(int account);
  // Puts what was recorded on disk; false when it could not.
  [[nodiscard]] bool Sync();
  // Applies the journal to the lists; the count of IDs added. Lines whose
  // check fails are skipped and counted in `*damaged`.
  int Replay(MailboxStates& states, int* damaged = nullptr) const;
  // Starts the journal afresh (after the store holding its IDs was written),
  // keeping what is not settled: owed deletions, refusals and lost IDs.
  [[nodiscard]] bool Restart(const MailboxStates& states);
  // "PATH: cause" of the last failure.
  std::string last_error() const;

 private:
  bool Append(const std::string& line);
  void CloseLocked();

  mutable std::mutex mutex_;
  std::string path_;
  std::string last_error_;
  int fd_ = -1;
  bool unsynced_ = false;
};

// One journal line, with its check and line end.
std::string JournalLine(std::string_view content);
// The text the journal restarts with for `states`.
std::string UnsettledText(const MailboxStates& states);

// Reads journal text: complete lines only (a line cut by a crash is not
// taken). The count of IDs added; lines that fail their check are counted in
// `*damaged`.
int ReplayJournalText(std::string_view text, MailboxStates& states, int* damaged = nullptr);

}  // namespace quillet
