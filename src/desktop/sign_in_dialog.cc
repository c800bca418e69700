/*
 * Runs the two account actions that reach the servers, browser sign-in and the server check, on a
 * copy of the settings through RunOffThread, and reads each result only after that call returns.
 * SignInThroughBrowser shows a progress dialog whose Cancel button sets a CancelToken that the
 * sign-in polls through its SignInIo. The sign-in asks for the browser through a callback that
 * posts the request to the application's event loop. TestServers folds the per-server checks into
 * one text and one verdict.
 */
#include "sign_in_dialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QProgressDialog>
#include <QUrl>
#include <memory>

#include "desktop_ui.h"
#include "quillet/check.h"

namespace quillet {

SignInResult SignInThroughBrowser(const Settings& settings, int k,
                                  const std::string& data_directory, QWidget* parent) {
  // Shared so that the canceled handler, which holds its own copy, keeps the token alive as long
  // as the connection does.
  auto cancel = std::make_shared<CancelToken>();
  // A range of 0 to 0 makes the dialog a busy indicator with no percentage.
  QProgressDialog waiting(
      "Sign in on the provider's page that opened in your browser; this "
      "window waits for it.",
      "Cancel", 0, 0, parent);
  waiting.setWindowTitle("Sign in");
  waiting.setWindowModality(Qt::WindowModal);
  // Zero shows the dialog at once instead of after Qt's default delay.
  waiting.setMinimumDuration(0);
  QObject::connect(&waiting, &QProgressDialog::canceled, [cancel] { cancel->Cancel(); });
  waiting.show();
  // The sign-in reads this copy, so edits made in the window meanwhile cannot change what it sees.
  auto copy = std::make_shared<Settings>(settings);
  SignInResult result;
  SignInIo io;
  io.say = [](const std::string&) {};
  io.cancel = cancel.get();
  // The browser is the desktop's; it is asked on the window's thread.
  io.open = [](const std::string& url) {
    QString address = QString::fromStdString(url);
    // Queued onto qApp, so openUrl runs on the GUI thread; the callback reports true without
    // knowing whether a browser opened.
    QMetaObject::invokeMethod(
        qApp, [address] { QDesktopServices::openUrl(QUrl::fromEncoded(address.toUtf8())); },
        Qt::QueuedConnection);
    return true;
  };
  RunOffThread([&] { result = SignInWithBrowser(*copy, k, data_directory, io); });
  waiting.close();
  return result;
}

ServerTest TestServers(const Settings& settings, int k, const std::string& data_directory) {
  // The window goes on serving events meanwhile: the check has a copy.
  auto trial = std::make_shared<Settings>(settings);
  std::vector<ServerCheck> checks;
  RunOffThread([&] {
    SystemClock clock;
    checks = CheckServers(*trial, k, clock, data_directory);
  });
  ServerTest test;
  // An empty list counts as failure; with two checks, one failing makes the whole test fail.
  test.ok = !checks.empty();
  for (const ServerCheck& c : checks) {
    test.ok = test.ok && c.ok;
    test.text +=
        QString::fromStdString(c.server) + ": " + QString::fromStdString(c.sentence) + "\n\n";
  }
  // Drops the blank lines left after the last paragraph.
  test.text = test.text.trimmed();
  return test;
}

}  // namespace quillet
