#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// One record of the history log as a person or a script reads it: UTF-8,
// encoded words decoded, the time in ISO 8601.
struct HistoryEntry {
  std::string time;           // local time with its offset, "2026-12-13T09:41+09:00"
  std::string sortable_time;  // "2026-12-13T09:41", to compare with a --since date
  int status = 0;             // the record's status code (4: an error)
  bool info = false;          // an event of the program, not a message
  std::string size;           // "bytes(IDs)" of a message; empty for an event
  std::string subject;        // the event's text for an event
  std::string from;
  std::string to;
  std::string id;  // the start of the Message-ID, when the record has one
  std::string account;
};

// Every well-formed record of the history log at `path`, oldest first; lines
// that are not records are passed over.
std::vector<HistoryEntry> ReadHistory(const std::string& path);

// "2026-12-01", "2026-12-01T10:00" or "2026-12-01 10:00" as the sortable form
// of HistoryEntry, or empty when `date` is none of these.
std::string SortableDate(std::string_view date);

}  // namespace quillet
