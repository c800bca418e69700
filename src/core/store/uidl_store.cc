#include "store/uidl_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unordered_set>
#include <vector>

#include "platform/failpoint.h"
#include "platform/paths.h"

namespace quillet {
namespace {

std::string Beside(const std::string& path, const char* name) {
  auto slash = path.find_last_of('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + name;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A printable ID with no blank: what a listing line carries.
bool IsIdText(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      return false;
  return true;
}

// Calls `line` for each complete line "k id" of `text`.
template <typename F>
void ForEachEntry(std::string_view text, F&& line) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return;  // cut short: not taken
    std::string_view entry = text.substr(at, end - at);
    at = end + 1;
    if (entry.size() < 3 || entry[0] < '0' || entry[0] > '9' || entry[1] != ' ') continue;
    std::string_view id = entry.substr(2);
    if (IsIdText(id)) line(entry[0] - '0', id);
  }
}

// Adds the entries of `text` to the lists, skipping IDs already there.
int AddEntries(std::string_view text, MailboxStates& states) {
  std::vector<std::unordered_set<std::string>> known(kAccountCount);
  for (int k = 0; k < kAccountCount; ++k)
    for (const std::string& uid : states[k].uids) known[k].insert(uid);
  int added = 0;
  ForEachEntry(text, [&](int k, std::string_view id) {
    std::string slot = SlotForm(id);
    if (known[k].count(std::string(id)) != 0 || known[k].count(slot) != 0) return;
    known[k].insert(std::string(id));
    states[k].uids.emplace_back(id);
    ++added;
  });
  return added;
}

}  // namespace

void LoadUidlStore(const std::string& path, const char (&settings_magic)[16],
                   MailboxStates& states) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return;
  std::string image(kUidlStoreFileSize, '\0');
  in.read(image.data(), static_cast<std::streamsize>(image.size()));
  DecodeUidlStore(image, settings_magic, states);
  ReadOverflowText(ReadWhole(Beside(path, kUidOverflowFileName)), states);
}

void DecodeUidlStore(std::string_view image, const char (&settings_magic)[16],
                     MailboxStates& states) {
  auto byte = [&](size_t at) { return at < image.size() ? image[at] : '\0'; };
  char magic[17] = {};
  for (size_t i = 0; i < 16; ++i) magic[i] = byte(kUidlAccountBlock * kAccountCount + i);
  if (std::strncmp(magic, settings_magic, 16) != 0) {
    for (MailboxState& st : states) st.Clear();
    return;
  }
  size_t at = 0;
  for (MailboxState& st : states) {
    int32_t count = 0;
    char count_bytes[4] = {byte(at), byte(at + 1), byte(at + 2), byte(at + 3)};
    std::memcpy(&count, count_bytes, 4);
    if (count < 0 || count > kUidStoreSlots) count = 0;
    st.uids.clear();
    for (int i = 0; i < count; ++i) {
      // Every stored ID is read as a NUL-terminated text of at most 70 bytes.
      size_t slot = at + 4 + static_cast<size_t>(i) * kUidSlotSize;
      std::string uid;
      for (size_t j = 0; j < kMaxSlotIdLength && byte(slot + j) != '\0'; ++j) uid += byte(slot + j);
      st.uids.push_back(std::move(uid));
    }
    at += kUidlAccountBlock;
  }
}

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
  AddEntries(text, states);
}

bool SaveUidlStore(const std::string& path, const MailboxStates& states) {
  std::vector<char> file(kUidlStoreFileSize, 0);
  char* p = file.data();
  for (const MailboxState& st : states) {
    int32_t count = st.uid_count() < kUidStoreSlots ? st.uid_count() : kUidStoreSlots;
    std::memcpy(p, &count, 4);
    for (int i = 0; i < count; ++i) {
      std::string slot = SlotForm(st.uids[i]);
      std::memcpy(p + 4 + static_cast<size_t>(i) * kUidSlotSize, slot.data(), slot.size());
    }
    p += kUidlAccountBlock;
  }
  std::memcpy(p, kSettingsMagic, sizeof kSettingsMagic);
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos) EnsureDirectory(path.substr(0, slash));
  // The overflow goes first: after a crash between the two, loading still
  // finds every ID of either version.
  std::string overflow = OverflowText(states);
  std::string overflow_path = Beside(path, kUidOverflowFileName);
  if (!overflow.empty()) {
    if (!WriteFileAtomically(overflow_path, overflow.data(), overflow.size())) return false;
  }
  Failpoint("store-write");
  if (!WriteFileAtomically(path, file.data(), file.size())) return false;
  if (overflow.empty()) std::remove(overflow_path.c_str());
  return true;
}

UidJournal::~UidJournal() {
  CloseLocked();
}

void UidJournal::CloseLocked() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  unsynced_ = false;
}

void UidJournal::SetPath(std::string path) {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
  path_ = std::move(path);
}

std::string UidJournal::path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

bool UidJournal::Record(int account, std::string_view uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (path_.empty() || !IsIdText(uid)) return false;
  if (fd_ < 0) {
    fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return false;
  }
  // One write: a line is in the journal whole or not at all.
  std::string line = std::to_string(account) + " " + std::string(uid) + "\n";
  ssize_t n;
  do {
    n = write(fd_, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  unsynced_ = true;
  return n == static_cast<ssize_t>(line.size());
}

bool UidJournal::Sync() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0 || !unsynced_) return true;
  if (fdatasync(fd_) != 0) return false;
  unsynced_ = false;
  return true;
}

int UidJournal::Replay(MailboxStates& states) const {
  std::string path = this->path();
  if (path.empty()) return 0;
  return ReplayJournalText(ReadWhole(path), states);
}

bool UidJournal::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
  if (path_.empty()) return true;
  return std::remove(path_.c_str()) == 0 || errno == ENOENT;
}

int ReplayJournalText(std::string_view text, MailboxStates& states) {
  return AddEntries(text, states);
}

}  // namespace quillet
