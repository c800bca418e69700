#include "sign_in_dialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QProgressDialog>
#include <QUrl>
#include <memory>

#include "desktop_ui.h"

namespace quillet {

SignInResult SignInThroughBrowser(const Settings& settings, int k,
                                  const std::string& data_directory, QWidget* parent) {
  auto cancel = std::make_shared<CancelToken>();
  QProgressDialog waiting(
      "Sign in on the provider's page that opened in your browser; this "
      "window waits for it.",
      "Cancel", 0, 0, parent);
  waiting.setWindowTitle("Sign in");
  waiting.setWindowModality(Qt::WindowModal);
  waiting.setMinimumDuration(0);
  QObject::connect(&waiting, &QProgressDialog::canceled, [cancel] { cancel->Cancel(); });
  waiting.show();
  auto copy = std::make_shared<Settings>(settings);
  SignInResult result;
  SignInIo io;
  io.say = [](const std::string&) {};
  io.cancel = cancel.get();
  // The browser is the desktop's; it is asked on the window's thread.
  io.open = [](const std::string& url) {
    QString address = QString::fromStdString(url);
    QMetaObject::invokeMethod(
        qApp, [address] { QDesktopServices::openUrl(QUrl::fromEncoded(address.toUtf8())); },
        Qt::QueuedConnection);
    return true;
  };
  RunOffThread([&] { result = SignInWithBrowser(*copy, k, data_directory, io); });
  waiting.close();
  return result;
}

}  // namespace quillet
