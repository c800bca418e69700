#pragma once

#include <string>

#include "model/codes.h"
#include "model/history_row.h"

namespace quillet {

enum class MessageIcon { kNone, kExclamation, kQuestion, kInformation };
enum class MessageButtons { kOk, kYesNo };
enum class MessageAnswer { kOk, kYes, kNo, kCancel };
enum class BeepKind { kPlain, kExclamation };

// Menu items the engine greys out and enables again.
inline constexpr int kMenuQuit = 40015;

// The one way the engine reaches a front end. The worker thread calls these
// synchronously: each call returns only when the front end has done it, so a
// front end must keep serving them while it waits for the worker. Calls come
// from the worker thread during a pass and from the front end's own thread
// otherwise (the quit sequence, timers); texts are in the internal Shift_JIS.
class UiPort {
 public:
  virtual ~UiPort() = default;
  virtual void ShowStatus(const std::string& text, int kind) = 0;
  virtual void AddHistoryRow(const HistoryRow& row) = 0;
  virtual void ClearHistoryRows() = 0;
  virtual void RedrawHistory() = 0;
  virtual void SetMenuItemEnabled(int item, bool enabled) = 0;
  virtual void Invalidate() = 0;
  virtual MessageAnswer ShowMessage(const std::string& text, const std::string& caption,
                                    MessageIcon icon, MessageButtons buttons) = 0;
  virtual void Beep(BeepKind kind) = 0;
  // Why a server could not be used, for a person: the server, what went
  // wrong and what to do. It comes before the error status it explains.
  virtual void ExplainError(const std::string& text) { (void)text; }
  // Account k's OAuth sign-in is missing or no longer taken: the user must
  // sign in again.
  virtual void SignInNeeded(int k) { (void)k; }
  virtual void HideIntoTray() = 0;
  // The start-up timer is the front end's; the worker asks to stop it.
  virtual void KillStartupTimer() = 0;
};

}  // namespace quillet
