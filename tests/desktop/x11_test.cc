// The desktop program on a real X server with a window manager and a
// notification area (tools/x11-session, 1366x768), as a person meets it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "desktop_sandbox.h"
#include "main_window.h"
#include "preferences.h"

namespace quillet {

class X11Test : public DesktopSandbox {
  Q_OBJECT

 private slots:
  void init() { OpenSandbox("quillet-x11"); }
  void cleanup() { CloseSandbox(); }

  void theScreenIsTheOneOfThisTest() {
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), QSize(1366, 768));
  }

  // The tray of a real panel carries the everyday commands.
  void theTrayMenuChecksPausesShowsAndQuits() {
    QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    MainWindow window(*facade_);
    auto* menu = window.findChild<QMenu*>("tray_menu");
    QVERIFY(menu != nullptr);
    QStringList texts;
    for (QAction* a : menu->actions()) texts << a->text();
    QCOMPARE(texts, QStringList({"&Check now", "&Pause", "&Show window", "", "&Quit"}));
    menu->actions()[1]->trigger();
    QVERIFY(window.paused());
    QCOMPARE(menu->actions()[1]->text(), QString("&Resume"));
    menu->actions()[1]->trigger();
    QVERIFY(!window.paused());
  }

  void tabLeavesEveryMultiLineBox() {
    PreferencesSheet sheet(engine_->settings, 0, nullptr);
    sheet.show();
    QVERIFY(QTest::qWaitForWindowActive(&sheet));
    int boxes = 0;
    for (int page = 0; page < sheet.tabs()->count(); ++page) {
      sheet.tabs()->setCurrentIndex(page);
      for (QPlainTextEdit* box : sheet.tabs()->widget(page)->findChildren<QPlainTextEdit*>()) {
        box->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(box->hasFocus());
        QTest::keyClick(box, Qt::Key_Tab);
        QTRY_VERIFY2(!box->hasFocus(), qPrintable(box->objectName()));
        QVERIFY2(!box->toPlainText().contains('\t'), qPrintable(box->objectName()));
        ++boxes;
      }
    }
    QVERIFY(boxes >= 3);  // Forward To, the From, To and Cc filters, Subject
  }

  void theSheetFitsTheScreenWithItsButtonsInSight() {
    QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    PreferencesSheet sheet(engine_->settings, 0, nullptr);
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    QTRY_VERIFY2(room.contains(sheet.frameGeometry()),
                 qPrintable(QString("%1,%2 %3x%4")
                                .arg(sheet.frameGeometry().x())
                                .arg(sheet.frameGeometry().y())
                                .arg(sheet.frameGeometry().width())
                                .arg(sheet.frameGeometry().height())));
    auto* buttons = sheet.findChild<QDialogButtonBox*>();
    for (QAbstractButton* b : buttons->buttons()) {
      QRect on_screen(b->mapToGlobal(QPoint(0, 0)), b->size());
      QVERIFY2(room.contains(on_screen), qPrintable(b->text()));
    }
  }

  void anOffScreenPositionIsPulledBack() {
    GlobalSettings& g = engine_->settings.global;
    g.window_x = 2400;  // where a larger screen had it
    g.window_y = 1300;
    g.window_width = 1800;
    g.window_height = 1000;
    MainWindow window(*facade_);
    ui_.SetWindow(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    QTRY_VERIFY(room.contains(window.frameGeometry()));
    ui_.SetWindow(nullptr);
  }

  // While the first start asks for its password, a second start hands over
  // to it and ends: no second question, no second program.
  void aSecondStartDuringThePasswordQuestionHandsOver() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", root_ + "/config");
    env.insert("XDG_RUNTIME_DIR", root_ + "/tmp");
    env.insert("TMPDIR", root_ + "/tmp");  // the instance's socket too, gone with the sandbox
    env.insert("USER", QString("x11-test-%1").arg(getpid()));  // an instance name of its own
    env.remove("QT_QPA_PLATFORM");
    {
      std::ofstream settings((root_ + "/settings.txt").toStdString());
      settings << "[global]\nstartup_password_required = 1\nstartup_password = \"pw\"\n";
    }
    QProcess import;
    import.setProcessEnvironment(env);
    import.setWorkingDirectory(root_ + "/cwd");
    import.start(QUILLET_BINARY, {"--import-settings", root_ + "/settings.txt"});
    QVERIFY(import.waitForFinished(30000));
    QCOMPARE(import.exitCode(), 0);

    QProcess first;
    first.setProcessEnvironment(env);
    first.setWorkingDirectory(root_ + "/cwd");
    first.start(QUILLET_BINARY, {});
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(Questions() == 1, 30000);

    QProcess second;
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(root_ + "/cwd");
    second.start(QUILLET_BINARY, {});
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(Questions(), 1);
    QCOMPARE(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished();
  }

 private:
  // How many start-up password questions the screen shows.
  static int Questions() {
    QProcess search;
    search.start("xdotool", {"search", "--onlyvisible", "--name", "QuilletPost - Startup"});
    search.waitForFinished();
    return QString::fromLatin1(search.readAllStandardOutput())
        .split('\n', Qt::SkipEmptyParts)
        .size();
  }
};

}  // namespace quillet

// The display comes from the session file the test run started.
int main(int argc, char** argv) {
  if (const char* path = std::getenv("QUILLET_X11_ENV")) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("DISPLAY=", 0) == 0) setenv("DISPLAY", line.substr(8).c_str(), 1);
  }
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // The window's own choices go to a folder of the test's.
  QTemporaryDir config;
  setenv("XDG_CONFIG_HOME", config.path().toUtf8().constData(), 1);
  // Nor the user's keyring: without a session bus none answers.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  QApplication app(argc, argv);
  quillet::X11Test test;
  return QTest::qExec(&test, argc, argv);
}

#include "x11_test.moc"
