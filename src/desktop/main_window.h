#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QRect>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>

#include "quillet/discovery.h"
#include "quillet/engine.h"
#include "quillet/settings.h"
#include "quillet/version.h"

class QAction;
class QToolButton;

namespace quillet {

inline constexpr int kHistoryColumns = 6;

// The main window: menus, toolbar, history list, status bar and tray icon.
// It owns the two timers and hands commands to the engine.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(Engine& engine);
  ~MainWindow() override;

  // Starts the pass timer and, when configured, the start-up timer.
  void StartTimers();
  // The rectangle the settings keep, and whether the window is maximised.
  WindowRect LastRect() const;
  int current_account() const { return current_account_; }
  void set_current_account(int k) { current_account_ = k; }
  QTableWidget* history() { return history_; }
  bool in_tray() const { return in_tray_; }
  // Where the help pages and readme.html are.
  static QString ShareDirectory();
  // A stored window rectangle brought onto a screen that exists now, whole.
  static QRect OnScreen(QRect stored);

  // Called by the engine through DesktopUi, always on this window's thread.
  void ShowStatus(const QString& text, int kind);
  // Why a server could not be used; shown by the error status that follows.
  void ExplainError(const QString& text);
  // Account k must be signed in again: the pass's notice says so, and
  // clicking it starts the sign-in.
  void SignInNeeded(int k);
  // What clicking the notice does: the sign-in through the browser, when one
  // is owed. False when none was or it did not succeed.
  bool NoticeClicked();
  // The status bar's words for an engine status text.
  static QString PlainStatus(const QString& text);
  void AddHistoryRow(const HistoryRow& row);
  void ClearHistoryRows();
  void RedrawHistory();
  void SetQuitEnabled(bool enabled);
  // Timed passes stop while paused.
  void SetPaused(bool paused);
  bool paused() const { return paused_; }
  // The last notice shown (title and text), for tests.
  const QString& last_notice() const { return last_notice_; }
  void RefreshSummary();
  void HideIntoTray();
  void KillStartupTimer();

  // Commands of the menus, the toolbar and the tray menu.
  void StartForwarding();
  void OpenPreferences();
  // "Add account...": the assistant for the first account without servers;
  // true when it added one.
  bool AddAccount();
  // Moves the passwords of the settings file into the session's keyring,
  // when one answers (at start, so the file stops keeping them); the count
  // of accounts moved.
  int KeepPasswordsInKeyring();
  // The discovery the assistant uses (tests give their own).
  void SetAccountFinder(
      std::function<Discovery(const std::string&, const std::function<void(const std::string&)>&)>
          finder) {
    account_finder_ = std::move(finder);
  }
  void ChooseAccounts();
  void SeeHistoryLog();
  void RetryRefused();
  void SeeReadme();
  void ShowAboutIcons();
  void ShowAbout();
  void PutIntoTray();
  void RestoreFromTray();
  bool QuitProgram();
  void SortHistory(int column);
  void SaveColumnWidths();
  QString StatusText() const;
  QString SummaryText() const;
  QString TrayToolTip() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildMenus();
  void BuildToolbar();
  void BuildHistory();
  void BuildStatusBar();
  void ShowAccountMenu(QToolButton* button);
  void RecordRect();

  // Opens a settings edit, or joins the one already open (the account list
  // opens the preferences inside its own); null when a pass runs.
  Settings* EditSettings(bool& opened);

  Engine& engine_;
  // The settings being edited, while a dialog is open.
  std::unique_ptr<Settings> edit_;
  QTableWidget* history_ = nullptr;
  QLabel* status_icon_ = nullptr;
  QLabel* status_text_ = nullptr;
  QLabel* summary_icon_ = nullptr;
  QLabel* summary_text_ = nullptr;
  QAction* quit_action_ = nullptr;
  // Notices of the pass that just ended: what was forwarded, what failed.
  void Notify();
  void ShowNotice(const QString& title, const QString& text, bool error);
  std::function<Discovery(const std::string&, const std::function<void(const std::string&)>&)>
      account_finder_;
  QSystemTrayIcon* tray_ = nullptr;
  QAction* pause_action_ = nullptr;
  bool paused_ = false;
  std::vector<QString> forwarded_in_pass_, errors_in_pass_, explained_in_pass_;
  QString explanation_;    // for the next error status
  int sign_in_owed_ = -1;  // the account whose sign-in the last notice asks for
  QString last_notice_;
  QTimer pass_timer_;
  QTimer startup_timer_;
  std::array<bool, kHistoryColumns> descending_{};
  QRect last_rect_;
  bool in_tray_ = false;
  // The last mail forwarded, as the tray's tooltip names it.
  QString last_mail_;
  bool restoring_ = false;
  bool quitting_ = false;
  int current_account_ = 0;
};

}  // namespace quillet
