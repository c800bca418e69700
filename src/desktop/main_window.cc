/*
 * Builds the main window's menus, toolbar, history table, status bar and, where a system tray
 * exists, a tray icon, and turns their commands into engine calls. The engine drives the window
 * back through ShowStatus, ExplainError, AddHistoryRow, SignInNeeded and SetQuitEnabled. Rows and
 * errors collected between SetQuitEnabled(false) and SetQuitEnabled(true) become that pass's
 * notices. Dialogs never change the engine's settings directly: EditSettings opens an edit on the
 * engine and hands out a private copy, the dialog changes the copy, ApplySettings gives it back
 * and EndSettingsEdit closes the edit. Two timers call the engine: a tick every minute and, when
 * the engine asks for it, a start-up tick every three seconds.
 */
#include "main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <algorithm>

#include "account_assistant.h"
#include "desktop_settings.h"
#include "desktop_ui.h"
#include "dialogs.h"
#include "icons.h"
#include "preferences.h"
#include "quillet/keyring.h"
#include "quillet/text.h"
#include "sign_in_dialog.h"
#include "viewers.h"

namespace quillet {
namespace {

// Shown by EditSettings when the engine refuses to open a settings edit.
constexpr char kConfigBusy[] =
    "You cannot change the configuration when the process is working.\nTry again after completing "
    "process.";

// Headings in column order; the index is also the column number given to HistoryCell and the slot
// in history_column_widths.
const char* const kHeadings[kHistoryColumns] = {
    "Size(num of mails)", "Account", "Date", "Subject", "From", "To"};

}  // namespace

MainWindow::MainWindow(Engine& engine) : engine_(engine) {
  setWindowTitle(kProductTitle);
  setWindowIcon(ProgramIcon());
  const GlobalSettings& g = engine_.settings().global;
  // The stored rectangle may belong to a screen that is gone or was larger; OnScreen moves and
  // shrinks it to fit a screen present now.
  setGeometry(OnScreen(QRect(g.window_x, g.window_y, g.window_width, g.window_height)));
  BuildMenus();
  BuildToolbar();
  BuildHistory();
  BuildStatusBar();
  // Without a system tray, tray_ stays null: HideIntoTray minimises instead and ShowNotice shows
  // nothing.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = new QSystemTrayIcon(ProgramIcon(), this);
    auto* menu = new QMenu(this);
    menu->setObjectName("tray_menu");
    menu->addAction("&Check now", this, &MainWindow::StartForwarding);
    // One action toggles both ways; SetPaused renames it to Resume or Pause.
    pause_action_ = menu->addAction("&Pause", this, [this] { SetPaused(!paused_); });
    menu->addAction("&Show window", this, &MainWindow::RestoreFromTray);
    menu->addSeparator();
    menu->addAction("&Quit", this, [this] { QuitProgram(); });
    tray_->setContextMenu(menu);
    // Clicking a notice either starts the sign-in the last pass asked for or brings the window
    // back.
    connect(tray_, &QSystemTrayIcon::messageClicked, this, [this] { NoticeClicked(); });
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
              if (reason == QSystemTrayIcon::DoubleClick) RestoreFromTray();
            });
  }
  // Connected here but idle until StartTimers starts it.
  connect(&pass_timer_, &QTimer::timeout, this, [this] {
    // Settings written meanwhile by another program (an import) are taken
    // before the next pass, and never written over with this copy.
    if (!engine_.working() && !engine_.editing()) engine_.ReloadSettings();
    engine_.Execute(Command::kTick);
  });
  connect(&startup_timer_, &QTimer::timeout, this,
          [this] { engine_.Execute(Command::kStartupTimer); });
  // Records the first geometry, so LastRect has a value even when the window is never moved or
  // resized.
  RecordRect();
  RefreshSummary();
}

MainWindow::~MainWindow() = default;

// Picks the screen whose available area overlaps the stored rectangle most, then fits the
// rectangle inside that area less a margin.
QRect MainWindow::OnScreen(QRect stored) {
  // The screen the window was on, else the one that holds most of it, else
  // the first: settings made on a larger screen must not open it out of reach.
  QScreen* best = nullptr;
  // Starting below zero lets a screen with no overlap (area 0) still be chosen; since only a
  // larger area replaces the choice, the first such screen wins.
  long most = -1;
  for (QScreen* screen : QGuiApplication::screens()) {
    QRect shared = screen->availableGeometry().intersected(stored);
    // Widened to long before multiplying, so the area of a large rectangle does not overflow int.
    long area = shared.isEmpty() ? 0 : static_cast<long>(shared.width()) * shared.height();
    if (area > most) {
      most = area;
      best = screen;
    }
  }
  // No screens at all: the stored rectangle is used as it is.
  if (best == nullptr) return stored;
  QRect room = best->availableGeometry();
  // Room for the frame the window manager adds.
  QRect inner = room.adjusted(8, 32, -8, -8);
  // On a very small screen the margins are dropped rather than leave less than 200 by 150.
  if (inner.width() < 200 || inner.height() < 150) inner = room;
  QRect placed = stored;
  // Size is raised to at least 200 by 150, then cut to the room, which wins when the room is
  // smaller.
  placed.setWidth(std::min(std::max(stored.width(), 200), inner.width()));
  placed.setHeight(std::min(std::max(stored.height(), 150), inner.height()));
  // QRect's right() is the last pixel column, hence the + 1. Worked: one screen with 1024x768
  // available gives inner 8,32 to 1015,759 (1008x728); a stored 100,100 1200x900 becomes 1008x728,
  // and its left is clamped to 8..8 and its top to 32..32, so it opens at 8,32.
  placed.moveLeft(std::clamp(stored.left(), inner.left(), inner.right() - placed.width() + 1));
  placed.moveTop(std::clamp(stored.top(), inner.top(), inner.bottom() - placed.height() + 1));
  return placed;
}

// Resolves the relative path QUILLET_SHARE_FROM_BIN from the executable's directory, so the result
// depends on where the executable lies, not on the working directory.
QString MainWindow::ShareDirectory() {
  return QDir(QCoreApplication::applicationDirPath() + "/" + QUILLET_SHARE_FROM_BIN).absolutePath();
}

void MainWindow::BuildMenus() {
  // Every menu and item has its mnemonic; the common ones a shortcut too.
  QMenu* file = menuBar()->addMenu("&File");
  file->addAction("&Start forwarding", QKeySequence(Qt::Key_F5), this,
                  &MainWindow::StartForwarding);
  file->addSeparator();
  file->addAction("Set &preferences", QKeySequence::Preferences, this,
                  &MainWindow::OpenPreferences);
  file->addAction("&Choose account", this, &MainWindow::ChooseAccounts);
  file->addAction("&Add account...", this, [this] { AddAccount(); });
  file->addSeparator();
  file->addAction("See &history log", QKeySequence(Qt::CTRL | Qt::Key_H), this,
                  &MainWindow::SeeHistoryLog);
  file->addAction("&Retry refused mail", this, &MainWindow::RetryRefused);
  file->addSeparator();
  // Kept so SetQuitEnabled can set its status tip while a pass runs.
  quit_action_ = file->addAction("&Quit", QKeySequence::Quit, this, [this] { QuitProgram(); });
  QMenu* options = menuBar()->addMenu("&Options");
  options->addAction("Put into &tasktray", this, &MainWindow::PutIntoTray);
  options->addSeparator();
  // What the window does on its own, kept in the desktop's own file.
  auto toggle = [this, options](const QString& text, const char* key, bool initial,
                                std::function<void(bool)> changed) {
    QAction* item = options->addAction(text);
    item->setObjectName(key);
    item->setCheckable(true);
    item->setChecked(DesktopPreference(key, initial));
    connect(item, &QAction::toggled, this, [key, changed](bool on) {
      SetDesktopPreference(key, on);
      if (changed) changed(on);
    });
  };
  toggle("&Notify of forwarded mail", "notify_forwarded", true, nullptr);
  toggle("Notify of &errors", "notify_errors", true, nullptr);
  // Start at login begins with whether an autostart entry exists now; toggling it also calls
  // SetAutostart with the new state.
  toggle("Start at &login", "start_at_login", AutostartEntryExists(),
         [](bool on) { SetAutostart(on); });
  options->addSeparator();
  options->addAction("See &readme.html", this, &MainWindow::SeeReadme);
  options->addAction("About &icons", this, &MainWindow::ShowAboutIcons);
  options->addSeparator();
  options->addAction("&About QuilletPost", this, &MainWindow::ShowAbout);
  QMenu* help = menuBar()->addMenu("&Help");
  help->addAction("&Contents", QKeySequence::HelpContents, this, &MainWindow::SeeReadme);
  help->addAction("&About QuilletPost", this, &MainWindow::ShowAbout);
}

// The engine returns how many refused mails it queued again; zero gets its own message.
void MainWindow::RetryRefused() {
  // Mail a relay refused for good waits for this, or for new forwarding settings.
  int count = engine_.RetryRefused();
  AskUser(count == 0 ? std::string("No refused mail is waiting.")
                     : std::to_string(count) +
                           " refused mail(s) will be forwarded again with the next pass.",
          "QuilletPost", MessageIcon::kInformation, MessageButtons::kOk);
}

void MainWindow::BuildToolbar() {
  QToolBar* bar = addToolBar("Tools");
  bar->setMovable(false);
  bar->setIconSize(QSize(16, 16));
  bar->addSeparator();
  bar->addAction(ToolIcon("tool-start"), "Start forwarding", this, &MainWindow::StartForwarding)
      ->setToolTip("Start forwarding.");
  bar->addSeparator();
  auto* preferences = new QToolButton(bar);
  preferences->setIcon(ToolIcon("tool-preferences"));
  preferences->setToolTip("Set preferences.");
  // Clicking the button opens the preferences for the current account; its arrow drops a list of
  // the accounts.
  preferences->setPopupMode(QToolButton::MenuButtonPopup);
  preferences->setMenu(new QMenu(preferences));  // filled when it opens
  connect(preferences, &QToolButton::clicked, this, &MainWindow::OpenPreferences);
  // The menu is rebuilt each time it opens, so names and enabled marks follow the settings at that
  // moment.
  connect(preferences->menu(), &QMenu::aboutToShow, this,
          [this, preferences] { ShowAccountMenu(preferences); });
  bar->addWidget(preferences);
  bar->addAction(ToolIcon("tool-accounts"), "Choose account", this, &MainWindow::ChooseAccounts)
      ->setToolTip("Choose accounts.");
  bar->addSeparator();
  bar->addAction(ToolIcon("tool-log"), "See history log", this, &MainWindow::SeeHistoryLog)
      ->setToolTip("See history log.");
  bar->addSeparator();
  bar->addAction(ToolIcon("tool-tray"), "Put into tasktray", this, &MainWindow::PutIntoTray)
      ->setToolTip("Put into tasktray");
  bar->addSeparator();
}

// Clears and refills the menu with one item per account slot, kAccountCount in all, each marked
// when the account is enabled; choosing one makes it the current account and opens the preferences
// on it.
void MainWindow::ShowAccountMenu(QToolButton* button) {
  QMenu* menu = button->menu();
  menu->clear();
  for (int k = 0; k < kAccountCount; ++k) {
    const Account& a = engine_.settings().accounts[k];
    QString text = " " + FromSjis(AccountLabelOrIndex(a, k));
    QAction* item = menu->addAction(CheckIcon(a.enabled != 0), text);
    connect(item, &QAction::triggered, this, [this, k] {
      current_account_ = k;
      OpenPreferences();
    });
  }
}

void MainWindow::BuildHistory() {
  // Read-only table, whole rows selected, with headings that can be dragged into another order.
  history_ = new QTableWidget(0, kHistoryColumns, this);
  for (int c = 0; c < kHistoryColumns; ++c)
    history_->setHorizontalHeaderItem(c, new QTableWidgetItem(kHeadings[c]));
  history_->setShowGrid(true);
  history_->setSelectionBehavior(QAbstractItemView::SelectRows);
  history_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  history_->verticalHeader()->hide();
  history_->verticalHeader()->setDefaultSectionSize(18);
  history_->setIconSize(QSize(16, 16));
  history_->setWordWrap(false);
  history_->horizontalHeader()->setSectionsMovable(true);
  history_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  history_->horizontalHeader()->setHighlightSections(false);
  history_->horizontalHeader()->setStretchLastSection(false);
  // The sorted column shows its arrow once a heading was clicked.
  history_->horizontalHeader()->setSortIndicatorShown(false);
  for (int c = 0; c < kHistoryColumns; ++c) {
    // A stored width of zero or less counts as none, and 100 is used instead.
    int stored = engine_.settings().global.history_column_widths[c];
    // A heading is never cut by the width it starts with.
    int heading = history_->horizontalHeader()->fontMetrics().horizontalAdvance(kHeadings[c]) + 28;
    // Worked: a heading 90 pixels wide needs 118, so a stored 60 opens at 118 and a stored 150 at
    // 150.
    history_->setColumnWidth(c, std::max(stored > 0 ? stored : 100, heading));
  }
  // Clicking a heading sorts by that column through SortHistory.
  connect(history_->horizontalHeader(), &QHeaderView::sectionClicked, this,
          &MainWindow::SortHistory);
  setCentralWidget(history_);
}

void MainWindow::BuildStatusBar() {
  // Each call adds one stretching field of a 16x16 icon and a text; the first field shows the
  // engine's status, the second its summary.
  auto field = [this](QLabel*& icon, QLabel*& text) {
    auto* box = new QWidget(this);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(2, 0, 2, 0);
    icon = new QLabel(box);
    icon->setFixedSize(16, 16);
    text = new QLabel(box);
    text->setTextFormat(Qt::PlainText);  // it may quote a server
    layout->addWidget(icon);
    layout->addWidget(text, 1);
    statusBar()->addWidget(box, 1);
  };
  field(status_icon_, status_text_);
  field(summary_icon_, summary_text_);
}

// Ticks every 60 s; the start-up timer runs every 3 s only when the engine's WindowCreated says
// so, until KillStartupTimer stops it.
void MainWindow::StartTimers() {
  pass_timer_.start(60000);
  if (engine_.WindowCreated()) startup_timer_.start(3000);
}

// Converts last_rect_ to edges one past the last pixel: a window at 10,20 sized 800x600 gives
// right 810 and bottom 620.
WindowRect MainWindow::LastRect() const {
  return WindowRect{isMaximized(), last_rect_.left(), last_rect_.top(),
                    last_rect_.left() + last_rect_.width(), last_rect_.top() + last_rect_.height()};
}

// A maximised or minimised geometry is not kept, so the settings hold the normal rectangle to come
// back to.
void MainWindow::RecordRect() {
  if (!isMaximized() && !isMinimized()) last_rect_ = geometry();
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  RecordRect();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  RecordRect();
}

QString MainWindow::PlainStatus(const QString& text) {
  // The engine's short error codes, said for a person: what failed and what
  // to do. The history keeps the recorded texts.
  static const std::pair<const char*, const char*> kSentences[] = {
      {"ERROR: OpenRcvSession.",
       "The POP3 server could not be reached or refused the sign-in; the history says which. "
       "Test connection on the Server page says what to do."},
      {"ERROR: OpenSendSession.",
       "The relay (SMTP server) could not be reached; the history says why. Test connection on "
       "the Server page says what to do."},
      {"ERROR: Smtp: HELP/EHLO",
       "The relay refused the greeting, TLS or the sign-in; the history says which. Test "
       "connection on the Server page says what to do."},
      {"ERROR: Smtp: Send DATA",
       "The relay did not take a message; it stays in the mailbox and goes again with the next "
       "pass."},
      {"ERROR: Smtp: the relay refused the mail.",
       "The relay refused a message for good (see the history); File > Retry refused mail sends "
       "it again."},
  };
  // Only an exact match of a whole code is replaced; any other text, including a code with extra
  // words, goes through unchanged.
  for (const auto& [code, sentence] : kSentences)
    if (text == code) return sentence;
  return text;
}

void MainWindow::ShowStatus(const QString& text, int kind) {
  // A kind outside 0..7 leaves the icon as it was.
  if (kind >= 0 && kind < 8) status_icon_->setPixmap(StatusIcon(kind).pixmap(16, 16));
  // An error the engine explained is shown as explained: the server, what
  // went wrong, what to do.
  QString explained = std::exchange(explanation_, {});
  status_text_->setText(kind == kStatusError && !explained.isEmpty() ? explained
                                                                     : PlainStatus(text));
  // The tooltip keeps the engine's own text even when the label shows a sentence for it.
  status_text_->setToolTip(text);
}

void MainWindow::SignInNeeded(int k) {
  // Only the last account asked for is kept; Notify names it and NoticeClicked signs it in.
  sign_in_owed_ = k;
}

bool MainWindow::NoticeClicked() {
  // Reset to -1 before anything else, so a second click on the same notice only restores the
  // window.
  int k = std::exchange(sign_in_owed_, -1);
  if (k < 0) {
    RestoreFromTray();
    return false;
  }
  SignInResult r = SignInThroughBrowser(engine_.settings(), k, engine_.DataDirectory(), this);
  ShowStatus(QString::fromStdString((r.ok ? "Signed in: " : "Not signed in: ") + r.message),
             r.ok ? kStatusWaiting : kStatusError);
  return r.ok;
}

void MainWindow::ExplainError(const QString& text) {
  // Kept twice: explanation_ for the next error status, and the pass list for the error notice.
  explanation_ = text;
  explained_in_pass_.push_back(text);
}

QString MainWindow::StatusText() const {
  return status_text_->text();
}
QString MainWindow::SummaryText() const {
  return summary_text_->text();
}

void MainWindow::AddHistoryRow(const HistoryRow& row) {
  // Appends at the end; each cell is a HistoryCell carrying the row's sort_key, and only the first
  // column gets the result icon.
  int r = history_->rowCount();
  history_->insertRow(r);
  // Subjects and addresses are shown decoded, whatever their charset.
  auto shown = [](const std::string& text) { return QString::fromStdString(DisplayText(text)); };
  QString cells[kHistoryColumns] = {FromSjis(row.size), shown(row.account), FromSjis(row.date),
                                    shown(row.subject), shown(row.from),    shown(row.to)};
  // The tray's tooltip names the last mail forwarded, decoded too.
  if (row.icon == kResultForwarded || row.icon == kResultAttachmentsRemoved ||
      row.icon == kResultMobile) {
    // cells[3] is the subject and cells[4] the sender, in kHeadings order.
    last_mail_ = cells[3] + " (" + cells[4] + ")";
    forwarded_in_pass_.push_back(last_mail_);
    if (in_tray_ && tray_ != nullptr) tray_->setToolTip(TrayToolTip());
  }
  for (int c = 0; c < kHistoryColumns; ++c) {
    auto* item = new HistoryCell(cells[c], c, row.sort_key);
    if (c == 0) item->setIcon(HistoryIcon(row.icon));
    history_->setItem(r, c, item);
  }
  // Errors are collected by subject for the pass's notice.
  if (row.icon == kKindError) errors_in_pass_.push_back(cells[3]);
}

void MainWindow::ClearHistoryRows() {
  history_->setRowCount(0);
}

void MainWindow::RedrawHistory() {
  history_->viewport()->update();
}

void MainWindow::Notify() {
  // One notice per pass, each kind unless switched off.
  std::vector<QString> forwarded = std::exchange(forwarded_in_pass_, {});
  std::vector<QString> errors = std::exchange(errors_in_pass_, {});
  std::vector<QString> explained = std::exchange(explained_in_pass_, {});
  // sign_in_owed_ is not cleared here; it waits for the notice to be clicked.
  if (sign_in_owed_ >= 0) {
    // A sign-in to renew is the news of the pass; the notice leads to it.
    const Account& a = engine_.settings().accounts[static_cast<size_t>(sign_in_owed_)];
    ShowNotice("QuilletPost: sign in again",
               QString("The provider no longer takes the sign-in of %1; nothing was forwarded "
                       "or deleted for it. Click here to sign in again.")
                   .arg(FromSjis(AccountLabelOrIndex(a, sign_in_owed_))),
               true);
    // Dropping the errors drops the error notice, so a pass that needs a sign-in shows that notice
    // and at most a forwarded one.
    errors.clear();
  }
  // When the engine explained an error, the notice shows the first explanation instead of the
  // failed mail's subject.
  if (!errors.empty() && DesktopPreference("notify_errors", true))
    ShowNotice(errors.size() == 1 ? "QuilletPost: an error"
                                  : QString("QuilletPost: %1 errors").arg(errors.size()),
               explained.empty() ? errors.front() + "\nSee the history for what to do."
                                 : explained.front(),
               true);
  // The text names the last mail forwarded: three forwards give "QuilletPost: 3 messages
  // forwarded" with the third one's subject and sender.
  if (!forwarded.empty() && DesktopPreference("notify_forwarded", true))
    ShowNotice(forwarded.size() == 1
                   ? "QuilletPost: one message forwarded"
                   : QString("QuilletPost: %1 messages forwarded").arg(forwarded.size()),
               forwarded.back(), false);
}

void MainWindow::ShowNotice(const QString& title, const QString& text, bool error) {
  // Set even when no tray can show it, so it always holds the last notice.
  last_notice_ = title + "\n" + text;
  // The tray speaks to the desktop's notification service.
  if (tray_ != nullptr && QSystemTrayIcon::supportsMessages()) {
    if (!tray_->isVisible()) tray_->show();
    // The last argument is ten seconds in milliseconds.
    tray_->showMessage(title, text, error ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                       10000);
    if (!in_tray_) tray_->hide();
  }
}

void MainWindow::SetPaused(bool paused) {
  // Paused: no timed pass starts; "Check now" still does.
  paused_ = paused;
  if (paused) {
    pass_timer_.stop();
  } else if (!pass_timer_.isActive()) {
    pass_timer_.start(60000);
  }
  if (pause_action_ != nullptr) pause_action_->setText(paused ? "&Resume" : "&Pause");
  if (tray_ != nullptr) tray_->setToolTip(TrayToolTip());
}

void MainWindow::SetQuitEnabled(bool enabled) {
  // A pass begins (greyed) or ends: its notice counts its own rows only.
  if (enabled) {
    // The end of a pass sends its notices.
    Notify();
  } else {
    // The start of a pass drops anything collected outside a pass, including an explanation no
    // status used.
    forwarded_in_pass_.clear();
    errors_in_pass_.clear();
    explained_in_pass_.clear();
    explanation_.clear();
  }
  // Quit stays where the hand finds it during a pass: choosing it then gives
  // the warning beep and says why, which a greyed item could not.
  quit_action_->setStatusTip(enabled ? QString() : "Forwarding is in progress.");
}

void MainWindow::RefreshSummary() {
  summary_icon_->setPixmap(StatusIcon(engine_.SummaryKind()).pixmap(16, 16));
  summary_text_->setText(FromSjis(engine_.SummaryText()));
  // The history's visible rows are repainted as well.
  history_->viewport()->update();
}

void MainWindow::KillStartupTimer() {
  startup_timer_.stop();
}

void MainWindow::SortHistory(int column) {
  // Each column keeps its own direction and flips it on every click; descending_ starts false, so
  // the first click on a column sorts descending.
  descending_[column] = !descending_[column];
  Qt::SortOrder order = descending_[column] ? Qt::DescendingOrder : Qt::AscendingOrder;
  history_->sortItems(column, order);
  history_->horizontalHeader()->setSortIndicator(column, order);
  history_->horizontalHeader()->setSortIndicatorShown(true);
}

void MainWindow::SaveColumnWidths() {
  std::array<int, kHistoryColumns> widths{};
  // Widths are read by logical column, so a heading dragged elsewhere keeps its own slot.
  for (int c = 0; c < kHistoryColumns; ++c) widths[c] = history_->columnWidth(c);
  engine_.SetColumnWidths(widths);
}

void MainWindow::StartForwarding() {
  engine_.Execute(Command::kStartForwarding);
}

// When an edit is already open, the same copy is returned and opened stays false, so only the
// caller that opened the edit ends it. Otherwise the engine must accept BeginSettingsEdit; when it
// refuses, the user is told and null is returned. The copy starts from the engine's current
// settings.
Settings* MainWindow::EditSettings(bool& opened) {
  opened = false;
  if (edit_ != nullptr) return edit_.get();
  if (!engine_.BeginSettingsEdit()) {
    AskUser(kConfigBusy, "Alert", MessageIcon::kExclamation, MessageButtons::kOk, this);
    return nullptr;
  }
  opened = true;
  edit_ = std::make_unique<Settings>(engine_.settings());
  return edit_.get();
}

int MainWindow::KeepPasswordsInKeyring() {
  bool opened;
  Settings* settings = EditSettings(opened);
  if (settings == nullptr) return 0;
  int moved = MovePasswordsToKeyring(*settings);
  // ApplySettings is called only when at least one password moved.
  if (moved > 0) engine_.ApplySettings(*settings);
  // Only the caller that opened the edit closes it and drops the copy; a joined edit is left to
  // its opener.
  if (opened) {
    engine_.EndSettingsEdit();
    edit_.reset();
  }
  return moved;
}

bool MainWindow::AddAccount() {
  bool opened;
  Settings* settings = EditSettings(opened);
  if (settings == nullptr) return false;
  // A negative index means every account slot is in use.
  int k = AccountAssistant::FreeAccount(*settings);
  bool added = false;
  if (k < 0) {
    AskUser(
        "All ten accounts are in use. Clear the servers of one in the preferences to use it "
        "for another mailbox.",
        "Add account", MessageIcon::kInformation, MessageButtons::kOk, this);
  } else {
    AccountAssistant assistant(*settings, k, this, account_finder_);
    assistant.SetDataDirectory(engine_.DataDirectory());
    // Only an accepted assistant moves passwords and applies the copy.
    added = assistant.exec() == QDialog::Accepted;
    if (added) {
      MovePasswordsToKeyring(*settings);
      engine_.ApplySettings(*settings);
      // The new account becomes current, so the preferences open on it next.
      current_account_ = k;
    }
  }
  if (opened) {
    engine_.EndSettingsEdit();
    edit_.reset();
  }
  RefreshSummary();
  return added;
}

void MainWindow::OpenPreferences() {
  bool opened;
  Settings* settings = EditSettings(opened);
  if (settings == nullptr) return;
  // current_account_ can be set from outside; anything outside 0..kAccountCount-1 falls back to
  // the first account.
  if (current_account_ < 0 || current_account_ >= kAccountCount) current_account_ = 0;
  {
    // The sheet lives in its own scope, so it and its closures into the copy are gone before the
    // copy is applied and reset.
    PreferencesSheet sheet(*settings, current_account_, this);
    sheet.SetDataDirectory(engine_.DataDirectory());
    sheet.exec();
  }
  // Passwords typed go to the keyring when one answers, never to the file.
  MovePasswordsToKeyring(*settings);
  // Written after Cancel too: what the sheet repaired on showing a page stays.
  engine_.ApplySettings(*settings);
  if (opened) {
    engine_.EndSettingsEdit();
    edit_.reset();
  }
  RefreshSummary();
}

void MainWindow::ChooseAccounts() {
  bool opened;
  Settings* settings = EditSettings(opened);
  if (settings == nullptr) return;
  {
    AccountListDialog dialog(*settings, this);
    dialog.exec();
  }
  // Applied whatever the dialog's result.
  engine_.ApplySettings(*settings);
  if (opened) {
    engine_.EndSettingsEdit();
    edit_.reset();
  }
}

void MainWindow::SeeHistoryLog() {
  // A log viewer of the user's, else the program's own.
  QString viewer = QStandardPaths::findExecutable("qltview");
  QString log = QString::fromStdString(engine_.HistoryPath());
  // An outside viewer is used only when it is found on the search path and starts; otherwise a
  // non-modal viewer opens and deletes itself when closed.
  if (!viewer.isEmpty() && QProcess::startDetached(viewer, {log})) return;
  auto* dialog = new HistoryViewer(log, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
}

void MainWindow::SeeReadme() {
  OpenPage(ShareDirectory() + "/readme.html", this);
}

void MainWindow::ShowAboutIcons() {
  AboutIconsDialog dialog(this);
  dialog.exec();
}

void MainWindow::ShowAbout() {
  QApplication::beep();
  AboutDialog dialog(this);
  dialog.exec();
}

QString MainWindow::TrayToolTip() const {
  QString tip = QString(kProductTitle) + "\n";
  // Checked in order: not started, paused, then a count of enabled accounts over every slot.
  if (!engine_.started()) return tip + "Disconnected";
  if (paused_) return tip + "Paused: Check now forwards at once";
  int enabled = 0;
  for (const Account& a : engine_.settings().accounts) enabled += a.enabled != 0;
  tip += "Waiting... " + QString("\n%1 accounts used...").arg(enabled);
  if (!last_mail_.isEmpty()) tip += "\nLast: " + last_mail_;
  return tip;
}

void MainWindow::PutIntoTray() {
  // Asks first only when the engine has not started; any answer but Yes leaves the window as it
  // is.
  if (!engine_.started() &&
      AskUser("QuilletPost is not connected to mail server.\nWould you put it into tasktray?",
              "Confirmation", MessageIcon::kQuestion,
              MessageButtons::kYesNo) != MessageAnswer::kYes)
    return;
  HideIntoTray();
}

void MainWindow::HideIntoTray() {
  if (tray_ != nullptr) {
    tray_->setToolTip(TrayToolTip());
    tray_->show();
    hide();
  } else {
    showMinimized();  // no notification area: minimising is the nearest thing
  }
  // Set in both cases, so ShowNotice leaves the tray icon up and AddHistoryRow updates its
  // tooltip.
  in_tray_ = true;
}

void MainWindow::RestoreFromTray() {
  // Guards against a second restore while the password dialog is open, such as a double click on
  // the tray icon meanwhile.
  if (restoring_) return;
  restoring_ = true;
  if (engine_.settings().global.startup_password_required != 0) {
    for (;;) {
      // 1 means the right password and 0 a cancel; anything else counts as wrong and the question
      // is asked again.
      int result = AskStartupPassword(engine_.settings().global, this);
      if (result == 1) break;
      if (result == 0) {
        restoring_ = false;
        return;
      }
      AskUser("Password is incorrect.", "QuilletPost - Startup", MessageIcon::kExclamation,
              MessageButtons::kOk);
    }
  }
  if (tray_ != nullptr) tray_->hide();
  showNormal();
  raise();
  activateWindow();
  in_tray_ = false;
  restoring_ = false;
}

bool MainWindow::QuitProgram() {
  // The engine may refuse to quit; then nothing changes and the window stays.
  if (!engine_.Execute(Command::kQuit)) return false;
  SaveColumnWidths();
  // Set before close(), so closeEvent accepts without calling QuitProgram a second time.
  quitting_ = true;
  close();
  QApplication::quit();
  return true;
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Each time the window becomes active again the summary is refreshed.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) RefreshSummary();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing the window quits the program; a quit the engine refuses keeps the window open.
  if (quitting_ || QuitProgram()) {
    event->accept();
    return;
  }
  event->ignore();
}

}  // namespace quillet
