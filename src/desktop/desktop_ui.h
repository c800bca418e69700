#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

#include "quillet/ui_port.h"

class QWidget;

namespace quillet {

class MainWindow;

// Runs `work` on a thread of its own while this (the window's) thread goes
// on serving events: the worker may need the window meanwhile (history rows,
// progress), and the window must not wait for it blindly.
void RunOffThread(const std::function<void()>& work);

// The engine's way to the window. Calls from the communication thread are
// carried out on the window's thread and wait for it (a blocking queued
// call); calls on the window's thread run directly. The window's thread never
// waits for the worker, so the two never wait for each other.
class DesktopUi final : public UiPort {
 public:
  void SetWindow(MainWindow* window) { window_ = window; }

  void ShowStatus(const std::string& text, int kind) override;
  void AddHistoryRow(const HistoryRow& row) override;
  void ClearHistoryRows() override;
  void RedrawHistory() override;
  void SetMenuItemEnabled(int item, bool enabled) override;
  void Invalidate() override;
  MessageAnswer ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
                            MessageButtons buttons) override;
  void Beep(BeepKind kind) override;
  void ExplainError(const std::string& text) override;
  void SignInNeeded(int k) override;
  void HideIntoTray() override;
  void KillStartupTimer() override;
  int beeps() const { return beeps_; }

 private:
  template <typename F>
  void OnWindowThread(F&& f);
  MainWindow* window_ = nullptr;
  int beeps_ = 0;
};

// A message box in the style of the program (owner-less when `parent` is null).
MessageAnswer AskUser(const std::string& text, const std::string& caption, MessageIcon icon,
                      MessageButtons buttons, QWidget* parent = nullptr);
// A message box with an OK button. Like AskUser's, its text is shown as it
// is: what a server or a provider answered is never read as markup (no
// links to follow, no pictures to load).
void TellUser(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);

}  // namespace quillet
