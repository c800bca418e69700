#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "model/history_row.h"

namespace quillet {

// TAB, LF and CR become blanks and ";" becomes "," so a field never breaks a record.
void SanitiseField(std::string& text);

// "V1;status;size;date;subject;from;to;id;account;\n".
std::string FormatHistoryLine(const HistoryRecord& record);

// The length of a file in bytes, 0 when it cannot be opened.
long long FileSize(const std::string& path);

// The history file: one line per record, appended; read back only by the
// duplicate test and the halving. Safe to use from several threads.
class HistoryFile {
 public:
  void SetPath(std::string path);
  std::string path() const;

  // Appends one line; the data directory is created on first write.
  void Append(const std::string& line);
  // True when a record of `account` (of any account when `any_account`) holds
  // the message identifier `id`.
  bool ContainsMessageId(std::string_view id, std::string_view account, bool any_account) const;
  // Keeps the newer half of the file when it holds more than `threshold`
  // records: the count kept, or -1 when nothing changed.
  long long Halve(long long threshold);

 private:
  // The message identifiers of the file, read once and kept up to date, so
  // that the duplicate test of each message does not read the whole file.
  void Index(std::string_view line) const;
  void BuildIndex() const;

  mutable std::mutex mutex_;
  std::string path_;
  mutable bool indexed_ = false;
  mutable long long indexed_size_ = 0;                   // the file's size the index stands for
  mutable std::unordered_set<std::string> ids_;          // any account
  mutable std::unordered_set<std::string> account_ids_;  // account, '\n', identifier
};

}  // namespace quillet
