/*
 * Builds the program's small dialogs: the account list, the start-up password prompt, and the
 * About and icon-legend boxes. AccountListDialog edits the settings it was given in place. Ticks
 * are copied into each account's enabled flag on OK, and also before a right click opens that
 * account's preferences through the window; Refresh then reloads labels and ticks so changes made
 * there show. AskStartupPassword returns a code rather than the text, so the caller can ask again
 * after a wrong password.
 */
#include "dialogs.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>

#include "icons.h"
#include "main_window.h"
#include "quillet/version.h"
#include "text_fields.h"

namespace quillet {

AccountListDialog::AccountListDialog(Settings& settings, MainWindow* window)
    : QDialog(window), settings_(settings), window_(window) {
  setWindowTitle("Account list");
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox("Choose accounts you would like to use", this);
  auto* column = new QVBoxLayout(group);
  for (int k = 0; k < kAccountCount; ++k) {
    // A placeholder; Refresh, called at the end of the constructor, replaces it with the account's
    // label or index.
    boxes_[k] = new QCheckBox(QString("Account (%1)").arg(k), group);
    boxes_[k]->setContextMenuPolicy(Qt::CustomContextMenu);
    // k is captured by value, so each box's menu opens its own account.
    connect(boxes_[k], &QWidget::customContextMenuRequested, this, [this, k](const QPoint& at) {
      QMenu menu(this);
      QAction* item =
          menu.addAction(QString("Open Preferences : %1")
                             .arg(FromSjis(AccountLabelOrIndex(settings_.accounts[k], k))));
      // exec returns the chosen action, or null when the menu is dismissed, so only picking the
      // item opens the preferences.
      if (menu.exec(boxes_[k]->mapToGlobal(at)) == item) OpenPreferencesOf(k);
    });
    column->addWidget(boxes_[k]);
  }
  layout->addWidget(group);
  layout->addWidget(new QLabel("( Click Right-Button to open preference dialog )", this));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  Refresh();
}

void AccountListDialog::Refresh() {
  for (int k = 0; k < kAccountCount; ++k) {
    boxes_[k]->setText(FromSjis(AccountLabelOrIndex(settings_.accounts[k], k)));
    boxes_[k]->setEnabled(true);
    boxes_[k]->setChecked(settings_.accounts[k].enabled != 0);
  }
}

void AccountListDialog::StoreTicks() {
  for (int k = 0; k < kAccountCount; ++k)
    settings_.accounts[k].enabled = boxes_[k]->isChecked() ? 1 : 0;
}

void AccountListDialog::OpenPreferencesOf(int k) {
  window_->set_current_account(k);
  // Stored first so the preferences see the ticks as they stand now, and the Refresh that follows
  // does not undo them when it reloads the boxes from the settings.
  StoreTicks();
  window_->OpenPreferences();  // inside this dialog's settings edit
  // The preferences may have renamed an account or changed its flag, so labels and ticks are read
  // again.
  Refresh();
}

void AccountListDialog::accept() {
  // Cancel skips this, so the settings keep their flags unless a right click has already stored
  // the ticks.
  StoreTicks();
  QDialog::accept();
}

int AskStartupPassword(const GlobalSettings& global, QWidget* parent) {
  QDialog dialog(parent);
  dialog.setWindowTitle("QuilletPost - Startup");
  dialog.setWindowModality(Qt::ApplicationModal);
  // Application-modal and kept on top, since the caller shows it with no parent before the main
  // window exists.
  dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
  auto* layout = new QVBoxLayout(&dialog);
  auto* group = new QGroupBox("Enter Password", &dialog);
  auto* inner = new QVBoxLayout(group);
  auto* edit = new QLineEdit(group);
  edit->setObjectName("password");
  edit->setEchoMode(QLineEdit::Password);
  edit->setMaxLength(10);
  GuardShiftJis(edit);
  inner->addWidget(edit);
  layout->addWidget(group);
  // As wide as the caption needs; the box as wide as ten letters and some.
  int letter = dialog.fontMetrics().averageCharWidth();
  // For example, with an average letter width of 7 pixels the box is 126 pixels wide.
  edit->setFixedWidth(letter * 18);
  inner->setAlignment(edit, Qt::AlignHCenter);
  // The title's width plus sixteen letters: a 150-pixel title with 7-pixel letters gives a minimum
  // of 262 pixels.
  dialog.setMinimumWidth(dialog.fontMetrics().horizontalAdvance(dialog.windowTitle()) +
                         letter * 16);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  // Cancel or closing the dialog gives 0 before the typed text is looked at.
  if (dialog.exec() != QDialog::Accepted) return 0;
  // Compared exactly: a character the stored password cannot hold is no match
  // for anything in it.
  std::string typed;
  // A failed exact conversion counts as wrong (2), not as cancelled, so the caller shows its
  // message and asks again.
  if (!Utf8ToSjisExactly(edit->text().toStdString(), typed)) return 2;
  return typed == std::string(GetText(global.startup_password)) ? 1 : 2;
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle("About QuilletPost");
  auto* layout = new QVBoxLayout(this);
  auto* banner = new QHBoxLayout;
  auto* picture = new QLabel(this);
  picture->setPixmap(ProgramIcon().pixmap(48, 48));
  banner->addWidget(picture);
  // The label shows this as rich text (bold, entity, line break), with kProductBanner put in place
  // of %1.
  auto* text = new QLabel(
      QString("<b>QuilletPost</b> &mdash; %1<br>"
              "Forwards the mail of up to ten POP3 mailboxes<br>to other addresses, shaped for a "
              "computer or a phone.")
          .arg(kProductBanner),
      this);
  banner->addWidget(text, 1);
  layout->addLayout(banner);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

AboutIconsDialog::AboutIconsDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle("About Icons");
  struct Entry {
    int code;
    const char* legend;
  };
  // Rows appear in this order, not in the order of the codes; each code picks its picture through
  // HistoryIcon.
  static const Entry kLegend[] = {
      {0, "forwarded all contents"},
      {2, "removed attached files"},
      {7, "forwarded to mobile phone"},
      {15, "filtered by mail size"},
      {9, "filtered by From address"},
      {10, "filtered by To address"},
      {11, "filtered by Cc address"},
      {12, "filtered by Subject"},
      {13, "filtered by X-Mailer"},
      {14, "filtered by Date"},
      {8, "filtered by Content-Type"},
      {17, "filtered by scheduler"},
      {1, "not forwarded at all"},
      {4, "error message"},
      {5, "filtered by history log"},
      {3, "other information"},
      {16, "unmatch the specified conditions"},
  };
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  int row = 0;
  // One row per entry: the picture goes in column 0 and the legend in column 1.
  for (const Entry& e : kLegend) {
    auto* icon = new QLabel(this);
    icon->setPixmap(HistoryIcon(e.code).pixmap(16, 16));
    grid->addWidget(icon, row, 0);
    grid->addWidget(new QLabel(e.legend, this), row, 1);
    ++row;
  }
  layout->addLayout(grid);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

}  // namespace quillet
