/*
 * Carries the engine's UiPort calls to the main window and shows the program's message boxes. Each
 * DesktopUi method wraps its work in OnWindowThread, which runs it at once on the window's thread
 * or, from any other thread, queues it there and blocks until it has run; while no window is set,
 * the call is dropped. RunOffThread is the other half: the window's thread serves events in a
 * local loop while a worker runs, so those blocking calls from the worker get answered.
 */
#include "desktop_ui.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QThread>
#include <thread>

#include "icons.h"
#include "main_window.h"

namespace quillet {

void RunOffThread(const std::function<void()>& work) {
  QEventLoop loop;
  // The worker captures the loop by reference; the loop outlives it because join comes after exec
  // returns.
  std::thread worker([&] {
    work();
    // Queued, so quit runs on the loop's own thread; if it is posted before exec starts, it waits
    // in the queue and still ends the loop.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
}

template <typename F>
void DesktopUi::OnWindowThread(F&& f) {
  if (window_ == nullptr) return;
  if (QThread::currentThread() == window_->thread()) {
    f();
    return;
  }
  // This blocks until the window's thread has run f; the direct branch above keeps a call made on
  // that thread from waiting on itself.
  QMetaObject::invokeMethod(window_, std::forward<F>(f), Qt::BlockingQueuedConnection);
}

void DesktopUi::ShowStatus(const std::string& text, int kind) {
  OnWindowThread([this, text, kind] { window_->ShowStatus(FromSjis(text), kind); });
}

void DesktopUi::SignInNeeded(int k) {
  OnWindowThread([this, k] { window_->SignInNeeded(k); });
}

void DesktopUi::ExplainError(const std::string& text) {
  OnWindowThread([this, text] { window_->ExplainError(FromSjis(text)); });
}

void DesktopUi::AddHistoryRow(const HistoryRow& row) {
  OnWindowThread([this, row] { window_->AddHistoryRow(row); });
}

void DesktopUi::ClearHistoryRows() {
  OnWindowThread([this] { window_->ClearHistoryRows(); });
}

void DesktopUi::RedrawHistory() {
  OnWindowThread([this] { window_->RedrawHistory(); });
}

void DesktopUi::SetMenuItemEnabled(int item, bool enabled) {
  // Only the Quit item is mirrored in the window; every other item is ignored.
  if (item != kMenuQuit) return;
  OnWindowThread([this, enabled] { window_->SetQuitEnabled(enabled); });
}

void DesktopUi::Invalidate() {
  OnWindowThread([this] { window_->RefreshSummary(); });
}

MessageAnswer DesktopUi::ShowMessage(const std::string& text, const std::string& caption,
                                     MessageIcon icon, MessageButtons buttons) {
  MessageAnswer answer = MessageAnswer::kOk;
  // Without a window, the box is shown right here on the calling thread, with no owner.
  if (window_ == nullptr) return AskUser(text, caption, icon, buttons);
  // Capturing answer by reference works because f either runs here or the call blocks until it has
  // run.
  OnWindowThread([&] { answer = AskUser(text, caption, icon, buttons); });
  return answer;
}

void DesktopUi::Beep(BeepKind) {
  OnWindowThread([this] {
    // The counter grows only for beeps that reached the window's thread; with no window it stays
    // unchanged.
    ++beeps_;
    QApplication::beep();
  });
}

void DesktopUi::HideIntoTray() {
  OnWindowThread([this] { window_->HideIntoTray(); });
}

void DesktopUi::KillStartupTimer() {
  OnWindowThread([this] { window_->KillStartupTimer(); });
}

void TellUser(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
  QMessageBox box(icon, title, QString(), QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  box.exec();
}

MessageAnswer AskUser(const std::string& text, const std::string& caption, MessageIcon icon,
                      MessageButtons buttons, QWidget* parent) {
  QMessageBox box(parent);
  box.setWindowTitle(FromSjis(caption));
  box.setTextFormat(Qt::PlainText);
  box.setText(FromSjis(text));
  switch (icon) {
    case MessageIcon::kExclamation:
      box.setIcon(QMessageBox::Warning);
      break;
    case MessageIcon::kQuestion:
      box.setIcon(QMessageBox::Question);
      break;
    case MessageIcon::kInformation:
      box.setIcon(QMessageBox::Information);
      break;
    case MessageIcon::kNone:
      break;
  }
  if (buttons == MessageButtons::kYesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // Yes gives kYes; any other result, closing the box included, gives kNo.
    return box.exec() == QMessageBox::Yes ? MessageAnswer::kYes : MessageAnswer::kNo;
  }
  box.setStandardButtons(QMessageBox::Ok);
  // Every other button choice shows OK alone and answers kOk whatever the user does.
  box.exec();
  return MessageAnswer::kOk;
}

}  // namespace quillet
