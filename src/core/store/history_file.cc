/*
 * Keeps a history of records as semicolon-separated lines appended to a private file, and answers
 * whether a message identifier is already in it through two in-memory sets built from the file. A
 * lookup rebuilds the sets when none are built, after the path changes, or when the file's size
 * differs from the size the sets stand for. Append updates the sets and that size itself, so its
 * own writes cause no rebuild. Halve drops the older lines and marks the sets stale. Each public
 * method holds mutex_, and Index and BuildIndex run only under it.
 */
#include "store/history_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/paths.h"

namespace quillet {
namespace {

// Longest history line the duplicate test looks at; longer ones are garbage.
constexpr size_t kLongestHistoryLine = 1 << 20;

// Fields of a record, split at runs of ";" (empty fields are not counted).
std::vector<std::string_view> Fields(std::string_view line) {
  // Because empty fields are dropped, positions count only non-empty fields: "V1;;x;" gives "V1"
  // and "x".
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ';') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ';') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

}  // namespace

void SanitiseField(std::string& text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    if (c == ';') c = ',';
  }
}

// Counting "V1" as field 0, the identifier is field 7 and the account field 8, the positions Index
// reads back.
std::string FormatHistoryLine(const HistoryRecord& r) {
  return "V1;" + std::to_string(r.status) + ";" + r.size + ";" + r.date + ";" + r.subject + ";" +
         r.from + ";" + r.to + ";" + r.id + ";" + r.account + ";\n";
}

long long FileSize(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  long long size = 0;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  std::fclose(f);
  // A failed seek or a negative ftell gives 0, as a missing file does.
  return size < 0 ? 0 : size;
}

void HistoryFile::SetPath(std::string path) {
  std::lock_guard<std::mutex> lock(mutex_);
  path_ = std::move(path);
  // The next lookup then rebuilds the sets from the new file.
  indexed_ = false;
}

void HistoryFile::Index(std::string_view line) const {
  if (line.size() >= kLongestHistoryLine) return;  // garbage
  std::vector<std::string_view> fields = Fields(line);
  // A line needs nine fields to hold an account; an identifier of a single blank is not indexed.
  if (fields.size() <= 8 || fields[7] == " ") return;
  ids_.emplace(fields[7]);
  std::string key;
  key.reserve(fields[8].size() + 1 + fields[7].size());
  // Sanitised fields hold no newline, so different pairs give different keys: account "a" and
  // identifier "x" give "a\nx".
  key.append(fields[8]).append(1, '\n').append(fields[7]);
  account_ids_.insert(std::move(key));
}

void HistoryFile::BuildIndex() const {
  ids_.clear();
  account_ids_.clear();
  // Set before the open, so a file that cannot be opened leaves an empty index that counts as
  // built.
  indexed_ = true;
  std::FILE* f = std::fopen(path_.c_str(), "rb");
  if (f == nullptr) return;
  // Line by line, so a history of any size costs one line of memory to read.
  std::string line;
  bool too_long = false;
  std::vector<char> chunk(65536);
  size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) {
    const char* at = chunk.data();
    const char* end = at + n;
    while (at < end) {
      const char* lf =
          static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
      const char* stop = lf != nullptr ? lf : end;
      size_t length = static_cast<size_t>(stop - at);
      // A line may span chunks; its pieces gather in `line`, and beyond kLongestHistoryLine the
      // rest is dropped and the line is not indexed.
      if (line.size() + length <= kLongestHistoryLine)
        line.append(at, length);
      else
        too_long = true;
      at = stop;
      // Text after the file's last newline stays in `line` and is never indexed.
      if (lf == nullptr) break;
      if (!too_long) Index(line);
      line.clear();
      too_long = false;
      ++at;
    }
  }
  std::fclose(f);
  indexed_size_ = FileSize(path_);
}

std::string HistoryFile::path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

void HistoryFile::Append(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (path_.empty()) return;
  // Senders and subjects are the user's own business: the file is 0600.
  std::FILE* f = OpenPrivateForAppend(path_);
  // On failure the parent directory is created and the open tried once more; a path without "/" is
  // not retried.
  if (f == nullptr) {
    auto slash = path_.find_last_of('/');
    if (slash == std::string::npos || !EnsureDirectory(path_.substr(0, slash))) return;
    f = OpenPrivateForAppend(path_);
    if (f == nullptr) return;
  }
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
  if (indexed_) {
    Index(std::string_view(line).substr(0, line.find('\n')));
    // Grows by the bytes just written, so the next lookup's size check matches and does not
    // rebuild.
    indexed_size_ += static_cast<long long>(line.size());
  }
}

bool HistoryFile::ContainsMessageId(std::string_view id, std::string_view account,
                                    bool any_account) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A file changed by someone else is read afresh.
  if (!indexed_ || FileSize(path_) != indexed_size_) BuildIndex();
  if (any_account) return ids_.count(std::string(id)) != 0;
  return account_ids_.count(std::string(account) + "\n" + std::string(id)) != 0;
}

long long HistoryFile::Halve(long long threshold) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  if (!ReadWholeFile(path_, text) || text.empty()) return -1;
  long long n = std::count(text.begin(), text.end(), '\n');
  if (n <= threshold) return -1;
  // With 7 lines, 3 are kept and the 4 oldest skipped.
  long long keep = n / 2;
  long long skip = n - keep;
  size_t at = 0;
  // skip is below the line count, so every find lands on a newline.
  for (long long i = 0; i < skip; ++i) at = text.find('\n', at) + 1;
  std::string kept = text.substr(at);
  if (!WriteFileAtomically(path_, kept.data(), kept.size())) return -1;
  indexed_ = false;  // the older half is gone
  return keep;
}

}  // namespace quillet
