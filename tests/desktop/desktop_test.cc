// The desktop widgets, driven for real under Qt's offscreen platform.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QWizard>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "account_assistant.h"
#include "demo_servers.h"
#include "desktop_sandbox.h"
#include "desktop_settings.h"
#include "desktop_ui.h"
#include "dialogs.h"
#include "engine/engine_access.h"
#include "engine/message_processing.h"
#include "icons.h"
#include "main_window.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "preferences.h"
#include "support/loopback_account.h"
#include "text_fields.h"
#include "viewers.h"

namespace quillet {

// Stands in for the desktop's browser: it is handed the sign-in address and
// approves, as a person would, following the provider's redirect back.
class BrowserStandIn : public QObject {
  Q_OBJECT

 public:
  // A std::thread that is still joinable when destroyed calls std::terminate, so a pending
  // approval is waited for here.
  ~BrowserStandIn() override {
    if (approval_.joinable()) approval_.join();
  }
  // The last address handed over, fully encoded, for the test to compare with the provider's URL.
  QString opened;

 public slots:
  // QDesktopServices calls this slot by name for "http" URLs once it is set as the handler. The
  // earlier approval thread is joined first because assigning over a joinable std::thread
  // terminates the program. The fetch then runs on its own thread so that open returns at once and
  // the caller can go on to receive the redirect.
  void open(const QUrl& url) {
    opened = url.toString(QUrl::FullyEncoded);
    std::string address = opened.toStdString();
    if (approval_.joinable()) approval_.join();
    // The address is captured by value, so later changes to `opened` do not reach the running
    // thread.
    approval_ = std::thread([address] {
      std::string command =
          "python3 -c 'import sys,urllib.request; urllib.request.urlopen(sys.argv[1]).read()' '" +
          address + "'";
      // A failed fetch is only reported on stderr; the test sees it as a sign-in that never
      // completes.
      if (std::system(command.c_str()) != 0) std::fputs("the approval failed\n", stderr);
    });
  }

 private:
  std::thread approval_;
};

// A Qt Test suite: QTest::qExec runs each private slot as a test, with init before it and cleanup
// after it.
class DesktopTest : public DesktopSandbox {
  Q_OBJECT

 public:
  // Answers the next modal dialog: `inspect` sees it, then it is closed.
  static void AnswerNextDialog(std::function<void(QWidget*)> inspect, int delay_ms = 50) {
    // Must be called before the call that opens the dialog: that call blocks in the dialog's event
    // loop, and this timer fires inside that loop. Until a modal widget is active, it reschedules
    // itself every 50 ms, with no limit.
    QTimer::singleShot(delay_ms, [inspect] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr) {
        AnswerNextDialog(inspect, 50);  // not open yet
        return;
      }
      inspect(modal);
    });
  }
  // Returns empty text for a widget that is not a QMessageBox.
  static QString MessageText(QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    return box != nullptr ? box->text() : QString();
  }
  // Types `text` a character at a time, as a keyboard with any letters would.
  static void Type(QWidget* w, const QString& text) {
    // Each character goes through the key path, unlike setText, so per-keystroke checks such as
    // the Shift_JIS refusal see it.
    for (QChar c : text)
      QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
  // Drives the assistant when it opens: `steps` act as the user; however
  // they end, the assistant closes and the test goes on.
  static void DriveAssistant(std::function<void(AccountAssistant*)> steps) {
    // When some other modal dialog comes first, it is rejected before QFAIL, because QFAIL only
    // returns from this lambda and a dialog left open would block the test.
    AnswerNextDialog([steps](QWidget* w) {
      auto* wizard = qobject_cast<AccountAssistant*>(w);
      if (wizard == nullptr) {
        // Something else asks first: closed, so that the test ends.
        QString what = w->metaObject()->className() + QString(": ") + MessageText(w);
        if (auto* dialog = qobject_cast<QDialog*>(w)) dialog->reject();
        QFAIL(qPrintable("not the assistant: " + what));
      }
      // Whether `steps` finishes or returns early through a failed QVERIFY, this destructor closes
      // a wizard still shown, so AddAccount returns.
      struct Closer {
        QWizard* wizard;
        ~Closer() {
          if (wizard->isVisible()) wizard->reject();
        }
      } closer{wizard};
      steps(wizard);
    });
  }
  // Does nothing for a widget that is not a QMessageBox.
  static void Press(QWidget* w, QMessageBox::StandardButton which) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box != nullptr) box->button(which)->click();
  }

 private slots:
  // Each test gets a fresh engine directory and window; ui_ is pointed at the window so the
  // engine's UI calls reach it.
  void init() {
    OpenSandbox("quillet-desktop");
    window_ = std::make_unique<MainWindow>(*facade_);
    ui_.SetWindow(window_.get());
  }
  // The window is detached from ui_ before it is destroyed, and both go before the sandbox drops
  // the engine they refer to.
  void cleanup() {
    ui_.SetWindow(nullptr);
    window_.reset();
    CloseSandbox();
  }

  // With `working` set, the preferences must answer with an alert and leave config_open at 0.
  void preferencesRefusedDuringAPass() {
    engine_->working = 1;
    QString text, caption;
    AnswerNextDialog([&](QWidget* w) {
      text = MessageText(w);
      caption = w->windowTitle();
      Press(w, QMessageBox::Ok);
    });
    window_->OpenPreferences();
    QCOMPARE(caption, QString("Alert"));
    QCOMPARE(text, QString("You cannot change the configuration when the process is working.\n"
                           "Try again after completing process."));
    QCOMPARE(engine_->config_open.load(), 0);
    engine_->working = 0;
  }

  // Each case uses a new sheet and selects its tab, because a page never shown is not applied. The
  // values are limited to a range: 0 minutes becomes 1, 2000 becomes 1440, a delay of 100 becomes
  // 60, a subject of 99 bytes becomes 32 and a watchdog of 5 becomes 10.
  void numbersAreRepairedOnApply() {
    Settings& s = engine_->settings;
    struct Case {
      int tab;
      const char* field;
      const char* typed;
      std::function<long long()> stored;
      long long expected;
    } cases[] = {
        {0, "check_interval_minutes", "0", [&] { return s.accounts[0].check_interval_minutes; }, 1},
        {0, "check_interval_minutes", "2000", [&] { return s.accounts[0].check_interval_minutes; },
         1440},
        {4, "piece_delay_seconds", "100", [&] { return s.accounts[0].piece_delay_seconds; }, 60},
        {4, "subject_max_bytes", "99", [&] { return s.accounts[0].subject_max_bytes; }, 32},
        {6, "watchdog_minutes", "5", [&] { return s.global.watchdog_minutes; }, 10},
    };
    for (const Case& c : cases) {
      PreferencesSheet sheet(s, 0, window_.get());
      sheet.tabs()->setCurrentIndex(c.tab);
      auto* edit = sheet.findChild<QLineEdit*>(c.field);
      QVERIFY2(edit != nullptr, c.field);
      edit->setText(c.typed);
      sheet.accept();
      QCOMPARE(c.stored(), c.expected);
    }
  }

  // Tab 2 is shown so its page is applied; an emptied word list clears the filter flag.
  void emptyWordListSwitchesTheFilterOff() {
    Account& a = engine_->settings.accounts[0];
    a.filter_from = 1;
    SetText(a.filter_from_words, "spam");
    PreferencesSheet sheet(engine_->settings, 0, window_.get());
    sheet.tabs()->setCurrentIndex(2);
    QVERIFY(sheet.findChild<QCheckBox*>("filter_from")->isChecked());
    sheet.findChild<QPlainTextEdit*>("filter_from_words")->setPlainText("");
    sheet.accept();
    QCOMPARE(a.filter_from, int16_t{0});
  }

  // Only showing tab 4 writes its ranges back, even though the sheet is rejected: wrap_bytes 0 is
  // stored as 16. The delay of 100 stays, because only accepting clamps it to 60.
  void mobilePageWritesItsRangesBackWhenShown() {
    Account& a = engine_->settings.accounts[0];
    a.wrap_bytes = 0;
    a.piece_delay_seconds = 100;
    {
      PreferencesSheet sheet(engine_->settings, 0, window_.get());
      sheet.tabs()->setCurrentIndex(4);
      QCOMPARE(sheet.findChild<QLineEdit*>("wrap_bytes")->text(), QString("16"));
      QCOMPARE(sheet.findChild<QLineEdit*>("piece_delay_seconds")->text(), QString("100"));
      sheet.reject();
    }
    QCOMPARE(a.wrap_bytes, int16_t{16});
    QCOMPARE(a.piece_delay_seconds, int16_t{100});
  }

  // Applying the filter page with its empty list would switch filter_cc off, so the flag staying 1
  // proves the page was skipped.
  void pagesNeverShownAreNotApplied() {
    Account& a = engine_->settings.accounts[0];
    a.filter_cc = 1;  // with an empty list: applying Filter-1 would clear it
    PreferencesSheet sheet(engine_->settings, 0, window_.get());
    sheet.accept();
    QCOMPARE(a.filter_cc, int16_t{1});
  }

  // The callback takes the place of the dialog's exec and returns its result. What the dialog
  // accepted is kept even though the sheet is cancelled.
  void authenticationSurvivesACancelledSheet() {
    Account& a = engine_->settings.accounts[0];
    PreferencesSheet sheet(engine_->settings, 0, window_.get());
    sheet.OpenSmtpAuthentication([](QDialog& d) {
      d.findChild<QCheckBox*>("smtp_auth")->setChecked(true);
      d.findChild<QLineEdit*>("smtp_auth_user")->setText("relay-user");
      d.findChild<QLineEdit*>("smtp_auth_password")->setText("relay-secret");
      return int(QDialog::Accepted);
    });
    sheet.reject();
    QCOMPARE(a.smtp_auth, int16_t{1});
    QCOMPARE(QString(a.smtp_auth_user), QString("relay-user"));
    QCOMPARE(QString(a.smtp_auth_password), QString("relay-secret"));
  }

  // Every field here is on the first page, so no tab is selected. Combo index 2 gives kTls for
  // POP3, index 1 gives kStartTls and kXOAuth2 for SMTP, and pop3_sasl stays kDefault.
  void secureConnectionFieldsAreEditedOnTheServerPage() {
    Connection& c = engine_->settings.connections[0];
    c.tls_fingerprint = NormalizeFingerprint(std::string(64, 'a'));
    {
      PreferencesSheet sheet(engine_->settings, 0, window_.get());
      sheet.findChild<QComboBox*>("pop3_security")->setCurrentIndex(2);
      sheet.findChild<QComboBox*>("smtp_security")->setCurrentIndex(1);
      sheet.findChild<QComboBox*>("smtp_sasl")->setCurrentIndex(1);
      sheet.findChild<QLineEdit*>("tls_ca_file")->setText("/etc/quillet/ca.pem");
      sheet.findChild<QLineEdit*>("pop3_password_command")->setText("pass show mail/pop");
      // A fingerprint cut short is pointed out and not taken.
      auto* pin = sheet.findChild<QLineEdit*>("tls_fingerprint");
      QCOMPARE(pin->text(), QString::fromStdString(c.tls_fingerprint));
      // Non-hex letters are refused as they are typed, so the field is unchanged.
      QTest::keyClicks(pin, "zz");  // not hexadecimal: refused as typed
      QCOMPARE(pin->text(), QString::fromStdString(c.tls_fingerprint));
      // A fingerprint that is too short shows the note, and on accept the stored one is kept.
      pin->setText("AB:CD");
      QVERIFY(!sheet.findChild<QLabel*>("tls_fingerprint_note")->isHidden());
      sheet.accept();
    }
    QCOMPARE(c.pop3_security, Security::kTls);
    QCOMPARE(c.smtp_security, Security::kStartTls);
    QCOMPARE(c.smtp_sasl, Sasl::kXOAuth2);
    QCOMPARE(c.pop3_sasl, Sasl::kDefault);
    QCOMPARE(c.tls_ca_file, std::string("/etc/quillet/ca.pem"));
    QCOMPARE(c.pop3_password_command, std::string("pass show mail/pop"));
    QCOMPARE(c.tls_fingerprint, NormalizeFingerprint(std::string(64, 'a')));
    {
      PreferencesSheet sheet(engine_->settings, 0, window_.get());
      sheet.findChild<QLineEdit*>("tls_fingerprint")->setText(QString(64, 'b'));
      sheet.accept();
    }
    QCOMPARE(c.tls_fingerprint, NormalizeFingerprint(std::string(64, 'b')));
  }

  // The port follows the security chosen unless the user typed one; an
  // account not set up yet starts with TLS; "Test connection" signs in with
  // what the page shows.
  void serverPagePortsFollowSecurityAndTheConnectionIsTested() {
    // Real loopback servers; the account is set up with the wrong POP3 password so the first test
    // fails.
    DemoPop3Server pop3;
    DemoSmtpServer smtp;
    pop3.AddMailbox("dave", "pw");
    Account& a = engine_->settings.accounts[0];
    testing::UseLoopbackServers(a, pop3.port(), smtp.port(), "dave", "wrong");
    a.smtp_port_manual = 0;  // the port field counts all the same
    {
      PreferencesSheet sheet(engine_->settings, 0, window_.get());
      auto* pop3_security = sheet.findChild<QComboBox*>("pop3_security");
      auto* smtp_security = sheet.findChild<QComboBox*>("smtp_security");
      auto* pop3_port = sheet.findChild<QLineEdit*>("pop3_port");
      auto* smtp_port = sheet.findChild<QLineEdit*>("smtp_port");
      // Account 0 is already set up, so the sheet shows its stored security, index 0, rather than
      // TLS.
      QCOMPARE(pop3_security->currentIndex(), 0);  // set up already: as stored
      QVERIFY(qobject_cast<QLineEdit*>(sheet.focusWidget()) != nullptr);  // the first field
      // The dial-up choice shows only when a settings file brought it along.
      sheet.tabs()->setCurrentIndex(6);
      QVERIFY(sheet.findChild<QGroupBox*>("dialup_group")->isHidden());
      sheet.tabs()->setCurrentIndex(0);
      QCOMPARE(pop3_port->text(), QString::number(pop3.port()));
      QString answer;
      bool ok = true;
      // TestConnection reports through this callback before it returns, so `answer` and `ok` can
      // be checked at once.
      sheet.SetTestAnswer([&](const QString& text, bool all_ok) {
        answer = text;
        ok = all_ok;
      });
      sheet.TestConnection(sheet.page(0));
      QVERIFY(!ok);
      QVERIFY2(answer.contains("\"dave\" or its password was not accepted"), qPrintable(answer));
      // A failed POP3 sign-in still reports the relay check on its own.
      QVERIFY2(answer.contains("OK: the relay takes mail"), qPrintable(answer));
      auto* password = sheet.findChild<QLineEdit*>("pop3_password");
      password->setText("pw");
      sheet.TestConnection(sheet.page(0));
      QVERIFY2(ok, qPrintable(answer));

      pop3_security->setCurrentIndex(2);
      // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the
      // signal is emitted by hand to make the port follow.
      emit pop3_security->activated(2);
      QCOMPARE(pop3_port->text(), QString("995"));
      smtp_port->clear();
      QTest::keyClicks(smtp_port, "2525");
      smtp_security->setCurrentIndex(1);
      emit smtp_security->activated(1);
      // The port was typed with key clicks, so a change of security leaves it alone.
      QCOMPARE(smtp_port->text(), QString("2525"));  // typed: kept
      sheet.reject();
    }
    {
      // Account 1 is not set up, so both combos start at index 2, with ports 995 and 465.
      PreferencesSheet sheet(engine_->settings, 1, window_.get());
      QCOMPARE(sheet.findChild<QComboBox*>("pop3_security")->currentIndex(), 2);
      QCOMPARE(sheet.findChild<QComboBox*>("smtp_security")->currentIndex(), 2);
      QCOMPARE(sheet.findChild<QLineEdit*>("pop3_port")->text(), QString("995"));
      QCOMPARE(sheet.findChild<QLineEdit*>("smtp_port")->text(), QString("465"));
      sheet.reject();
    }
  }

  // The field takes at most 63 characters. The Japanese name is stored as Shift_JIS bytes, and a
  // new sheet turns them back into the same text.
  void textsAreCutAndKeptInShiftJis() {
    Account& a = engine_->settings.accounts[0];
    PreferencesSheet sheet(engine_->settings, 0, window_.get());
    auto* user = sheet.findChild<QLineEdit*>("pop3_user");
    QCOMPARE(user->maxLength(), 63);
    auto* name = sheet.findChild<QLineEdit*>("account_name");
    name->setText(QString::fromUtf8("\xE5\xB1\xB1\xE7\x94\xB0"));  // Japanese, typed as UTF-8
    sheet.accept();
    QCOMPARE(std::string(a.account_name), std::string("\x8E\x52\x93\x63"));
    PreferencesSheet again(engine_->settings, 0, window_.get());
    QCOMPARE(again.findChild<QLineEdit*>("account_name")->text(),
             QString::fromUtf8("\xE5\xB1\xB1\xE7\x94\xB0"));
  }

  // No settings file exists at first; closing the preferences with Cancel still writes it and
  // releases both flags.
  void settingsAreSavedAfterOkAndAfterCancel() {
    QString file = QString::fromStdString(engine_->paths.SettingsPath());
    QVERIFY(!QFile::exists(file));
    AnswerNextDialog([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
    window_->OpenPreferences();
    QVERIFY(QFile::exists(file));
    QCOMPARE(engine_->working.load(), 0);
    QCOMPARE(engine_->config_open.load(), 0);
  }

  // Three answers: the right password gives 1, a wrong one gives 2, and cancelling gives 0.
  void startupPasswordHasThreeAnswers() {
    GlobalSettings& g = engine_->settings.global;
    SetText(g.startup_password, "open");
    struct Case {
      const char* typed;
      bool ok;
      int result;
    } cases[] = {{"open", true, 1}, {"shut", true, 2}, {"open", false, 0}};
    for (const Case& c : cases) {
      AnswerNextDialog([&c](QWidget* w) {
        w->findChild<QLineEdit*>("password")->setText(c.typed);
        if (c.ok)
          static_cast<QDialog*>(w)->accept();
        else
          static_cast<QDialog*>(w)->reject();
      });
      QCOMPARE(AskStartupPassword(g, nullptr), c.result);
    }
    SetText(g.startup_password, "");  // an empty password accepts an empty entry
    AnswerNextDialog([](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
    QCOMPARE(AskStartupPassword(g, nullptr), 1);
    // A password stored with question marks where letters had no Shift_JIS
    // form is not opened by any letter in their places.
    SetText(g.startup_password, "p?ssw?rd12");
    AnswerNextDialog([](QWidget* w) {
      w->findChild<QLineEdit*>("password")->setText(QString::fromUtf8("p\xC3\xA4ssw\xC3\xB6rd12"));
      static_cast<QDialog*>(w)->accept();
    });
    QCOMPARE(AskStartupPassword(g, nullptr), 2);
  }

  // Type is used rather than setText because refusal happens per typed character.
  void textFieldsTakeOnlyWhatTheSettingsFileCanHold() {
    Account& a = engine_->settings.accounts[0];
    SetText(a.filter_subject_words, "sale");
    {
      PreferencesSheet sheet(engine_->settings, 0, window_.get());
      sheet.show();
      auto* name = sheet.findChild<QLineEdit*>("account_name");
      // The accented letter is refused as it is typed, with a note beside
      // the field until the next letter that is taken; Japanese is taken.
      Type(name, QString::fromUtf8("Caf\xC3\xA9"));
      QCOMPARE(name->text(), QString("Caf"));
      QWidget* note = ShiftJisNote(name);
      QVERIFY(note != nullptr);
      QVERIFY(note->isVisible());
      QCOMPARE(qobject_cast<QLabel*>(note)->text(), QString(kShiftJisNote));
      // The blank taken after "Caf" hides the note. The Japanese characters and "!" are kept, so
      // the stored name is "Caf" followed by the Shift_JIS form of the rest.
      Type(name, QString::fromUtf8(" \xE6\x97\xA5\xE6\x9C\xAC!"));
      QVERIFY(!note->isVisible());
      sheet.tabs()->setCurrentIndex(3);
      auto* words = sheet.findChild<QPlainTextEdit*>("filter_subject_words");
      QCOMPARE(words->toPlainText(), QString("sale"));
      words->moveCursor(QTextCursor::End);
      // Inserted text with accented letters is refused as a whole, so the words stay "sale".
      words->insertPlainText(QString::fromUtf8(" \xC3\xA9t\xC3\xA9"));
      QCOMPARE(words->toPlainText(), QString("sale"));
      QVERIFY(ShiftJisNote(words)->isVisible());
      words->insertPlainText(" free");
      QVERIFY(!ShiftJisNote(words)->isVisible());
      sheet.accept();
    }
    QCOMPARE(std::string(a.account_name), std::string("Caf \x93\xFA\x96\x7B!"));
    QCOMPARE(std::string(a.filter_subject_words), std::string("sale free"));
  }

  // A box shows "Account(n)" when no user is set and "(user)" when one is. The inner
  // AnswerNextDialog is registered inside the outer one so it catches the sheet that
  // OpenPreferencesOf opens.
  void accountListLabelsAndRightButtonVisit() {
    Settings& s = engine_->settings;
    SetText(s.accounts[1].pop3_user, "alice");
    s.accounts[1].enabled = 1;
    int working_in_preferences = -1;
    AnswerNextDialog([&](QWidget* w) {
      auto* list = qobject_cast<AccountListDialog*>(w);
      QVERIFY(list != nullptr);
      QCOMPARE(list->box(2)->text(), QString("Account(2)"));
      QCOMPARE(list->box(1)->text(), QString("(alice)"));
      list->box(1)->setChecked(false);
      AnswerNextDialog([&](QWidget* sheet) {
        working_in_preferences = engine_->working.load();
        static_cast<QDialog*>(sheet)->reject();
      });
      list->OpenPreferencesOf(1);
      QCOMPARE(window_->current_account(), 1);
      QCOMPARE(engine_->working.load(), 1);  // still held by the list
      list->reject();
    });
    window_->ChooseAccounts();
    QCOMPARE(working_in_preferences, 1);
    // Unchecking the box was stored before the preferences opened, so the sheet saw account 1 as
    // disabled.
    QCOMPARE(s.accounts[1].enabled, uint8_t{0});  // stored before the preferences opened
    QCOMPARE(engine_->working.load(), 0);
    QCOMPARE(engine_->config_open.load(), 0);
  }

  // Sizes sort by number, not text: as text "900" would come before "1200". The first sort is
  // descending and puts 1200 first; a second sort on the same column reverses it.
  void historySortsBySizeAndByOrderOfRecording() {
    const char* sizes[] = {"900(3)", "1200(3)", "50(3)"};
    for (int i = 0; i < 3; ++i) {
      HistoryRow row;
      row.icon = i;
      row.sort_key = i;
      row.size = sizes[i];
      // Row i gets hour 12 - i, so s0 has the latest date text but the lowest sort_key.
      row.date = "12/10/26 1" + std::to_string(2 - i) + ":00";
      row.subject = "s" + std::to_string(i);
      window_->AddHistoryRow(row);
    }
    QTableWidget* list = window_->history();
    window_->SortHistory(0);
    QCOMPARE(list->item(0, 0)->text(), QString("1200(3)"));
    window_->SortHistory(0);
    QCOMPARE(list->item(0, 0)->text(), QString("50(3)"));
    // Sorting column 2 uses sort_key, descending, so s2 comes first although its date text is the
    // earliest.
    window_->SortHistory(2);  // descending by recording, whatever the text says
    QCOMPARE(list->item(0, 3)->text(), QString("s2"));
    window_->SortHistory(2);
    QCOMPARE(list->item(0, 3)->text(), QString("s0"));
    HistoryRow japanese;
    // A Shift_JIS subject is shown converted to Unicode.
    japanese.subject = "\x89\xEF\x8B\x63";
    window_->AddHistoryRow(japanese);
    QCOMPARE(list->item(3, 3)->text(), QString::fromUtf8("\xE4\xBC\x9A\xE8\xAD\xB0"));
    // Encoded words the history keeps are shown decoded, in the list and in
    // the tray's tooltip.
    HistoryRow emoji;
    emoji.icon = kResultForwarded;
    emoji.subject = "=?UTF-8?B?8J+YgA==?= smile";
    emoji.from = "=?iso-8859-1?Q?Andr=E9?= <a@x>";
    window_->AddHistoryRow(emoji);
    QCOMPARE(list->item(4, 3)->text(), QString::fromUtf8("\xF0\x9F\x98\x80 smile"));
    QCOMPARE(list->item(4, 4)->text(), QString::fromUtf8("Andr\xC3\xA9 <a@x>"));
    // The tooltip ends with the last forwarded subject and sender only while `started` is set.
    engine_->started = 1;
    QVERIFY(window_->TrayToolTip().endsWith(
        QString::fromUtf8("\nLast: \xF0\x9F\x98\x80 smile (Andr\xC3\xA9 <a@x>)")));
    engine_->started = 0;
    // A column saved with width 0 is stored as 100.
    list->setColumnWidth(1, 0);
    window_->SaveColumnWidths();
    QCOMPARE(engine_->settings.global.history_column_widths[1], int16_t{100});
  }

  void historyViewerShowsTheWholeFileFilteredAndSorted() {
    // The file holds three valid entries and one garbage line, and only the three become rows.
    QString path = WriteSampleHistory();
    HistoryViewer viewer(path, window_.get());
    QTableWidget* table = viewer.table();
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(table->item(1, 3)->text(), QString::fromUtf8("\xF0\x9F\x98\x80 party"));
    QVERIFY(!table->item(0, 0)->icon().isNull());
    // Compares the first five letters of each shown subject, enough to tell the rows apart.
    auto visible = [table] {
      QStringList subjects;
      for (int r = 0; r < table->rowCount(); ++r)
        if (!table->isRowHidden(r)) subjects << table->item(r, 3)->text().left(5);
      return subjects;
    };
    viewer.account()->setCurrentIndex(viewer.account()->findText("Work"));
    // Account "Work" keeps its two rows; the filter text then matches "Lunch" regardless of case.
    QCOMPARE(visible(), QStringList({"Lunch", "Can't"}));
    viewer.filter()->setText("lunch");
    QCOMPARE(visible(), QStringList({"Lunch"}));
    viewer.account()->setCurrentIndex(0);
    viewer.filter()->clear();
    // Descending by size puts 1200 before 900 and before the "Info" row.
    table->sortItems(0, Qt::DescendingOrder);
    QCOMPARE(table->item(0, 0)->text(), QString("1200(2)"));
  }

  void menusHaveMnemonicsAndQuitStaysAvailable() {
    QStringList menus;
    for (QAction* menu : window_->menuBar()->actions()) menus << menu->text();
    QCOMPARE(menus, QStringList({"&File", "&Options", "&Help"}));
    // F1 opens the contents, from one place only (two would cancel out).
    int f1 = 0;
    for (QAction* menu : window_->menuBar()->actions())
      for (QAction* a : menu->menu()->actions()) f1 += a->shortcut() == QKeySequence::HelpContents;
    QCOMPARE(f1, 1);
    QAction* quit = nullptr;
    for (QAction* a : window_->menuBar()->actions().first()->menu()->actions())
      if (a->text() == "&Quit") quit = a;
    QVERIFY(quit != nullptr);
    QCOMPARE(quit->shortcut(), QKeySequence(QKeySequence::Quit));
    // During a pass the item is there; choosing it only beeps.
    window_->SetQuitEnabled(false);
    QVERIFY(quit->isEnabled());
    engine_->working = 1;
    int beeps = ui_.beeps();
    QVERIFY(!window_->QuitProgram());
    QCOMPARE(ui_.beeps(), beeps + 1);
    engine_->working = 0;
  }

  // A pass that forwarded or failed ends with a notice, each kind unless
  // switched off; "Start at login" writes and removes the autostart entry.
  void noticesAfterAPassAndStartAtLogin() {
    auto action = [this](const char* name) {
      auto* a = window_->findChild<QAction*>(name);
      return a;
    };
    // SetQuitEnabled(false) and then (true) bracket a pass; its notice is made when the pass ends.
    auto pass = [this](int icon, const char* subject) {
      window_->SetQuitEnabled(false);
      HistoryRow row;
      row.icon = icon;
      row.size = icon == kKindError ? "Info" : "100(1)";
      row.subject = subject;
      row.from = "ann@example.com";
      window_->AddHistoryRow(row);
      window_->SetQuitEnabled(true);
    };
    QVERIFY(action("notify_forwarded")->isChecked());
    // A row added before the first pass must not be counted, so the notice reads "one message
    // forwarded", not two.
    HistoryRow before;  // recorded outside a pass: not the next pass's news
    before.icon = kResultForwarded;
    window_->AddHistoryRow(before);
    pass(kResultForwarded, "Lunch?");
    QCOMPARE(window_->last_notice(),
             QString("QuilletPost: one message forwarded\nLunch? (ann@example.com)"));
    pass(kKindError, "Can't connect to the POP server");
    QVERIFY(window_->last_notice().startsWith("QuilletPost: an error\nCan't connect"));
    // A sign-in to renew is what the notice says, and clicking it leads there.
    window_->SetQuitEnabled(false);
    // Marks account 0 as needing a new sign-in during the pass, so the error notice asks for one.
    window_->SignInNeeded(0);
    pass(kKindError, "OAuth sign-in: the provider no longer takes this account's sign-in");
    QVERIFY2(window_->last_notice().startsWith("QuilletPost: sign in again\n"),
             qPrintable(window_->last_notice()));
    // Clicking the notice fails and explains why in the status bar.
    QVERIFY(!window_->NoticeClicked());  // account 0 has no OAuth settings here
    QVERIFY2(window_->StatusText().contains("does not sign in by OAuth"),
             qPrintable(window_->StatusText()));
    // With forwarded notices off, a forwarding pass leaves the previous notice in place.
    action("notify_forwarded")->setChecked(false);
    pass(kResultForwarded, "Dinner?");
    QVERIFY(!window_->last_notice().contains("Dinner"));
    action("notify_forwarded")->setChecked(true);

    // The autostart entry goes under the XDG_CONFIG_HOME that main points at a temporary folder;
    // it quotes this program's path.
    QVERIFY(!AutostartEntryExists());
    action("start_at_login")->setChecked(true);
    QFile entry(AutostartEntryPath());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    QByteArray text = entry.readAll();
    QVERIFY(text.contains("Exec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\""));
    entry.close();
    action("start_at_login")->setChecked(false);
    QVERIFY(!AutostartEntryExists());

    // Errors in the status bar are said for a person.
    window_->ShowStatus("ERROR: OpenRcvSession.", kStatusError);
    QVERIFY(window_->StatusText().contains("Test connection on the Server page"));
    window_->ShowStatus("Waiting... ", kStatusWaiting);
    QCOMPARE(window_->StatusText(), QString("Waiting... "));

    window_->SetPaused(true);
    QVERIFY(window_->paused());
    window_->SetPaused(false);
    QVERIFY(!window_->paused());
  }

  // An address and a password in, a working account out: the servers are
  // found (here: this test's), a wrong password is caught by the sign-in
  // test, and the account forwards.
  void theAssistantTurnsAnAddressAndAPasswordIntoAWorkingAccount() {
    // The mailbox is named by the full address, as the assistant signs in with it.
    DemoPop3Server pop3;
    DemoSmtpServer smtp;
    pop3.AddMailbox("dave@example.org", "pw");
    pop3.Deliver("dave@example.org",
                 {"d1", "From: a@example.com\r\nSubject: hello\r\n\r\nbody\r\n"});
    // The finder takes the place of server discovery and returns this test's loopback servers,
    // with one progress line.
    window_->SetAccountFinder(
        [&](const std::string& address, const std::function<void(const std::string&)>& progress) {
          progress("POP3 127.0.0.1: confirmed");
          Discovery d;
          d.pop3_found = d.smtp_found = true;
          d.pop3 = {"127.0.0.1", pop3.port(), Security::kNone, address, "this test"};
          d.smtp = {"127.0.0.1", smtp.port(), Security::kNone, address, "this test"};
          return d;
        });
    bool driven = false;
    DriveAssistant([&](AccountAssistant* wizard) {
      // Next stays disabled until an address is typed, and the address field has focus.
      QVERIFY(!wizard->button(QWizard::NextButton)->isEnabled());
      QCOMPARE(wizard->focusWidget(), wizard->address());
      wizard->address()->setText("dave@example.org");
      wizard->password()->setText("wrong");
      wizard->next();
      QVERIFY(wizard->found());
      // One progress line was reported, so there is one step.
      QCOMPARE(wizard->steps()->count(), 1);
      wizard->next();
      QVERIFY(!wizard->tested());
      QVERIFY2(wizard->outcome()->text().contains("password was not accepted"),
               qPrintable(wizard->outcome()->text()));
      // Two steps back lead to the address page, so the password can be fixed and the search and
      // sign-in test run again.
      wizard->back();
      wizard->back();
      wizard->password()->setText("pw");
      wizard->next();
      wizard->next();
      QVERIFY2(wizard->tested(), qPrintable(wizard->outcome()->text()));
      wizard->next();
      wizard->forward_to()->setText("phone@example.net");
      driven = true;
      wizard->accept();
    });
    QVERIFY(window_->AddAccount());
    QVERIFY(driven);
    int k = -1;
    // The new account is found by its address, since the assistant picks a free slot itself.
    for (int i = 0; i < kAccountCount; ++i)
      if (std::string(GetText(engine_->settings.accounts[i].mail_address)) == "dave@example.org")
        k = i;
    QVERIFY(k >= 0);
    QCOMPARE(std::string(GetText(engine_->settings.accounts[k].forward_to)),
             std::string("phone@example.net"));
    window_->StartForwarding();
    // Forwarding runs on a worker; the 15 s wait keeps the event loop turning until the relay has
    // the message.
    QTRY_COMPARE_WITH_TIMEOUT(smtp.Messages().size(), size_t{1}, 15000);
    QCOMPARE(smtp.Messages()[0].to.size(), size_t{1});
    QVERIFY(smtp.Messages()[0].to[0].find("phone@example.net") != std::string::npos);
  }

  // The history button's letters stay readable on a dark toolbar: where they
  // are drawn, light and dark pixels both show (a plate under dark letters).
  void theLogIconKeepsItsLettersOnADarkToolbar() {
    // A 32×32 picture on dark gray (0x20) is painted with the icon. Over the 16×14 = 224 pixels
    // where the letters are drawn, more than 40 must be light (gray above 180) and more than 20
    // dark (below 90).
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(QColor(0x20, 0x20, 0x20));
    {
      QPainter painter(&image);
      ToolIcon("tool-log").paint(&painter, image.rect());
    }
    int light = 0, dark = 0;
    for (int y = 5; y < 19; ++y)  // the letters: the upper left of the icon
      for (int x = 2; x < 18; ++x) {
        int gray = qGray(image.pixel(x, y));
        light += gray > 180;
        dark += gray < 90;
      }
    QVERIFY2(light > 40 && dark > 20,
             qPrintable(QString("%1 light, %2 dark").arg(light).arg(dark)));
  }

  // The pass starts after the question is shown, so even a Yes must be refused, with one beep.
  void quitRefusedWhenAPassStartsDuringTheQuestion() {
    engine_->settings.global.confirm_quit = 1;
    int beeps = ui_.beeps();
    QString question;
    AnswerNextDialog([&](QWidget* w) {
      question = MessageText(w);
      engine_->working = 1;  // a pass starts while the user reads
      Press(w, QMessageBox::Yes);
    });
    QVERIFY(!window_->QuitProgram());
    QCOMPARE(question, QString("Do you wish to quit QuilletPost?"));
    QCOMPARE(ui_.beeps(), beeps + 1);
    engine_->working = 0;
  }

  void startForwardingFromTheWindow() {
    DemoPop3Server pop3;
    DemoSmtpServer smtp;
    pop3.AddMailbox("dave", "pw");
    pop3.Deliver("dave", {"d1", "From: a@example.com\r\nSubject: hello\r\n\r\nbody\r\n"});
    Account& a = engine_->settings.accounts[0];
    testing::UseLoopbackServers(a, pop3.port(), smtp.port(), "dave");
    // A real pass: at least three history rows, then working back to 0 and one message at the
    // relay.
    window_->StartForwarding();
    // The window keeps serving events while the worker runs.
    QTRY_VERIFY_WITH_TIMEOUT(window_->history()->rowCount() >= 3, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(engine_->working.load(), 0, 15000);
    QCOMPARE(smtp.Messages().size(), size_t{1});
    QCOMPARE(window_->StatusText(), QString("Waiting... "));
    window_->RefreshSummary();
    // The summary is read after RefreshSummary, so it counts this pass.
    QCOMPARE(window_->SummaryText(), QString("Ready.. : 1 mails forwarded (Connection: 1 times)"));
  }

  // A pass that cannot sign in says which server, why and what to do, in the
  // status bar and in its notice; the history keeps its recorded entry.
  void aFailedPassNamesTheServerAndTheCause() {
    DemoPop3Server pop3;
    DemoSmtpServer smtp;
    pop3.AddMailbox("dave", "pw");
    Account& a = engine_->settings.accounts[0];
    // The wrong password makes the POP3 sign-in fail.
    testing::UseLoopbackServers(a, pop3.port(), smtp.port(), "dave", "wrong");
    window_->StartForwarding();
    QTRY_VERIFY_WITH_TIMEOUT(window_->history()->rowCount() >= 1, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(engine_->working.load(), 0, 15000);
    // The status names protocol, host, port and "(in clear)" for an unencrypted connection before
    // it gives the cause.
    QString where = QString("POP3 127.0.0.1:%1 (in clear): ").arg(pop3.port());
    QVERIFY2(window_->StatusText().startsWith(where + "the user name \"dave\" or its password"),
             qPrintable(window_->StatusText()));
    // The notice comes as the pass ends.
    QTRY_VERIFY2_WITH_TIMEOUT(window_->last_notice().contains(where),
                              qPrintable(window_->last_notice()), 15000);
    bool recorded = false;
    // The recorded history entry keeps the short text, unlike the status bar.
    for (int r = 0; r < window_->history()->rowCount(); ++r)
      recorded |= window_->history()->item(r, 3)->text() == "Can't connect to the POP server";
    QVERIFY(recorded);
  }

  // "Sign in..." opens the provider's page through the desktop's URL handler
  // (here a stand-in that approves), keeps the sign-in, and the account then
  // forwards from a real Dovecot through a real Postfix, both taking the
  // token. Needs the real servers (the SignInOnX11 test starts them).
  void signInThroughTheBrowserAndForward() {
    // Each KEY=VALUE line, split at its first '=', becomes an entry; with no file or no such lines
    // the test is skipped.
    std::map<std::string, std::string> env;
    if (const char* path = std::getenv("QUILLET_SERVERS_ENV")) {
      std::ifstream in(path);
      for (std::string line; std::getline(in, line);)
        if (line.find('=') != std::string::npos)
          env[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    if (env.empty()) QSKIP("needs the real servers (run as SignInOnX11)");
    BrowserStandIn browser;
    // "http" addresses now go to the browser object's open slot; Unset restores the default on
    // every way out of this test.
    QDesktopServices::setUrlHandler("http", &browser, "open");
    struct Unset {
      ~Unset() { QDesktopServices::unsetUrlHandler("http"); }
    } unset;
    Account& a = engine_->settings.accounts[0];
    // The ports come from the servers' file; the password is empty because the token replaces it.
    testing::UseLoopbackServers(a, static_cast<uint16_t>(std::stoi(env["QUILLET_POP3S_PORT"])),
                                static_cast<uint16_t>(std::stoi(env["QUILLET_SUBMISSION_PORT"])),
                                "alice", "");
    SetText(a.forward_to, "inbox@example.net");
    a.delete_after_forward = 1;
    Connection& c = engine_->settings.connections[0];
    c.pop3_security = Security::kTls;
    c.smtp_security = Security::kStartTls;
    c.tls_ca_file = env["QUILLET_CA_FILE"];
    c.oauth_issuer = env["QUILLET_OAUTH_URL"];
    c.oauth_client_id = "quillet-test";
    // A message waiting in alice's mailbox, put there as a delivery agent would.
    std::string subject;
    // Creates alice's maildir folders and a message file. Each is given the owner and group of the
    // maildir root, and the call reports whether every chown succeeded.
    auto deliver = [&](const std::string& what) {
      subject = what;
      std::string box = env["QUILLET_MAILDIR"] + "/alice";
      QFileInfo owner(QString::fromStdString(env["QUILLET_MAILDIR"]));
      bool owned = true;
      for (const char* sub : {"", "/new", "/cur", "/tmp"}) {
        QDir().mkpath(QString::fromStdString(box + sub));
        owned &= chown((box + sub).c_str(), owner.ownerId(), owner.groupId()) == 0;
      }
      // The process id in the name keeps files from different runs apart.
      std::string file = box + "/new/" + what + "." + std::to_string(getpid());
      std::ofstream(file, std::ios::binary)
          << "From: ann@example.com\r\nSubject: " << what << "\r\n\r\nHello.\r\n";
      owned &= chown(file.c_str(), owner.ownerId(), owner.groupId()) == 0;
      return owned;
    };
    QVERIFY(deliver("signed-in-from-the-desktop"));
    {
      PreferencesSheet sheet(engine_->settings, 0, window_.get());
      sheet.SetDataDirectory(engine_->paths.DataDirectory());
      // With the issuer set above, the sheet selects provider entry 3.
      QCOMPARE(sheet.findChild<QComboBox*>("oauth_provider")->currentIndex(), 3);
      QString answer;
      bool ok = false;
      sheet.SetSignInAnswer([&](const QString& text, bool signed_in) {
        answer = text;
        ok = signed_in;
      });
      // The click returns only after the sign-in answer, so `ok` is checked at once.
      sheet.findChild<QPushButton*>("sign_in")->click();
      QVERIFY2(ok, qPrintable(answer));
      QVERIFY2(browser.opened.startsWith(QString::fromStdString(env["QUILLET_OAUTH_URL"]) +
                                         "/authorize?response_type=code"),
               qPrintable(browser.opened));
      sheet.accept();
    }
    window_->StartForwarding();
    // Done when a file in the relay's new folder contains the current subject.
    auto relayed = [&] {
      QDir box(QString::fromStdString(env["QUILLET_RELAY_MAILDIR"] + "/new"));
      for (const QString& name : box.entryList(QDir::Files)) {
        QFile f(box.filePath(name));
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(subject.c_str())) return true;
      }
      return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(relayed(), 30000);
    // The pass has ended for the engine too: the settings may be edited.
    QTRY_VERIFY_WITH_TIMEOUT(facade_->WaitIdle(std::chrono::milliseconds(0)), 15000);

    // The assistant, for a provider found to sign in by OAuth only: the
    // client ID, the sign-in, the check with it, and then the account forwards.
    a.enabled = 0;
    window_->SetAccountFinder(
        [&](const std::string& address, const std::function<void(const std::string&)>&) {
          Discovery d;
          d.pop3_found = d.smtp_found = true;
          d.pop3 = {"127.0.0.1", static_cast<uint16_t>(std::stoi(env["QUILLET_POP3S_PORT"])),
                    Security::kTls, "alice", "this test"};
          d.smtp = {"127.0.0.1", static_cast<uint16_t>(std::stoi(env["QUILLET_SUBMISSION_PORT"])),
                    Security::kStartTls, "alice", "this test"};
          d.needs = "oauth";
          d.oauth = env["QUILLET_OAUTH_URL"];
          (void)address;
          return d;
        });
    // The slot the assistant will fill. It is above 0 because account 0 is in use, and its CA file
    // is set beforehand for the TLS connections.
    int k = AccountAssistant::FreeAccount(engine_->settings);
    QVERIFY(k > 0);
    engine_->settings.connections[k].tls_ca_file = env["QUILLET_CA_FILE"];
    bool driven = false;
    DriveAssistant([&](AccountAssistant* wizard) {
      wizard->address()->setText("alice@example.org");
      wizard->password()->setText("not used");
      wizard->next();
      QVERIFY(wizard->found());
      wizard->next();
      QVERIFY(wizard->sign_in_box()->isVisible());
      QVERIFY(!wizard->tested());
      wizard->client_id()->setText("quillet-test");
      wizard->findChild<QPushButton*>("assistant_sign_in_button")->click();
      QVERIFY2(wizard->tested(), qPrintable(wizard->outcome()->text()));
      wizard->next();
      wizard->forward_to()->setText("inbox@example.net");
      driven = true;
      wizard->accept();
    });
    QVERIFY(window_->AddAccount());
    QVERIFY(driven);
    QCOMPARE(engine_->settings.connections[k].oauth_issuer, env["QUILLET_OAUTH_URL"]);
    // An OAuth account keeps no password.
    QCOMPARE(std::string(GetText(engine_->settings.accounts[k].pop3_password)), std::string());
    // The mailbox is shared with other tests: what this account forwards goes.
    engine_->settings.accounts[k].delete_after_forward = 1;
    QVERIFY(deliver("signed-in-by-the-assistant"));
    window_->StartForwarding();
    QTRY_VERIFY_WITH_TIMEOUT(relayed(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(engine_->working.load(), 0, 15000);
  }

  // Pictures for a person to look at: QUILLET_SCREENSHOTS names the folder.
  void screenshots() {
    // Without the variable the test is skipped, so a normal run writes no pictures.
    QString dir = qEnvironmentVariable("QUILLET_SCREENSHOTS");
    if (dir.isEmpty()) QSKIP("set QUILLET_SCREENSHOTS to a folder to take them");
    QDir().mkpath(dir);
    // What the screen shows, window frames included when there is a real X
    // server; the window alone offscreen.
    auto shot = [&](QWidget* w, const QString& name) {
      QVERIFY(QTest::qWaitForWindowExposed(w));
      QTest::qWait(150);  // the window manager's frame and the first paint
      // On xcb the whole screen is grabbed so frames show; offscreen only the widget can be
      // grabbed.
      QPixmap picture = QGuiApplication::platformName() == "xcb"
                            ? QGuiApplication::primaryScreen()->grabWindow(0)
                            : w->grab();
      QVERIFY(picture.save(dir + "/" + name + ".png"));
    };
    // Eighteen rows, one per code 0 to 17. Codes 3 and 4 are "Info"; the others get 1000 + 37·code
    // bytes, so code 5 shows "1185(12)".
    for (int code = 0; code <= 17; ++code) {
      HistoryRow row;
      row.icon = code;
      row.sort_key = code;
      row.size = code == 3 || code == 4 ? "Info" : std::to_string(1000 + code * 37) + "(12)";
      row.account = "Work";
      row.date = "12/10/26 09:" + std::to_string(10 + code);
      row.subject = "Message with status " + std::to_string(code);
      row.from = "sender@example.com";
      row.to = "me@example.org";
      window_->AddHistoryRow(row);
    }
    window_->ShowStatus("[Work] Receiving... #### ", kStatusReceiving);
    window_->show();
    window_->SortHistory(0);
    shot(window_.get(), "main-window");
    {
      PreferencesSheet sheet(engine_->settings, 0, window_.get());
      sheet.show();
      // Names for the seven tabs, in tab order.
      const char* names[] = {"server", "options",  "filter-1", "filter-2",
                             "mobile", "schedule", "general"};
      for (int i = 0; i < 7; ++i) {
        sheet.tabs()->setCurrentIndex(i);
        shot(&sheet, QString("preferences-%1").arg(names[i]));
      }
      // Returning Rejected leaves the settings unchanged after the picture.
      sheet.OpenSmtpAuthentication([&](QDialog& d) {
        d.show();
        shot(&d, "smtp-authentication");
        return int(QDialog::Rejected);
      });
    }
    // Registered before AskStartupPassword, which blocks until the dialog closes.
    AnswerNextDialog([&](QWidget* w) {
      shot(w, "startup-password");
      static_cast<QDialog*>(w)->reject();
    });
    AskStartupPassword(engine_->settings.global, window_.get());
    AboutDialog about(window_.get());
    about.show();
    shot(&about, "about");
    AboutIconsDialog icons(window_.get());
    icons.show();
    shot(&icons, "about-icons");
    AccountListDialog list(engine_->settings, window_.get());
    list.show();
    shot(&list, "account-list");
    list.hide();
    HistoryViewer viewer(WriteSampleHistory(), window_.get());
    viewer.show();
    shot(&viewer, "history-viewer");
    viewer.hide();
    // The assistant: the address typed, then the servers found.
    AccountAssistant assistant(
        engine_->settings, 1, window_.get(),
        [](const std::string& address, const std::function<void(const std::string&)>& progress) {
          Discovery d;
          for (const char* step : {"the table of well-known providers: no entry",
                                   "https://autoconfig.example.com/mail/config-v1.1.xml: 1 "
                                   "POP3 server(s), 1 relay(s)",
                                   "POP3 mail.example.com:995 (tls): confirmed",
                                   "SMTP mail.example.com:587 (starttls): confirmed"})
            progress(step);
          d.pop3_found = d.smtp_found = true;
          d.pop3 = {"mail.example.com", 995, Security::kTls, address,
                    "the domain's autoconfig document"};
          d.smtp = {"mail.example.com", 587, Security::kStartTls, address,
                    "the domain's autoconfig document"};
          return d;
        });
    assistant.show();
    assistant.address()->setText("jane@example.com");
    assistant.password()->setText("secret");
    shot(&assistant, "assistant-address");
    assistant.next();
    // Waits for the progress steps the search queued, so they appear in the picture.
    QTest::qWait(100);  // the steps queued by the search
    shot(&assistant, "assistant-servers");
    assistant.reject();
    // The tray's menu and a notice, as the panel shows them.
    if (QGuiApplication::platformName() != "xcb" || !QSystemTrayIcon::isSystemTrayAvailable())
      return;
    // The window goes to the tray, and a pass is bracketed so its notice shows on the panel.
    window_->HideIntoTray();
    window_->SetQuitEnabled(false);
    HistoryRow row;
    row.icon = kResultForwarded;
    row.size = "2048(3)";
    row.subject = "Lunch on Friday?";
    row.from = "Ann <ann@example.com>";
    window_->AddHistoryRow(row);
    window_->SetQuitEnabled(true);  // the pass ends: its notice shows
    QTest::qWait(500);
    QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(dir + "/notification.png"));
    auto* menu = window_->findChild<QMenu*>("tray_menu");
    QVERIFY(menu != nullptr);
    menu->popup(QGuiApplication::primaryScreen()->geometry().center());
    shot(menu, "tray-menu");
    menu->hide();
    window_->RestoreFromTray();
  }

 private:
  // A history file of three entries and a line that is not one.
  QString WriteSampleHistory() {
    // Fields are separated by ';' and start with "V1". The garbage line must be skipped, so the
    // viewer shows three rows.
    QString path = QString::fromStdString(engine_->paths.HistoryPath());
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    file.write(
        "V1;0;900(1);12/01/26 10:00;Lunch;ann@x;me@y; <a@x>;Work;\n"
        "V1;7;1200(2);12/02/26 11:00;=?UTF-8?B?8J+YgA==?= party;bob@x;me@y; <b@x>;Home;\n"
        "garbage line\n"
        "V1;4;Info;12/03/26 12:00;Can't connect to the POP server;(Quillet System); ; ;Work;\n");
    return path;
  }

  std::unique_ptr<MainWindow> window_;
};

}  // namespace quillet

// Picks the X server from the test run's file when one is named, otherwise runs offscreen. Config,
// autostart and runtime folders point at a temporary directory that is removed when main returns.
int main(int argc, char** argv) {
  // On the test run's X server when it names one, else offscreen.
  if (const char* path = std::getenv("QUILLET_X11_ENV")) {
    std::ifstream in(path);
    std::string line;
    // rfind with position 0 tests for the prefix; substr(8) drops the eight characters of
    // "DISPLAY=".
    while (std::getline(in, line))
      if (line.rfind("DISPLAY=", 0) == 0)
        qputenv("DISPLAY", QByteArray::fromStdString(line.substr(8)));
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
  // A platform already set in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The window's own choices and the autostart entry go to a folder of the
  // test's, never the user's.
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  // Nor the user's keyring: without a session bus none answers.
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  // With no session bus address, no keyring service can answer.
  qputenv("XDG_RUNTIME_DIR", config.path().toUtf8());
  // The QApplication must exist before the test object and its widgets.
  QApplication app(argc, argv);
  quillet::DesktopTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "desktop_test.moc"
