/*
 * Builds rows for the history window and matching lines for the history file, both for system
 * notices and for handled mail. RecordInfo and RecordMail each fill a HistoryRow and a
 * HistoryRecord, format the record into a line, and pass both to Publish. Publish numbers the row
 * and appends the line while holding the mutex, then adds the row to the UI after releasing it.
 * The row counter is the shared state: when it reaches kHistoryWindowRows the list is cleared and
 * starts again with a notice row. SeenBefore and HalveHistory touch the file only when settings
 * are set and enable them.
 */
#include "engine/history_recorder.h"

#include <cstring>

#include "analysis/charset.h"

namespace quillet {
namespace {

// Header values are cut to this many characters before the prefix is skipped and the value
// decoded.
constexpr size_t kLongestHeaderValue = 65534;

// The decoded value of a header line behind its first `skip` characters.
std::string DecodedValue(std::string_view line, size_t skip, const char* absent) {
  if (!Present(line)) return absent;
  std::string_view value = line.substr(0, kLongestHeaderValue);
  // A value no longer than `skip` becomes empty rather than throwing; with skip 9, a 20-character
  // line keeps its last 11 characters.
  value = value.size() > skip ? value.substr(skip) : std::string_view();
  // Japanese as the file always had it; other charsets decoded where the
  // file's Shift_JIS can hold them, else kept as encoded words. A NUL is
  // dropped, and nothing after it.
  std::string decoded = HeaderTextForHistory(value);
  DropNuls(decoded);
  SanitiseField(decoded);
  return decoded;
}

std::string Label(const Account& account) {
  std::string label = AccountLabel(account);
  SanitiseField(label);
  // A single space stands in for an empty label, so the field is never empty.
  return label.empty() ? " " : label;
}

std::string MessageId(const MessageRecord& r) {
  if (!Present(r.messageId)) return " ";
  // Keeps everything from position 11 on; a shorter value gives an empty ID, since substr at
  // size() is allowed.
  std::string id(r.messageId.substr(r.messageId.size() < 11 ? r.messageId.size() : 11));
  DropNuls(id);
  return id;
}

}  // namespace

HistoryRow HistoryRecorder::InfoRow(std::string_view text, int kind, const Account* account,
                                    std::string& line) {
  HistoryRow row;
  row.icon = kind;
  row.size = "Info";
  row.date = FormatDateStamp(clock_.LocalTime());
  row.subject = std::string(text);
  SanitiseField(row.subject);
  // The file line gets the subject as written, possibly empty; only the window row gets the single
  // space.
  std::string written = row.subject;
  if (row.subject.empty()) row.subject = " ";
  row.from = "(Quillet System)";
  row.to = " ";
  std::string label = account != nullptr ? AccountLabel(*account) : std::string();
  SanitiseField(label);
  row.account = label.empty() ? " " : label;
  HistoryRecord record{kind, "Info", row.date, written, row.from, " ", " ", row.account};
  line = FormatHistoryLine(record);
  return row;
}

void HistoryRecorder::Publish(HistoryRow row, const std::string& line, const Account* account) {
  bool cleared = false;
  HistoryRow note;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The test runs before numbering, so at 3000 the notice takes sort key 0 and the new row takes
    // 1.
    if (row_counter_ >= kHistoryWindowRows) {
      // The window list starts again; the file keeps every record.
      cleared = true;
      row_counter_ = 0;
      std::string note_line;
      note =
          InfoRow("The history window has been cleared because the number of logs got over 3000.",
                  kKindInformation, account, note_line);
      note.sort_key = row_counter_++;
      file_.Append(note_line);
    }
    row.sort_key = row_counter_++;
    // Only error notices count: a mail row's size reads like "2048(17)" and never equals "Info".
    if (row.icon == kKindError && row.size == "Info") ++error_count_;
    file_.Append(line);
  }
  // The window is reached without the lock held: its thread may be recording too.
  if (cleared) {
    // The list is cleared, then the notice is added, then the row, so the notice stays first.
    ui_.ClearHistoryRows();
    ui_.AddHistoryRow(note);
  }
  ui_.AddHistoryRow(row);
}

void HistoryRecorder::RecordInfo(std::string_view text, int kind, const Account* account) {
  std::string line;
  HistoryRow row = InfoRow(text, kind, account, line);
  Publish(std::move(row), line, account);
}

void HistoryRecorder::RecordMail(const MessageRecord& r, const Account& account, int uid_count) {
  // When the setting is on, mail whose result says it was already in the history leaves no trace
  // at all.
  if (settings_ != nullptr && settings_->history_skip_filtered != 0 &&
      r.resultCode == kResultInHistory)
    return;
  HistoryRow row;
  row.icon = static_cast<int>(r.resultCode);
  // For example, fileSize 2048 and uid_count 17 give "2048(17)".
  row.size = std::to_string(r.fileSize) + "(" + std::to_string(uid_count) + ")";
  row.date = FormatDateStamp(clock_.LocalTime());
  row.subject = DecodedValue(r.subject, 9, "(No Subject)");
  row.from = DecodedValue(r.from, 6, "(none)");
  row.to = DecodedValue(r.to, 4, "(none)");
  std::string id = MessageId(r);
  SanitiseField(id);
  if (id.empty()) id = " ";
  row.account = Label(account);
  HistoryRecord record{static_cast<int>(r.resultCode),
                       row.size,
                       row.date,
                       row.subject,
                       row.from,
                       row.to,
                       id,
                       row.account};
  // The record copies the row's fields before the row is moved into Publish.
  Publish(std::move(row), FormatHistoryLine(record), &account);
}

bool HistoryRecorder::SeenBefore(const MessageRecord& r, const Account& account) const {
  if (settings_ == nullptr || settings_->skip_if_in_history == 0 || !Present(r.messageId))
    return false;
  // Compares the same cut ID that RecordMail writes; the last argument widens the search from this
  // account's label to every account.
  return file_.ContainsMessageId(MessageId(r), Label(account), settings_->history_check_all != 0);
}

void HistoryRecorder::HalveHistory() {
  if (settings_ == nullptr || settings_->history_auto_halve == 0) return;
  long long keep = file_.Halve(settings_->history_halve_threshold);
  // A negative count means the file was not halved, so no notice is written.
  if (keep < 0) return;
  RecordInfo(
      "Half of the older history logs have been discarded automatically. / Remaining logs : " +
          std::to_string(keep),
      kKindInformation, nullptr);
}

}  // namespace quillet
