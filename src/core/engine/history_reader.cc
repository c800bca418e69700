/*
 * Reads a history file line by line into entries and turns dates into a form that sorts as text.
 * Each line is split at ";", checked for the "V1" tag, a numeric status and a stamp, and skipped
 * when any check fails. Its stamp becomes a minute-precision ISO-style time plus the local zone
 * offset of that moment. SortableDate brings a typed date into the same form, so the two compare
 * as strings.
 */
#include <cstdio>
#include <ctime>
#include <fstream>

#include "platform/text_encoding.h"
#include "quillet/history.h"
#include "quillet/text.h"

namespace quillet {
namespace {

// The fields of a record, split at every ";" (a field never holds one).
std::vector<std::string_view> SplitRecord(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  // Text after the last ";" is dropped, so a record needs its trailing ";" for the account field
  // to count.
  for (size_t at = line.find(';'); at != std::string_view::npos; at = line.find(';', start)) {
    fields.push_back(line.substr(start, at - start));
    start = at + 1;
  }
  return fields;
}

bool Digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return !text.empty();
}

// The record's "MM/DD/YY HH:MM" (local time, no zone): the tm, or false.
bool ParseStamp(std::string_view stamp, std::tm& t) {
  if (stamp.size() != 14 || stamp[2] != '/' || stamp[5] != '/' || stamp[8] != ' ' ||
      stamp[11] != ':')
    return false;
  for (size_t at : {0, 3, 6, 9, 12})
    if (!Digits(stamp.substr(at, 2))) return false;
  auto two = [&](size_t at) { return (stamp[at] - '0') * 10 + (stamp[at + 1] - '0'); };
  t = std::tm{};
  t.tm_mon = two(0) - 1;
  t.tm_mday = two(3);
  int year = two(6);
  // Two-digit years below 70 fall in the 2000s: "05" gives 2005, "99" gives 1999.
  t.tm_year = (year < 70 ? 2000 + year : 1900 + year) - 1900;
  t.tm_hour = two(9);
  t.tm_min = two(12);
  t.tm_isdst = -1;
  // The day is not checked against the month's length; mktime later normalizes such a date.
  return t.tm_mon >= 0 && t.tm_mon < 12 && t.tm_mday >= 1 && t.tm_mday <= 31 && t.tm_hour < 24 &&
         t.tm_min < 60;
}

// The field as written, "" for the blank that stands for nothing.
std::string Text(std::string_view field) {
  if (field == " ") return std::string();
  return DisplayText(field);
}

}  // namespace

std::string SortableDate(std::string_view date) {
  // A date alone gets "T00:00" appended so it sorts as midnight; a space before the time becomes
  // "T"; any other shape gives "".
  if (date.size() != 10 && date.size() != 16) return std::string();
  if (!Digits(date.substr(0, 4)) || date[4] != '-' || !Digits(date.substr(5, 2)) ||
      date[7] != '-' || !Digits(date.substr(8, 2)))
    return std::string();
  std::string sortable(date);
  if (date.size() == 10) return sortable + "T00:00";
  if ((date[10] != 'T' && date[10] != ' ') || !Digits(date.substr(11, 2)) || date[13] != ':' ||
      !Digits(date.substr(14, 2)))
    return std::string();
  sortable[10] = 'T';
  return sortable;
}

std::vector<HistoryEntry> ReadHistory(const std::string& path) {
  std::vector<HistoryEntry> entries;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string_view> f = SplitRecord(line);
    // V1;status;size;date;subject;from;to;id;account;
    std::tm t{};
    // A status of at most four digits keeps stoi from overflowing.
    if (f.size() < 9 || f[0] != "V1" || !Digits(f[1]) || f[1].size() > 4 || !ParseStamp(f[3], t))
      continue;
    HistoryEntry e;
    e.status = std::stoi(std::string(f[1]));
    e.info = f[2] == "Info";
    if (!e.info) e.size = std::string(f[2]);
    char sortable[64];
    std::snprintf(sortable, sizeof sortable, "%04d-%02d-%02dT%02d:%02d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min);
    e.sortable_time = sortable;
    // The offset the local zone had then (mktime settles summer time).
    std::tm local = t;
    std::string offset;
    if (std::mktime(&local) != -1) {
      // A tm_gmtoff of -18000 gives -300 minutes, written "-05:00". When mktime fails, the time
      // carries no offset.
      int minutes = static_cast<int>(local.tm_gmtoff / 60 % (24 * 60));
      int magnitude = minutes < 0 ? -minutes : minutes;
      char text[32];
      std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+', magnitude / 60,
                    magnitude % 60);
      offset = text;
    }
    e.time = e.sortable_time + offset;
    e.subject = Text(f[4]);
    // Info entries leave sender, recipient and ID empty.
    if (!e.info) {
      e.from = Text(f[5]);
      e.to = Text(f[6]);
      e.id = Text(f[7]);
    }
    e.account = Text(f[8]);
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace quillet
