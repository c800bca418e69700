/*
 * Keeps each account's list of handled message IDs across runs. A fixed-size binary store holds
 * one count-and-slots block per account followed by a 16-byte mark. IDs beyond the slots go into a
 * text overflow file beside it. An append-only journal of checked lines records handled IDs, owed
 * and finished deletions, refusals, retries and lost or found flags between saves. Loading reads
 * the store in place and then the overflow; damage to either empties every list and marks every
 * account lost. Replay then applies journal lines over the loaded lists. UidJournal guards its
 * descriptor, path and last error with a mutex.
 */
#include "store/uidl_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <unordered_set>
#include <vector>

#include "platform/failpoint.h"
#include "platform/paths.h"
#include "platform/sha256.h"
#include "store/checked_file.h"

namespace quillet {
namespace {

// Replaces the last path component with name. A path without a slash gives the bare name.
std::string Beside(const std::string& path, const char* name) {
  auto slash = path.find_last_of('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + name;
}

// The result of ReadWholeFile is not checked; the caller gets whatever text holds.
std::string ReadWhole(const std::string& path) {
  std::string text;
  ReadWholeFile(path, text);
  return text;
}

// A printable ID with no blank: what a listing line carries.
bool IsIdText(std::string_view id) {
  // Blanks, control bytes and bytes of 0x7F and above are refused, so an ID can never split or end
  // a space-separated line.
  if (id.empty()) return false;
  for (char c : id)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      return false;
  return true;
}

// The check a journal line carries: 8 hex digits of the SHA-256 of its content.
std::string LineCheck(std::string_view content) {
  // Eight hex digits of the SHA-256 let ForEachEntry reject a line that was altered or torn.
  return Sha256Hex(content).substr(0, 8);
}

bool IsAccountDigit(std::string_view token) {
  return token.size() == 1 && token[0] >= '0' && token[0] < '0' + kAccountCount;
}

// Splits at each single space, so two spaces in a row yield an empty word. An empty word fails
// IsIdText, which makes the line count as bad.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at <= line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// One parsed line of the journal or the overflow file.
struct Entry {
  char kind = 0;  // 'H' handled, 'D' owed, 'X' deleted, 'R' refused, 'U' retry, 'L' lost, 'F' found
  int account = 0;
  // A view into the parsed text, valid only while that text lives. AddEntries copies it into
  // strings before storing it.
  std::string_view id;
  std::string_view settings;  // of a refusal
};

// Calls `entry` for each complete line of `text`; false for a line that is
// malformed or fails its check (counted in `bad`).
template <typename F>
void ForEachEntry(std::string_view text, int& bad, F&& entry) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line with no newline is ignored without counting as bad, since a crash may have cut
    // it short.
    if (end == std::string_view::npos) return;  // cut short by a crash: not taken
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    std::vector<std::string_view> w = Words(line);
    Entry e;
    bool ok = false;
    if (w.size() == 2 && IsAccountDigit(w[0]) && IsIdText(w[1])) {
      // Written before lines carried a check.
      e = {'H', w[0][0] - '0', w[1], {}};
      ok = true;
    } else if (w.size() >= 3 && w.back().size() == 8) {
      std::string_view content = line.substr(0, line.size() - 9);
      if (LineCheck(content) == w.back()) {
        if (w.size() == 3 && IsAccountDigit(w[0]) && IsIdText(w[1])) {
          e = {'H', w[0][0] - '0', w[1], {}};
          ok = true;
        } else if (w.size() == 4 && (w[0] == "D" || w[0] == "X" || w[0] == "U") &&
                   IsAccountDigit(w[1]) && IsIdText(w[2])) {
          e = {w[0][0], w[1][0] - '0', w[2], {}};
          ok = true;
        } else if (w.size() == 5 && w[0] == "R" && IsAccountDigit(w[1]) && IsIdText(w[2]) &&
                   IsIdText(w[3])) {
          e = {'R', w[1][0] - '0', w[2], w[3]};
          ok = true;
        } else if (w.size() == 3 && (w[0] == "L" || w[0] == "F") && IsAccountDigit(w[1])) {
          e = {w[0][0], w[1][0] - '0', {}, {}};
          ok = true;
        }
      }
    }
    // Lines that match no form, including those whose check fails, are counted in bad and skipped.
    if (ok)
      entry(e);
    else
      ++bad;
  }
}

// Applies the entries of `text` to the lists, skipping IDs already there.
int AddEntries(std::string_view text, MailboxStates& states, int* damaged) {
  // Seeded from the current lists, so an ID already loaded is never added a second time.
  std::vector<std::unordered_set<std::string>> known(kAccountCount);
  for (int k = 0; k < kAccountCount; ++k)
    for (const std::string& uid : states[k].uids) known[k].insert(uid);
  int added = 0, bad = 0;
  auto handled = [&](const Entry& e) {
    std::string slot = SlotForm(e.id);
    // Both the raw ID and its SlotForm are looked up, so an ID that matches a stored slot's form
    // counts as already present.
    if (known[e.account].count(std::string(e.id)) != 0 || known[e.account].count(slot) != 0) return;
    known[e.account].insert(std::string(e.id));
    states[e.account].uids.emplace_back(e.id);
    ++added;
  };
  ForEachEntry(text, bad, [&](const Entry& e) {
    MailboxState& st = states[e.account];
    switch (e.kind) {
      case 'H':
        handled(e);
        return;
      case 'D':
        // Owed a deletion: handled as well (one line, so a crash cannot part them).
        st.owed.insert(std::string(e.id));
        handled(e);
        return;
      // Clears only the owed deletion; the ID stays in the handled list.
      case 'X':
        st.owed.erase(std::string(e.id));
        return;
      case 'R':
        // A later refusal of the same ID replaces the stored settings text.
        st.refused[std::string(e.id)] = std::string(e.settings);
        return;
      case 'U':
        st.refused.erase(std::string(e.id));
        return;
      case 'L':
        // L and F lines toggle the flag in file order, so the last one for an account wins.
        st.ids_lost = true;
        return;
      case 'F':
        st.ids_lost = false;
        return;
    }
  });
  // Adds to *damaged rather than overwriting it, so counts from several texts can accumulate.
  if (damaged != nullptr) *damaged += bad;
  return added;
}

// The store's shape, read from the open file: only the counts and the mark.
std::string StoreFileShape(int fd, uint64_t size, const char (&settings_magic)[16]) {
  if (size != kUidlStoreFileSize)
    return "has " + std::to_string(size) + " bytes instead of " +
           std::to_string(kUidlStoreFileSize);
  char magic[16];
  if (pread(fd, magic, 16, static_cast<off_t>(kUidlAccountBlock * kAccountCount)) != 16 ||
      std::memcmp(magic, settings_magic, 16) != 0)
    return "does not end with the mark of this program";
  for (int k = 0; k < kAccountCount; ++k) {
    int32_t count = 0;
    // The count is read in host byte order, which is how SaveUidlStore copies it in.
    if (pread(fd, &count, 4, static_cast<off_t>(kUidlAccountBlock * static_cast<size_t>(k))) != 4 ||
        count < 0 || count > kUidStoreSlots)
      return "holds a count out of range";
  }
  return std::string();
}

// Reads `length` bytes at `at` into `out`; what lies beyond the end reads as zeros.
using ImageReader = std::function<void(size_t at, size_t length, char* out)>;

// Decodes through a reader, so the same code serves the open file and an in-memory image. A
// mismatched mark clears every list rather than failing.
void DecodeImage(const ImageReader& read, const char (&settings_magic)[16], MailboxStates& states) {
  char magic[17] = {};
  read(kUidlAccountBlock * kAccountCount, 16, magic);
  if (std::strncmp(magic, settings_magic, 16) != 0) {
    for (MailboxState& st : states) st.Clear();
    return;
  }
  size_t at = 0;
  std::string slots;
  for (MailboxState& st : states) {
    int32_t count = 0;
    read(at, 4, reinterpret_cast<char*>(&count));
    // An out-of-range count is treated as zero here. StoreFileShape rejects it for files, but an
    // in-memory image reaches here unchecked.
    if (count < 0 || count > kUidStoreSlots) count = 0;
    st.uids.clear();
    // Only the slots in use are read.
    slots.assign(static_cast<size_t>(count) * kUidSlotSize, '\0');
    read(at + 4, slots.size(), slots.data());
    for (int i = 0; i < count; ++i) {
      // Every stored ID is read as a NUL-terminated text of at most 70 bytes.
      const char* slot = slots.data() + static_cast<size_t>(i) * kUidSlotSize;
      st.uids.emplace_back(slot, strnlen(slot, kMaxSlotIdLength));
    }
    // Blocks sit at a fixed stride, in account order.
    at += kUidlAccountBlock;
  }
}

// A file that does not end in a newline counts as damaged as a whole. Otherwise any unreadable
// line does.
std::string OverflowShape(std::string_view text) {
  if (!text.empty() && text.back() != '\n') return "ends in the middle of a line";
  int bad = 0;
  ForEachEntry(text, bad, [](const Entry&) {});
  return bad == 0 ? std::string() : "has " + std::to_string(bad) + " unreadable lines";
}

}  // namespace

StoreLoad LoadUidlStore(const std::string& path, const char (&settings_magic)[16],
                        MailboxStates& states) {
  StoreLoad load;
  // The store is judged and read from the file, never held whole.
  CheckedRead store = ReadCheckedInPlace(
      path, [&](int fd, uint64_t size) { return StoreFileShape(fd, size, settings_magic); });
  if (!store.problem.empty()) load.problems.push_back(store.problem);
  // With no store file, the overflow is not read and the lists are left as they were.
  if (store.state == CheckedState::kMissing) return load;
  if (store.state == CheckedState::kDamaged) {
    load.lost = true;
  } else {
    // Opens the file that ReadCheckedInPlace settled on. If the open fails, every read gives
    // zeros, the mark then mismatches, and all lists are cleared.
    int fd = open(store.source.c_str(), O_RDONLY | O_CLOEXEC);
    DecodeImage(
        [fd](size_t at, size_t length, char* out) {
          std::memset(out, 0, length);
          size_t done = 0;
          while (fd >= 0 && done < length) {
            ssize_t n = pread(fd, out + done, length - done, static_cast<off_t>(at + done));
            if (n < 0 && errno == EINTR) continue;
            // On end of file or an error the loop stops, and the rest of out stays zero.
            if (n <= 0) break;
            done += static_cast<size_t>(n);
          }
        },
        settings_magic, states);
    if (fd >= 0) close(fd);
  }
  std::string overflow_path = Beside(path, kUidOverflowFileName);
  CheckedRead overflow = ReadChecked(overflow_path, OverflowShape);
  if (!overflow.problem.empty()) load.problems.push_back(overflow.problem);
  if (overflow.state == CheckedState::kDamaged) load.lost = true;
  if (!load.lost) {
    ReadOverflowText(overflow.data, states);
    return load;
  }
  // Reached when either file was damaged. Every list is emptied and every account flagged lost,
  // even if the store itself read fine.
  for (MailboxState& st : states) {
    st.uids.clear();
    st.ids_lost = true;
  }
  return load;
}

// Reads beyond the end of the image give zeros, so a short image decodes with zero counts or a
// missing mark.
void DecodeUidlStore(std::string_view image, const char (&settings_magic)[16],
                     MailboxStates& states) {
  DecodeImage(
      [image](size_t at, size_t length, char* out) {
        std::memset(out, 0, length);
        if (at < image.size())
          std::memcpy(out, image.data() + at, std::min(length, image.size() - at));
      },
      settings_magic, states);
}

// Only the IDs past kUidStoreSlots go here, in the two-word form without a check, which
// ForEachEntry still reads as handled. IDs that fail IsIdText are dropped.
std::string OverflowText(const MailboxStates& states) {
  std::string text;
  for (int k = 0; k < kAccountCount; ++k) {
    const std::vector<std::string>& uids = states[k].uids;
    for (size_t i = kUidStoreSlots; i < uids.size(); ++i)
      if (IsIdText(uids[i])) text += std::to_string(k) + " " + uids[i] + "\n";
  }
  return text;
}

void ReadOverflowText(std::string_view text, MailboxStates& states) {
  AddEntries(text, states, nullptr);
}

bool SaveUidlStore(const std::string& path, const MailboxStates& states, std::string* why) {
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos) EnsureDirectory(path.substr(0, slash));
  // The overflow goes first: after a crash between the two, loading still
  // finds every ID of either version.
  std::string overflow = OverflowText(states);
  std::string overflow_path = Beside(path, kUidOverflowFileName);
  // An empty overflow is not written here. The old overflow file stays until the store has been
  // written.
  if (!overflow.empty() && !WriteChecked(overflow_path, overflow, why)) return false;
  Failpoint("store-write");
  // Written one account's block at a time: the file is never held whole.
  auto blocks = [&states](const PieceWriter& write) {
    std::string block;
    for (const MailboxState& st : states) {
      block.assign(kUidlAccountBlock, '\0');
      // The count is capped at the slot count, and the IDs beyond it live only in the overflow
      // file.
      int32_t count = st.uid_count() < kUidStoreSlots ? st.uid_count() : kUidStoreSlots;
      std::memcpy(block.data(), &count, 4);
      for (int i = 0; i < count; ++i) {
        // Each ID is stored in its SlotForm, cut to the slot size. The rest of the block stays
        // zero.
        std::string slot = SlotForm(st.uids[static_cast<size_t>(i)]);
        std::memcpy(block.data() + 4 + static_cast<size_t>(i) * kUidSlotSize, slot.data(),
                    std::min(slot.size(), kUidSlotSize));
      }
      if (!write(block)) return false;
    }
    char mark[16] = {};
    // The mark is zero-padded to 16 bytes when kSettingsMagic is shorter.
    std::memcpy(mark, kSettingsMagic, std::min(sizeof kSettingsMagic, sizeof mark));
    return write(std::string_view(mark, sizeof mark));
  };
  if (!WriteChecked(path, blocks, why)) return false;
  // Removed only after the new store is in place. Before that, either version still finds every
  // ID.
  if (overflow.empty()) RemoveChecked(overflow_path);
  return true;
}

// Content, a space, its eight-digit check and a newline; for "L 2" this gives "L 2 " followed by
// the check.
std::string JournalLine(std::string_view content) {
  return std::string(content) + " " + LineCheck(content) + "\n";
}

// Covers only what the store does not keep: lost flags, owed deletions and refusals. Restart
// writes this text as the new journal.
std::string UnsettledText(const MailboxStates& states) {
  std::string text;
  for (int k = 0; k < kAccountCount; ++k) {
    if (states[k].ids_lost) text += JournalLine("L " + std::to_string(k));
    for (const std::string& id : states[k].owed)
      if (IsIdText(id)) text += JournalLine("D " + std::to_string(k) + " " + id);
    for (const auto& [id, settings] : states[k].refused)
      if (IsIdText(id) && IsIdText(settings))
        text += JournalLine("R " + std::to_string(k) + " " + id + " " + settings);
  }
  return text;
}

UidJournal::~UidJournal() {
  CloseLocked();
}

// Callers hold mutex_ or are the destructor. Clearing unsynced_ keeps Sync from touching a closed
// descriptor.
void UidJournal::CloseLocked() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  unsynced_ = false;
}

// Closing the old descriptor makes the next Append open the new path.
void UidJournal::SetPath(std::string path) {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
  path_ = std::move(path);
}

std::string UidJournal::path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

std::string UidJournal::last_error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_error_;
}

bool UidJournal::Append(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (path_.empty()) {
    last_error_ = "the journal has no place";
    return false;
  }
  if (fd_ < 0) {
    auto open_journal = [this] {
      // O_APPEND puts each write at the end, and O_NOFOLLOW refuses a symbolic link as the last
      // path component. A newly created file gets mode 0600.
      return open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    };
    fd_ = open_journal();
    // On a first start the data directory may not exist yet.
    auto slash = path_.find_last_of('/');
    if (fd_ < 0 && errno == ENOENT && slash != std::string::npos &&
        EnsureDirectory(path_.substr(0, slash)))
      fd_ = open_journal();
    if (fd_ < 0) {
      last_error_ = FileError(path_, errno);
      return false;
    }
  }
  // The end position before the write is kept so that a partial line can be cut off again.
  off_t before = lseek(fd_, 0, SEEK_END);
  // One write: a line is in the journal whole or not at all.
  ssize_t n;
  do {
    n = write(fd_, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(line.size())) {
    unsynced_ = true;
    return true;
  }
  // A short write with no errno is reported as ENOSPC.
  last_error_ = FileError(path_, n < 0 ? errno : ENOSPC);
  // A part of a line would spoil the next one: it is taken back.
  if (n > 0 && before >= 0 && ftruncate(fd_, before) != 0) CloseLocked();
  return false;
}

bool UidJournal::Record(int account, std::string_view uid) {
  // An invalid ID is refused before anything is written, and last_error_ is left as it was.
  if (!IsIdText(uid)) return false;
  return Append(JournalLine(std::to_string(account) + " " + std::string(uid)));
}

bool UidJournal::RecordOwed(int account, std::string_view uid) {
  if (!IsIdText(uid)) return false;
  return Append(JournalLine("D " + std::to_string(account) + " " + std::string(uid)));
}

bool UidJournal::RecordDeleted(int account, std::string_view uid) {
  if (!IsIdText(uid)) return false;
  return Append(JournalLine("X " + std::to_string(account) + " " + std::string(uid)));
}

bool UidJournal::RecordRefused(int account, std::string_view uid, std::string_view settings) {
  if (!IsIdText(uid) || !IsIdText(settings)) return false;
  return Append(JournalLine("R " + std::to_string(account) + " " + std::string(uid) + " " +
                            std::string(settings)));
}

bool UidJournal::RecordRetry(int account, std::string_view uid) {
  if (!IsIdText(uid)) return false;
  return Append(JournalLine("U " + std::to_string(account) + " " + std::string(uid)));
}

bool UidJournal::RecordLost(int account) {
  return Append(JournalLine("L " + std::to_string(account)));
}

bool UidJournal::RecordFound(int account) {
  return Append(JournalLine("F " + std::to_string(account)));
}

bool UidJournal::Sync() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Nothing to flush when no file is open or no line was written since the last sync.
  if (fd_ < 0 || !unsynced_) return true;
  if (fdatasync(fd_) != 0) {
    last_error_ = FileError(path_, errno);
    return false;
  }
  unsynced_ = false;
  return true;
}

// Reads the file afresh by path, not through the open descriptor. The mutex is held only while the
// path is copied.
int UidJournal::Replay(MailboxStates& states, int* damaged) const {
  std::string path = this->path();
  if (path.empty()) return 0;
  return ReplayJournalText(ReadWhole(path), states, damaged);
}

// Replaces the journal with only the unsettled state, written atomically. When there is nothing
// unsettled the file is removed, and a file already missing counts as success.
bool UidJournal::Restart(const MailboxStates& states) {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
  if (path_.empty()) return true;
  std::string text = UnsettledText(states);
  if (text.empty()) {
    if (std::remove(path_.c_str()) == 0 || errno == ENOENT) return true;
    last_error_ = FileError(path_, errno);
    return false;
  }
  return WriteFileAtomically(path_, text.data(), text.size(), &last_error_);
}

// Returns the number of handled IDs added. Damaged lines are added to *damaged when it is given.
int ReplayJournalText(std::string_view text, MailboxStates& states, int* damaged) {
  return AddEntries(text, states, damaged);
}

}  // namespace quillet
