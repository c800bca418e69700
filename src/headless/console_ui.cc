/*
 * Console front end for headless runs. Each event becomes one line stamped with local time, on
 * stdout or stderr. When stderr is connected to the systemd journal, the line is written there
 * instead, with a "<priority>" prefix and no stamp. Every stamped line is also appended to an
 * optional log file, shown or not. A mutex serializes output from several threads. Priorities
 * follow syslog levels (3 error, 4 warning, 6 info, 7 debug), and questions are answered without
 * asking anyone.
 */
#include "console_ui.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "quillet/text.h"

namespace quillet {

// JOURNAL_STREAM holds "device:inode" of the stream systemd connected; the stream goes to the
// journal only when its file matches both numbers.
bool IsJournalStream(std::FILE* stream) {
  const char* named = std::getenv("JOURNAL_STREAM");
  if (named == nullptr || stream == nullptr) return false;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(named, "%llu:%llu", &device, &inode) != 2) return false;
  // fileno can return -1, which the check below treats as no match.
  int fd = fileno(stream);
  struct stat st {};
  return fd >= 0 && fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

ConsoleUi::ConsoleUi(Clock& clock, std::FILE* out, std::FILE* err, const std::string& log_file,
                     ConsoleStyle style)
    : clock_(clock), out_(out), err_(err), style_(style) {
  if (!log_file.empty()) {
    // Opened for appending in binary mode; on failure, one warning is printed and the run goes on
    // without a log file.
    log_ = std::fopen(log_file.c_str(), "ab");
    if (log_ == nullptr) std::fprintf(err_, "quilletpost: cannot append to %s\n", log_file.c_str());
  }
}

ConsoleUi::~ConsoleUi() {
  if (log_ != nullptr) std::fclose(log_);
}

// Maps history icon codes to words; 6 and any unknown code print as "status".
const char* ConsoleUi::StatusName(int status) {
  switch (status) {
    case 0:
      return "forwarded";
    case 1:
      return "not forwarded";
    case 2:
      return "attachments removed";
    case 3:
      return "info";
    case 4:
      return "error";
    case 5:
      return "in history";
    case 7:
      return "forwarded to mobile";
    case 8:
      return "filtered by Content-Type";
    case 9:
      return "filtered by From";
    case 10:
      return "filtered by To";
    case 11:
      return "filtered by Cc";
    case 12:
      return "filtered by Subject";
    case 13:
      return "filtered by X-Mailer";
    case 14:
      return "filtered by Date";
    case 15:
      return "filtered by size";
    case 16:
      return "no filter matched";
    case 17:
      return "stop hour";
    default:
      return "status";
  }
}

void ConsoleUi::Print(std::FILE* stream, int priority, const std::string& text) {
  // Takes Shift_JIS text and converts it; callers with UTF-8 text use PrintUtf8 directly.
  PrintUtf8(stream, priority, SjisToUtf8(text));
}

void ConsoleUi::PrintUtf8(std::FILE* stream, int priority, const std::string& text) {
  std::tm t = clock_.LocalTime();
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &t);
  // One line per event, whatever mail or a server put in it.
  std::string event = TerminalSafe(text);
  std::string line = std::string(stamp) + " " + event;
  std::lock_guard<std::mutex> lock(mutex_);
  // Only debug lines (priority 7) under the journal without verbose are dropped; a status line in
  // that case still reaches the log file.
  bool shown = priority < 7 || style_.verbose || !style_.journal;
  if (shown && style_.journal) {
    // Journal lines always go to err_, whatever stream was asked for.
    std::fprintf(err_, "<%d>%s\n", priority, event.c_str());
    std::fflush(err_);
  } else if (shown) {
    std::fprintf(stream, "%s\n", line.c_str());
    std::fflush(stream);
  }
  if (log_ != nullptr) {
    std::fprintf(log_, "%s\n", line.c_str());
    std::fflush(log_);
  }
}

void ConsoleUi::ShowStatus(const std::string& text, int) {
  // Status updates are debug level, so the journal shows them only when verbose.
  Print(out_, 7, "status: " + text);
}

void ConsoleUi::AddHistoryRow(const HistoryRow& row) {
  // Subjects and addresses are shown decoded, whatever their charset.
  std::string account = row.account == " " ? std::string() : DisplayText(row.account) + " ";
  std::string line =
      "history: [" + std::string(StatusName(row.icon)) + "] " + account + DisplayText(row.subject);
  // "Info" rows carry no addresses or size, so only the subject is printed.
  if (row.size != "Info")
    line +=
        " | From: " + DisplayText(row.from) + " | To: " + DisplayText(row.to) + " | " + row.size;
  // Error rows (icon 4) go to stderr at priority 3; all others go to stdout at 6.
  bool error = row.icon == 4;
  PrintUtf8(error ? err_ : out_, error ? 3 : 6, line);
}

void ConsoleUi::ExplainError(const std::string& text) {
  Print(err_, 3, text);
}

MessageAnswer ConsoleUi::ShowMessage(const std::string& text, const std::string& caption,
                                     MessageIcon icon, MessageButtons buttons) {
  // An exclamation icon is logged as a warning (4), anything else as info (6).
  Print(err_, icon == MessageIcon::kExclamation ? 4 : 6, caption + ": " + text);
  // With no one to answer, a Yes/No question gets No and any other box gets OK.
  return buttons == MessageButtons::kYesNo ? MessageAnswer::kNo : MessageAnswer::kOk;
}

}  // namespace quillet
