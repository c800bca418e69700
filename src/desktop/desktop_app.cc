#include "desktop_app.h"

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScreen>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "desktop_ui.h"
#include "dialogs.h"
#include "icons.h"
#include "main_window.h"
#include "quillet/engine.h"

namespace quillet {
namespace {

QString InstanceName() {
  return QString("Quillet_3.0-%1").arg(qEnvironmentVariable("USER", "user"));
}

// True when another instance answered: it raises its window, this one ends.
bool AskRunningInstance() {
  QLocalSocket socket;
  socket.connectToServer(InstanceName());
  if (!socket.waitForConnected(500)) return false;
  socket.write("raise\n");
  socket.waitForBytesWritten(500);
  return true;
}

// Settings text handed over by --import-settings: applied between passes and
// saved, or refused while a pass runs or the preferences are open. The answer
// the importer prints.
std::string ApplyImported(Engine* engine, const std::string& text) {
  if (engine == nullptr || engine->working() || engine->editing())
    return "error the window is busy (a pass or the preferences); try again in a moment\n";
  std::string error;
  std::vector<std::string> warnings;
  if (!engine->ApplySettingsText(text, error, &warnings)) return "error " + error + "\n";
  std::string answer = "ok\n";
  for (const std::string& w : warnings) answer += "warning: " + w + "\n";
  return answer;
}

}  // namespace

int RunDesktop(int argc, char** argv, const Directories& dirs) {
  QApplication app(argc, argv);
  app.setApplicationName("QuilletPost");
  // The window belongs to the installed desktop entry (and its AppStream data).
  app.setDesktopFileName("org.quilletpost.quilletpost");
  app.setWindowIcon(ProgramIcon());
  app.setQuitOnLastWindowClosed(false);
  // This is the instance from its first moment, before any question is asked:
  // a second start while the start-up password is asked hands over to it.
  QLocalServer instance;
  if (!instance.listen(InstanceName())) {
    if (AskRunningInstance()) return 0;
    // Nobody answers: the name was left behind by a program that ended abruptly.
    QLocalServer::removeServer(InstanceName());
    if (!instance.listen(InstanceName()) && AskRunningInstance()) return 0;
  }
  MainWindow* shown = nullptr;
  Engine* running = nullptr;
  QObject::connect(&instance, &QLocalServer::newConnection, &instance, [&] {
    while (QLocalSocket* s = instance.nextPendingConnection()) {
      // "raise" from a second start, or "settings N" and N bytes of settings
      // text from --import-settings, which this instance applies and saves.
      if (s->waitForReadyRead(1000) || s->canReadLine()) {
        QByteArray head = s->readLine().trimmed();
        if (head.startsWith("settings ")) {
          qint64 length = head.mid(9).toLongLong();
          QByteArray text = s->readAll();
          while (text.size() < length && s->waitForReadyRead(5000)) text += s->readAll();
          // The worker applies them and may need this thread meanwhile (its
          // history rows are drawn here): events go on while it does.
          std::string answer;
          RunOffThread([&] { answer = ApplyImported(running, text.toStdString()); });
          s->write(answer.c_str());
          s->waitForBytesWritten(1000);
          s->disconnectFromServer();
          s->deleteLater();
          continue;
        }
      }
      s->deleteLater();
      if (shown != nullptr) {
        shown->RestoreFromTray();
      } else if (QWidget* asking = QApplication::activeModalWidget()) {
        asking->raise();
        asking->activateWindow();
      }
    }
  });

  SystemClock clock;
  DesktopUi ui;
  QRect screen = app.primaryScreen() != nullptr ? app.primaryScreen()->availableGeometry()
                                                : QRect(0, 0, 1920, 1080);
  auto engine = std::make_unique<Engine>(
      clock, ui, EngineOptions{dirs, ScreenSize{screen.width(), screen.height()}, false});
  engine->Load();
  running = engine.get();

  const GlobalSettings& g = engine->settings().global;
  if (g.connect_at_startup == 0 && g.startup_password_required != 0) {
    for (;;) {
      int result = AskStartupPassword(g, nullptr);
      if (result == 1) break;
      if (result == 0) return 0;  // nothing is saved
      AskUser("Password is incorrect.", "QuilletPost - Startup", MessageIcon::kExclamation,
              MessageButtons::kOk);
    }
  }

  MainWindow window(*engine);
  ui.SetWindow(&window);
  shown = &window;

  window.show();
  window.raise();
  window.StartTimers();
  window.KeepPasswordsInKeyring();
  // The first start: the assistant sets up the first account.
  bool none_set_up = true;
  for (const Account& a : engine->settings().accounts)
    none_set_up = none_set_up && a.pop3_server[0] == '\0' && a.smtp_server[0] == '\0';
  if (none_set_up) QTimer::singleShot(0, &window, [&window] { window.AddAccount(); });
  int status = app.exec();
  shown = nullptr;
  running = nullptr;
  WindowRect rect = window.LastRect();
  ui.SetWindow(nullptr);
  engine->Save(&rect);
  return status;
}

}  // namespace quillet
