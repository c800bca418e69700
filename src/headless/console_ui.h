#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "quillet/engine.h"

namespace quillet {

// How the console writes.
struct ConsoleStyle {
  // Standard error is the system journal: one line per event with a syslog
  // priority prefix ("<3>" errors, "<4>" warnings, "<6>" information) and no
  // time stamp of ours, since the journal keeps its own.
  bool journal = false;
  // Progress lines ("Sending...") too; on a terminal they always are.
  bool verbose = false;
};

// Whether `stream` is the journal systemd connected (JOURNAL_STREAM names
// its device and inode).
bool IsJournalStream(std::FILE* stream);

// The front end without a window: status texts and history rows are printed
// to stdout, errors and message boxes to stderr, each line time-stamped and
// converted from the internal Shift_JIS to UTF-8 (in the journal style, every
// line to stderr, prefixed with its priority). Questions are answered No,
// since nobody is there to answer them.
class ConsoleUi final : public UiPort {
 public:
  // With a `log_file`, every line is appended there too (time-stamped).
  ConsoleUi(Clock& clock, std::FILE* out, std::FILE* err, const std::string& log_file = {},
            ConsoleStyle style = {});
  ~ConsoleUi() override;

  void ShowStatus(const std::string& text, int kind) override;
  void AddHistoryRow(const HistoryRow& row) override;
  void ClearHistoryRows() override {}
  void RedrawHistory() override {}
  // The engine greys Quit out while a command runs: that is when one
  // starts and ends.
  void SetMenuItemEnabled(int item, bool enabled) override {
    if (item == kMenuQuit && on_command_) on_command_(!enabled);
  }
  // Called (on the thread of the command) as each command starts (true) and
  // ends (false).
  void OnCommand(std::function<void(bool running)> hook) { on_command_ = std::move(hook); }
  void Invalidate() override {}
  MessageAnswer ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
                            MessageButtons buttons) override;
  void Beep(BeepKind) override {}
  void ExplainError(const std::string& text) override;
  void HideIntoTray() override {}
  void KillStartupTimer() override {}

  // Name of a history status for the console.
  static const char* StatusName(int status);

 private:
  // A line of the internal Shift_JIS, and one already in UTF-8, at a syslog
  // priority (3 error, 4 warning, 6 information, 7 progress).
  void Print(std::FILE* stream, int priority, const std::string& text);
  void PrintUtf8(std::FILE* stream, int priority, const std::string& text);

  std::function<void(bool)> on_command_;
  Clock& clock_;
  std::FILE* out_;
  std::FILE* err_;
  std::FILE* log_ = nullptr;
  ConsoleStyle style_;
  std::mutex mutex_;
};

}  // namespace quillet
