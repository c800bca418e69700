#pragma once

#include <string>

namespace quillet {

// One row of the history list. Texts are in the internal Shift_JIS form.
struct HistoryRow {
  int icon = 0;      // the status code of the record
  int sort_key = 0;  // insertion order
  std::string size;  // column 0
  std::string account;
  std::string date;
  std::string subject;
  std::string from;
  std::string to;
};

// One record of the history file, its fields as written.
struct HistoryRecord {
  int status = 0;
  std::string size;
  std::string date;
  std::string subject;
  std::string from;
  std::string to;
  std::string id;
  std::string account;
};

}  // namespace quillet
