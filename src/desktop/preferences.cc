/*
 * Builds the tabbed preferences sheet for one account and the global settings, with pages whose
 * controls are bound to fields of a Settings held by reference. Each PreferencePage keeps two
 * lists of closures: Show runs the show list to fill the controls from the fields, and Apply runs
 * the apply list to write them back, but only on a page that was shown. The sheet shows a page the
 * first time its tab is chosen and applies every page on OK; Sign in and Test connection apply
 * their page at once, and the SMTP authentication dialog writes its fields as soon as it is
 * accepted. The closures hold raw field addresses, so the Settings must stay alive as long as the
 * sheet.
 */
#include "preferences.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <memory>
#include <type_traits>

#include "desktop_ui.h"
#include "icons.h"
#include "main_window.h"
#include "quillet/settings_text.h"
#include "sign_in_dialog.h"
#include "text_fields.h"
#include "viewers.h"

namespace quillet {
namespace {

// Used with a rule's bounds: Clamp(75, 0, 60) gives 60 and Clamp(-5, 0, 60) gives 0.
long long Clamp(long long v, long long low, long long high) {
  return v < low ? low : (v > high ? high : v);
}

// Adds a titled frame to parent and hands back, through inner, the vertical layout inside it; what
// is added to inner appears in the frame.
QGroupBox* Group(QBoxLayout* parent, const QString& title, QBoxLayout*& inner) {
  auto* group = new QGroupBox(title);
  inner = new QVBoxLayout(group);
  inner->setSpacing(2);
  parent->addWidget(group);
  return group;
}

// Rows whose controls claim no extra room keep them together at the left,
// next to their labels, however wide the page is.
void CloseRows(QWidget* page) {
  // Every horizontal layout on the page is checked, at any depth; a row that has a stretch factor
  // or an expanding spacer already spreads its controls and is left alone.
  for (QHBoxLayout* row : page->findChildren<QHBoxLayout*>()) {
    bool stretches = false;
    for (int i = 0; i < row->count(); ++i) {
      QLayoutItem* item = row->itemAt(i);
      // addStretch() leaves a stretch factor of 0 but adds an expanding spacer, which is why the
      // spacer's policy is checked too.
      stretches = stretches || row->stretch(i) > 0 ||
                  (item->spacerItem() != nullptr &&
                   item->spacerItem()->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag);
    }
    // A stretch at the end packs the row's controls against the left.
    if (!stretches) row->addStretch();
  }
}

QHBoxLayout* Row(QBoxLayout* parent) {
  auto* row = new QHBoxLayout;
  parent->addLayout(row);
  return row;
}

}  // namespace

PreferencePage::PreferencePage(QString help_file, QWidget* parent)
    : QWidget(parent), help_file_(std::move(help_file)) {}

void PreferencePage::Show() {
  // Marked shown before the closures run; calling Show again refills every control from the
  // fields.
  shown_ = true;
  for (auto& f : show_) f();
}

void PreferencePage::Apply() {
  // A page never shown writes nothing, so controls never filled cannot overwrite their fields with
  // empty values.
  if (!shown_) return;
  for (auto& f : apply_) f();
}

QCheckBox* PreferencePage::MakeCheckBox(QBoxLayout* layout, const QString& label,
                                        const char* name) {
  auto* box = new QCheckBox(label);
  box->setObjectName(name);
  // layout may be null when the caller places the box itself, as in rows and grids.
  if (layout != nullptr) layout->addWidget(box);
  return box;
}

// Binds a line edit to a char array of size bytes holding Shift_JIS text: showing reads up to the
// first NUL or size bytes, and applying converts back with limit passed to ToSjis. The first
// argument is not read.
QLineEdit* PreferencePage::Text(const char*, size_t size, size_t limit, char* field,
                                const char* name, bool hidden) {
  auto* edit = new QLineEdit;
  edit->setObjectName(name);
  // The edit limits characters while the store limits bytes; both take the same limit.
  edit->setMaxLength(static_cast<int>(limit));
  if (hidden) edit->setEchoMode(QLineEdit::Password);
  GuardShiftJis(edit);
  OnShow([edit, field, size] {
    edit->setText(FromSjis(std::string_view(field, strnlen(field, size))));
  });
  OnApply([edit, field, size, limit] { StoreText(field, size, ToSjis(edit->text(), limit)); });
  return edit;
}

QPlainTextEdit* PreferencePage::MultiLineText(size_t size, size_t limit, char* field,
                                              const char* name) {
  auto* edit = new QPlainTextEdit;
  edit->setObjectName(name);
  edit->setMaximumHeight(54);
  // Tab goes on to the next control, as in every other field.
  edit->setTabChangesFocus(true);
  GuardShiftJis(edit);
  OnShow([edit, field, size] {
    SetGuardedText(edit, FromSjis(std::string_view(field, strnlen(field, size))));
  });
  OnApply([edit, field, size, limit] {
    QString text = edit->toPlainText();
    // Line breaks become spaces, so words typed on separate lines stay separate in the one-line
    // field.
    text.replace('\n', ' ');
    // Longer texts are cut to the field's limit.
    StoreText(field, size, ToSjis(text, limit));
  });
  return edit;
}

QLineEdit* PreferencePage::Number(std::function<long long()> show,
                                  std::function<void(long long)> apply, const char* name,
                                  int width) {
  auto* edit = new QLineEdit;
  edit->setObjectName(name);
  edit->setFixedWidth(width);
  // At most nine digits, so toLongLong never overflows; an empty field gives 0 on apply.
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,9}"), edit));
  OnShow([edit, show] { edit->setText(QString::number(show())); });
  OnApply([edit, apply] { apply(edit->text().toLongLong()); });
  return edit;
}

// Looks up the named field in table and its rule, then reads and writes it as an integer. With a
// rule, AppliedValue decides from the old and the typed value what is stored; without one the
// typed value is stored as it is. The name also becomes the edit's object name.
QLineEdit* PreferencePage::Setting(void* record, std::span<const FieldInfo> table, const char* name,
                                   int width) {
  const FieldInfo* field = FindField(table, name);
  const SettingRule* rule = FindRule(name);
  return Number([record, field] { return ReadInteger(record, *field); },
                [record, field, rule](long long v) {
                  int64_t stored =
                      rule != nullptr ? AppliedValue(*rule, ReadInteger(record, *field), v) : v;
                  WriteInteger(record, *field, stored);
                },
                name, width);
}

void PreferencePage::Radios(QRadioButton* zero, QRadioButton* one, int16_t& field) {
  // Any nonzero value checks one; only one's state is read on apply, so neither checked stores 0.
  OnShow([zero, one, &field] { (field != 0 ? one : zero)->setChecked(true); });
  OnApply([one, &field] { field = one->isChecked() ? 1 : 0; });
}

PreferencesSheet::PreferencesSheet(Settings& settings, int account, QWidget* parent)
    : QDialog(parent), settings_(settings), index_(account), account_(settings.accounts[account]) {
  setWindowTitle("Preferences");
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  // pages_ and names are in the same order; each page carries its own help file, so the order can
  // change without touching Help.
  pages_ = {ServerPage(), OptionsPage(),  Filter1Page(), Filter2Page(),
            MobilePage(), SchedulePage(), GeneralPage()};
  const char* names[] = {"Server", "Options",  "Filter-1", "Filter-2",
                         "Mobile", "Schedule", "General"};
  // Group titles inside their frames; the focus shows on every control.
  setStyleSheet(
      "QGroupBox { border: 1px solid palette(mid); border-radius: 4px; margin-top: 2px;"
      " padding: 1.5em 6px 4px 6px; }"
      "QGroupBox::title { subcontrol-origin: padding; subcontrol-position: top left;"
      " left: 7px; top: 4px; font-weight: bold; }");
  for (size_t i = 0; i < pages_.size(); ++i) {
    // Runs on the finished page, before it goes into its scroll area.
    CloseRows(pages_[i]);
    // A page taller than the screen scrolls; the buttons stay in sight.
    auto* scroll = new QScrollArea;
    scroll->setWidget(pages_[i]);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    tabs_->addTab(scroll, names[i]);
  }
  layout->addWidget(tabs_, 1);
  auto* buttons = new QDialogButtonBox(
      QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &PreferencesSheet::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::helpRequested, this, [this] {
    // Help opens the current page's own file under the share directory.
    OpenPage(MainWindow::ShareDirectory() + "/" + page(tabs_->currentIndex())->help_file(), this);
  });
  layout->addWidget(buttons);
  connect(tabs_, &QTabWidget::currentChanged, this, [this] { ShowCurrent(); });
  // The first tab is shown by hand, since currentChanged does not fire for the tab selected at the
  // start.
  ShowCurrent();
  // Sized after every page is built, so their size hints are known.
  FitScreen();
}

void PreferencesSheet::FitScreen() {
  // As large as the pages want, but never larger than the screen leaves room for.
  QSize wanted = sizeHint();
  // Each page's hint plus a fixed 40 by 110, kept as the largest over all pages.
  for (PreferencePage* p : pages_) wanted = wanted.expandedTo(p->sizeHint() + QSize(40, 110));
  QScreen* screen =
      parentWidget() != nullptr ? parentWidget()->screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    // Worked: a screen with 1920x1080 available allows at most 1896x1016.
    QSize room = screen->availableGeometry().size() - QSize(24, 64);
    wanted = wanted.boundedTo(room);
  }
  resize(wanted);
}

void PreferencesSheet::ShowCurrent() {
  PreferencePage* p = page(tabs_->currentIndex());
  if (!p->shown()) p->Show();
  // The keyboard starts in the page's first field.
  for (QWidget* w : p->findChildren<QWidget*>()) {
    if ((qobject_cast<QLineEdit*>(w) != nullptr || qobject_cast<QPlainTextEdit*>(w) != nullptr) &&
        w->isEnabled() && w->focusPolicy() != Qt::NoFocus) {
      w->setFocus(Qt::OtherFocusReason);
      break;
    }
  }
}

void PreferencesSheet::accept() {
  // Applies every page in tab order; Apply itself skips pages never shown.
  for (PreferencePage* p : pages_) p->Apply();
  QDialog::accept();
}

// Only the Server page edits the name; the other pages show it as a label read when the page is
// first shown, from the stored field, not from a name typed on the Server page and not yet
// applied.
QWidget* PreferencesSheet::AccountHeader(PreferencePage* page, bool editable_name) {
  auto* group = new QGroupBox("Account preferences for:");
  auto* row = new QHBoxLayout(group);
  // index_ is shown as it is, counting from 0.
  row->addWidget(new QLabel(QString("Account(%1)").arg(index_)));
  row->addSpacing(16);
  row->addWidget(new QLabel("Name:"));
  if (editable_name) {
    row->addWidget(
        page->Text("", sizeof account_.account_name, 253, account_.account_name, "account_name"),
        1);
  } else {
    auto* name = new QLabel;
    page->OnShow([this, name] { name->setText(FromSjis(GetText(account_.account_name))); });
    row->addWidget(name, 1);
  }
  return group;
}

PreferencePage* PreferencesSheet::ServerPage() {
  auto* page = new PreferencePage("help/help1.html", this);
  Account& a = account_;
  auto* v = new QVBoxLayout(page);
  v->addWidget(AccountHeader(page, true));
  auto* top = Row(v);
  QBoxLayout* box;
  auto* left = new QVBoxLayout;
  top->addLayout(left, 1);
  Group(left, "Main switch", box);
  page->Check(box, "Use this forwarding account", a.enabled, "enabled");
  Group(left, "Timer", box);
  auto* timer = Row(box);
  timer->addWidget(new QLabel("Check every"));
  // Bound through Setting, so the check_interval_minutes rule decides the value stored.
  timer->addWidget(page->Setting(&a, AccountFields(), "check_interval_minutes"));
  timer->addWidget(new QLabel("minutes"));
  timer->addStretch();
  Group(top, "Forward To: ( Insert a space letter to enter multiple addresses.)", box);
  box->addWidget(page->MultiLineText(sizeof a.forward_to, 255, a.forward_to, "forward_to"));
  box->addStretch();

  Group(v, "Mailbox information", box);
  auto* grid = new QGridLayout;
  box->addLayout(grid);
  grid->addWidget(new QLabel("Address"), 0, 0);
  grid->addWidget(page->Text("", sizeof a.mail_address, 63, a.mail_address, "mail_address"), 0, 1,
                  1, 3);
  grid->addWidget(new QLabel("User ID"), 1, 0);
  grid->addWidget(page->Text("", sizeof a.pop3_user, 63, a.pop3_user, "pop3_user"), 1, 1);
  grid->addWidget(new QLabel("Password"), 1, 2);
  QLineEdit* password =
      page->Text("", sizeof a.pop3_password, 63, a.pop3_password, "pop3_password", true);
  grid->addWidget(password, 1, 3);
  // A password in the keyring is not shown; one typed here replaces it.
  page->OnShow([this, password] {
    password->setPlaceholderText(settings_.connections[static_cast<size_t>(index_)].password_keyring
                                     ? "kept in the keyring"
                                     : QString());
  });
  grid->addWidget(new QLabel("POP server"), 2, 0);
  grid->addWidget(page->Text("", sizeof a.pop3_server, 255, a.pop3_server, "pop3_server"), 2, 1);
  auto* pop_port = new QHBoxLayout;
  pop_port->addWidget(new QLabel("Port"));
  QLineEdit* pop3_port = page->Setting(&a, AccountFields(), "pop3_port");
  pop_port->addWidget(pop3_port);
  auto* pop3_usual = new QLabel("(110)");
  pop_port->addWidget(pop3_usual);
  pop_port->addStretch();
  grid->addLayout(pop_port, 2, 2, 1, 2);
  grid->addWidget(page->Check(nullptr, "Use APOP Authentication", a.use_apop, "use_apop"), 3, 1);
  grid->addWidget(new QLabel("SMTP server"), 4, 0);
  grid->addWidget(page->Text("", sizeof a.smtp_server, 255, a.smtp_server, "smtp_server"), 4, 1);
  auto* smtp_port = new QHBoxLayout;
  smtp_port->addWidget(new QLabel("Port"));
  QLineEdit* smtp_port_edit = page->Setting(&a, AccountFields(), "smtp_port");
  smtp_port->addWidget(smtp_port_edit);
  auto* smtp_usual = new QLabel("(25)");
  smtp_port->addWidget(smtp_usual);
  smtp_port->addStretch();
  auto* auth = new QPushButton("Auth");
  auth->setObjectName("auth");
  connect(auth, &QPushButton::clicked, this, [this] { OpenSmtpAuthentication(); });
  smtp_port->addWidget(auth);
  grid->addLayout(smtp_port, 4, 2, 1, 2);
  v->addWidget(SecurityGroup(page));
  // Each port sits beside the usual one for the security chosen, and follows
  // a new choice unless the user typed a port of their own.
  auto follow = [page](const char* security, QLineEdit* port, QLabel* usual,
                       std::array<int, 3> ports) {
    auto* combo = page->findChild<QComboBox*>(security);
    // Shared by the three closures of one port: set by typing in the port, reset each time the
    // page is shown.
    auto typed = std::make_shared<bool>(false);
    connect(port, &QLineEdit::textEdited, port, [typed] { *typed = true; });
    auto name = [usual, ports](int index) {
      // The label's index is clamped to 0..2, so an index out of range still names an existing
      // port.
      usual->setText(QString("(%1)").arg(ports[static_cast<size_t>(std::clamp(index, 0, 2))]));
    };
    // activated fires on a user's choice and on the explicit emit below, not on setCurrentIndex,
    // so showing the page never changes the port.
    connect(combo, &QComboBox::activated, port, [typed, port, name, ports](int index) {
      name(index);
      if (!*typed) port->setText(QString::number(ports[static_cast<size_t>(index)]));
    });
    page->OnShow([typed, combo, name] {
      *typed = false;
      name(combo->currentIndex());
    });
    return combo;
  };
  QComboBox* pop3_security = follow("pop3_security", pop3_port, pop3_usual, {110, 110, 995});
  // Worked: choosing "STARTTLS (port 587)" for SMTP shows (587) and, unless a port was typed, puts
  // 587 in the field; "In clear" gives 25.
  QComboBox* smtp_security = follow("smtp_security", smtp_port_edit, smtp_usual, {25, 587, 465});
  // An account not set up yet starts with TLS on both sides.
  page->OnShow([&a, pop3_security, smtp_security] {
    // Any server filled in counts as set up, and then nothing changes.
    if (a.pop3_server[0] != '\0' || a.smtp_server[0] != '\0') return;
    for (QComboBox* combo : {pop3_security, smtp_security})
      if (combo->currentIndex() == 0) {
        combo->setCurrentIndex(2);
        // Emitted by hand so the port follows as for a user's choice.
        emit combo->activated(2);
      }
  });
  auto* test = new QPushButton("&Test connection");
  test->setObjectName("test_connection");
  test->setToolTip("Signs in to both servers with these settings; forwards and deletes nothing.");
  connect(test, &QPushButton::clicked, this, [this, page] { TestConnection(page); });
  auto* test_row = new QHBoxLayout;
  test_row->addStretch();
  test_row->addWidget(test);
  v->addLayout(test_row);
  page->Check(v, "Delete incoming mails just after forwarding", a.delete_after_forward,
              "delete_after_forward");
  auto* kept =
      new QRadioButton("Delete incoming mails forwarded successfully except filtered ones.");
  auto* all = new QRadioButton("Delete all of incoming mails.");
  kept->setObjectName("delete_forwarded_only");
  all->setObjectName("delete_all_mail");
  auto* radios = new QVBoxLayout;
  radios->setContentsMargins(20, 0, 0, 0);
  radios->addWidget(kept);
  radios->addWidget(all);
  v->addLayout(radios);
  // kept stores 0 and all stores 1 in delete_all_mail.
  page->Radios(kept, all, a.delete_all_mail);
  v->addStretch();
  return page;
}

QWidget* PreferencesSheet::SecurityGroup(PreferencePage* page) {
  // The account's Connection record, a separate array indexed like the accounts.
  Connection& c = settings_.connections[static_cast<size_t>(index_)];
  auto* group = new QGroupBox("Secure connection and login");
  auto* grid = new QGridLayout(group);
  // A choice among values of an enum, by its position in `labels`.
  auto choice = [page](auto& field, std::initializer_list<const char*> labels, const char* name) {
    auto* combo = new QComboBox;
    combo->setObjectName(name);
    for (const char* label : labels) combo->addItem(label);
    // The enum value is used as the item index, so the labels must stay in the enum's order.
    page->OnShow([combo, &field] { combo->setCurrentIndex(static_cast<int>(field)); });
    page->OnApply([combo, &field] {
      field = static_cast<std::remove_reference_t<decltype(field)>>(combo->currentIndex());
    });
    return combo;
  };
  // Paths and commands are the system's own text (UTF-8), not the settings'.
  auto text = [page](std::string& field, const char* name) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setMaxLength(static_cast<int>(kConnectionTextLimit));
    page->OnShow([edit, &field] { edit->setText(QString::fromStdString(field)); });
    // Trimmed on apply, so spaces around a path or command are not stored.
    page->OnApply([edit, &field] { field = edit->text().trimmed().toStdString(); });
    return edit;
  };
  grid->addWidget(new QLabel("POP3"), 0, 0);
  grid->addWidget(choice(c.pop3_security, {"In clear", "STLS", "TLS (port 995)"}, "pop3_security"),
                  0, 1);
  grid->addWidget(new QLabel("Login"), 0, 2);
  grid->addWidget(choice(c.pop3_sasl, {"USER/PASS or APOP", "XOAUTH2", "OAUTHBEARER"}, "pop3_sasl"),
                  0, 3);
  grid->addWidget(new QLabel("SMTP"), 1, 0);
  grid->addWidget(choice(c.smtp_security, {"In clear", "STARTTLS (port 587)", "TLS (port 465)"},
                         "smtp_security"),
                  1, 1);
  grid->addWidget(new QLabel("Login"), 1, 2);
  grid->addWidget(
      choice(c.smtp_sasl, {"LOGIN, PLAIN or CRAM-MD5", "XOAUTH2", "OAUTHBEARER"}, "smtp_sasl"), 1,
      3);

  grid->addWidget(new QLabel("CA file"), 2, 0);
  auto* ca_row = new QHBoxLayout;
  QLineEdit* ca = text(c.tls_ca_file, "tls_ca_file");
  ca->setPlaceholderText("the system's authorities");
  ca_row->addWidget(ca, 1);
  auto* browse = new QPushButton("Browse...");
  browse->setObjectName("tls_ca_browse");
  connect(browse, &QPushButton::clicked, this, [this, ca] {
    QString file = QFileDialog::getOpenFileName(this, "CA file", ca->text(),
                                                "Certificates (*.pem *.crt);;All files (*)");
    if (!file.isEmpty()) ca->setText(file);
  });
  ca_row->addWidget(browse);
  grid->addLayout(ca_row, 2, 1, 1, 3);

  grid->addWidget(new QLabel("Pinned SHA-256"), 3, 0);
  auto* pin = new QLineEdit;
  pin->setObjectName("tls_fingerprint");
  pin->setPlaceholderText("fingerprint of the one certificate accepted (optional)");
  // Accepts hex digits, colons and spaces, up to 100 characters; NormalizeFingerprint decides
  // whether the text is a whole fingerprint.
  pin->setValidator(
      new QRegularExpressionValidator(QRegularExpression("[0-9A-Fa-f: ]{0,100}"), pin));
  auto* pin_note = new QLabel("64 hexadecimal digits");
  pin_note->setObjectName("tls_fingerprint_note");
  auto note_pin = [pin, pin_note] {
    QString typed = pin->text().trimmed();
    // The note shows only for text that is not empty and that NormalizeFingerprint turns into an
    // empty string.
    pin_note->setVisible(!typed.isEmpty() && NormalizeFingerprint(typed.toStdString()).empty());
  };
  connect(pin, &QLineEdit::textChanged, pin_note, note_pin);
  page->OnShow([pin, &c, note_pin] {
    pin->setText(QString::fromStdString(c.tls_fingerprint));
    note_pin();
  });
  // An incomplete fingerprint is not taken: the one before stays.
  page->OnApply([pin, &c] {
    QString typed = pin->text().trimmed();
    std::string normal = NormalizeFingerprint(typed.toStdString());
    // Stored only when the text is empty or normalizes to something; any other text leaves the
    // field as it was.
    if (typed.isEmpty() || !normal.empty()) c.tls_fingerprint = normal;
  });
  auto* pin_row = new QHBoxLayout;
  pin_row->addWidget(pin, 1);
  pin_row->addWidget(pin_note);
  grid->addLayout(pin_row, 3, 1, 1, 3);

  grid->addWidget(new QLabel("POP3 password command"), 4, 0);
  QLineEdit* pop3_command = text(c.pop3_password_command, "pop3_password_command");
  pop3_command->setPlaceholderText("prints the password or token; instead of the password");
  grid->addWidget(pop3_command, 4, 1, 1, 3);
  grid->addWidget(new QLabel("SMTP password command"), 5, 0);
  grid->addWidget(text(c.smtp_password_command, "smtp_password_command"), 5, 1, 1, 3);

  // OAuth 2.0: the provider, the application registered with it, and the
  // sign-in itself (the tokens are kept elsewhere, never in the settings).
  grid->addWidget(new QLabel("OAuth sign-in"), 6, 0);
  auto* provider = new QComboBox;
  provider->setObjectName("oauth_provider");
  provider->addItems({"None (passwords)", "Microsoft", "Google", "Own provider (issuer)"});
  grid->addWidget(provider, 6, 1);
  grid->addWidget(new QLabel("Client ID"), 6, 2);
  QLineEdit* client_id = text(c.oauth_client_id, "oauth_client_id");
  client_id->setPlaceholderText("of the application registered (see Help)");
  grid->addWidget(client_id, 6, 3);
  grid->addWidget(new QLabel("Issuer"), 7, 0);
  QLineEdit* issuer = text(c.oauth_issuer, "oauth_issuer");
  issuer->setPlaceholderText("https://... (own provider only)");
  grid->addWidget(issuer, 7, 1);
  grid->addWidget(new QLabel("Client secret"), 7, 2);
  QLineEdit* secret = text(c.oauth_client_secret, "oauth_client_secret");
  secret->setPlaceholderText("if the provider gave one");
  grid->addWidget(secret, 7, 3);
  page->OnShow([provider, &c] {
    // Microsoft and Google are matched by their stored names; any other setup UsesOAuth counts as
    // OAuth shows as own provider.
    int index = c.oauth_provider == "microsoft" ? 1
                : c.oauth_provider == "google"  ? 2
                : UsesOAuth(c)                  ? 3
                                                : 0;
    provider->setCurrentIndex(index);
  });
  // Applied after the text fields: "None" ends the OAuth sign-in.
  page->OnApply([provider, &c] {
    static const char* const kNames[] = {"", "microsoft", "google", ""};
    // Own provider stores an empty name just as None does; the clamp keeps the index inside the
    // four names.
    c.oauth_provider = kNames[std::clamp(provider->currentIndex(), 0, 3)];
    // The text fields' own apply closures were registered earlier, so they run first and these
    // clears win.
    if (provider->currentIndex() == 0) {
      c.oauth_client_id.clear();
      c.oauth_client_secret.clear();
      c.oauth_issuer.clear();
    }
  });
  auto* sign_in = new QPushButton("&Sign in...");
  sign_in->setObjectName("sign_in");
  sign_in->setToolTip("Signs in at the provider's page in your browser and keeps the sign-in.");
  connect(sign_in, &QPushButton::clicked, this, [this, page] { SignIn(page); });
  grid->addWidget(sign_in, 8, 3, Qt::AlignRight);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  return group;
}

void PreferencesSheet::SignIn(PreferencePage* page) {
  // The page is applied first, so the sign-in uses what the page shows.
  page->Apply();
  int k = index_;
  SignInResult r = SignInThroughBrowser(settings_, k, data_directory_, this);
  QString text = QString::fromStdString(r.message);
  // When sign_in_answer_ is set it receives the result instead of a message box.
  if (sign_in_answer_) {
    sign_in_answer_(text, r.ok);
    return;
  }
  if (r.ok)
    TellUser(this, QMessageBox::Information, "Sign in", "Signed in: " + text);
  else
    TellUser(this, QMessageBox::Warning, "Sign in", "The sign-in did not succeed: " + text);
}

void PreferencesSheet::TestConnection(PreferencePage* page) {
  // What the page shows now, not yet kept: a copy of the settings with it.
  page->Apply();
  QProgressDialog waiting("Signing in to the POP3 server and the relay...", QString(), 0, 0, this);
  waiting.setWindowTitle("Test connection");
  waiting.setWindowModality(Qt::WindowModal);
  // With a zero minimum duration and show(), the dialog appears at once instead of after the usual
  // delay.
  waiting.setMinimumDuration(0);
  waiting.show();
  // Returns only when the test is done; the result text is kept in last_test_.
  ServerTest test = TestServers(settings_, index_, data_directory_);
  waiting.close();
  bool ok = test.ok;
  last_test_ = test.text;
  // When test_answer_ is set it receives the text and result instead of a message box.
  if (test_answer_) {
    test_answer_(last_test_, ok);
    return;
  }
  TellUser(this, ok ? QMessageBox::Information : QMessageBox::Warning, "Test connection",
           QString(ok ? "Both servers took these settings." : "Something is not right yet.") +
               "\n\n" + last_test_);
}

// drive, when given, runs the dialog in place of exec and returns its result.
void PreferencesSheet::OpenSmtpAuthentication(const std::function<int(QDialog&)>& drive) {
  Account& a = account_;
  QDialog dialog(this);
  dialog.setWindowTitle("SMTP Authentication Preference");
  auto* layout = new QVBoxLayout(&dialog);
  auto* use = new QCheckBox("Use SMTP &Authentication", &dialog);
  use->setObjectName("smtp_auth");
  use->setChecked(a.smtp_auth != 0);
  layout->addWidget(use);
  auto* grid = new QGridLayout;
  // Filled from the stored Shift_JIS fields; at most 63 characters each.
  auto* user = new QLineEdit(FromSjis(GetText(a.smtp_auth_user)), &dialog);
  user->setObjectName("smtp_auth_user");
  user->setMaxLength(63);
  auto* password = new QLineEdit(FromSjis(GetText(a.smtp_auth_password)), &dialog);
  password->setObjectName("smtp_auth_password");
  password->setMaxLength(63);
  password->setEchoMode(QLineEdit::Password);
  GuardShiftJis(user);
  GuardShiftJis(password);
  auto* user_label = new QLabel("&User Name :");
  user_label->setBuddy(user);
  auto* password_label = new QLabel("&Password :");
  password_label->setBuddy(password);
  grid->addWidget(user_label, 0, 0);
  grid->addWidget(user, 0, 1);
  grid->addWidget(password_label, 1, 0);
  grid->addWidget(password, 1, 1);
  // Room for a whole address and a long password, and for the caption.
  int letter = dialog.fontMetrics().averageCharWidth();
  user->setMinimumWidth(letter * 36);
  password->setMinimumWidth(letter * 36);
  // Wide enough for the title plus 16 average letters.
  dialog.setMinimumWidth(dialog.fontMetrics().horizontalAdvance(dialog.windowTitle()) +
                         letter * 16);
  layout->addLayout(grid);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  int result = drive ? drive(dialog) : dialog.exec();
  // On cancel nothing is written.
  if (result != QDialog::Accepted) return;
  // Written at once: they stay even when the sheet is cancelled.
  a.smtp_auth = use->isChecked() ? 1 : 0;
  SetText(a.smtp_auth_user, ToSjis(user->text(), 63));
  SetText(a.smtp_auth_password, ToSjis(password->text(), 63));
}

PreferencePage* PreferencesSheet::OptionsPage() {
  auto* page = new PreferencePage("help/help2.html", this);
  Account& a = account_;
  auto* v = new QVBoxLayout(page);
  v->addWidget(AccountHeader(page, false));
  auto* size_row = Row(v);
  size_row->addWidget(
      page->Check(nullptr, "Use filter by mail size", a.size_filter, "size_filter"));
  size_row->addWidget(new QLabel("When mail size is larger than"));
  size_row->addWidget(page->Setting(&a, AccountFields(), "size_limit_kb"));
  size_row->addWidget(new QLabel("Kbytes, use following option."));
  size_row->addStretch();
  auto* strip = new QRadioButton("Remove attached files and forward only text messages.");
  auto* skip = new QRadioButton("Don't forward this mail.");
  strip->setObjectName("size_filter_strip");
  skip->setObjectName("size_filter_skip");
  v->addWidget(strip);
  v->addWidget(skip);
  // Two fields shown as two radio buttons in one parent: if both are stored as 1, checking skip
  // unchecks strip, so skip wins.
  page->OnShow([&a, strip, skip] {
    strip->setChecked(a.size_filter_strip != 0);
    skip->setChecked(a.size_filter_skip != 0);
  });
  page->OnApply([&a, strip, skip] {
    // Each field gets 1 when its button is checked and 0 otherwise.
    a.size_filter_strip = strip->isChecked() ? 1 : 0;
    a.size_filter_skip = skip->isChecked() ? 1 : 0;
  });
  v->addWidget(new QLabel("(When using mobile phone option, always strip out attached files)"));
  page->Check(v, "Always forward HTML mails. (If unchecked, change to plain text)", a.forward_html,
              "forward_html");
  QBoxLayout* box;
  Group(v, "Starting up..", box);
  page->Check(box, "When starting, don't forward remaining mails in the mailbox",
              a.skip_existing_at_startup, "skip_existing_at_startup");
  QBoxLayout* advanced;
  Group(v, "Advanced options ( See 'HELP' for details. )", advanced);
  auto* columns = Row(advanced);
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  columns->addLayout(left, 1);
  columns->addLayout(right, 1);
  Group(left, "Avoid the SMTP relay operation error", box);
  page->Check(box, "Add 'Resent-**' headers.  ( Checked by default )", a.add_resent_headers,
              "add_resent_headers");
  page->Check(box, "Put my adrs into 'From' and put original sender adrs into 'Reply-To:'",
              a.from_is_own_address, "from_is_own_address");
  Group(left, "Don't send following headers", box);
  auto* omit = Row(box);
  page->Check(omit, "Date:", a.omit_date, "omit_date");
  page->Check(omit, "Message-Id:", a.omit_message_id, "omit_message_id");
  page->Check(omit, "From: and Reply-To:", a.omit_from_reply_to, "omit_from_reply_to");
  Group(left, "Special header operations", box);
  page->Check(box, "Put destination-adrs(Forward To) into 'To' ", a.destination_in_to,
              "destination_in_to");
  page->Check(box, "Add my domain name to domain-less address", a.add_own_domain, "add_own_domain");
  Group(right, "Others", box);
  page->Check(box, "Set SMTP port manually", a.smtp_port_manual, "smtp_port_manual");
  page->Check(box, "Use reverse order of POP server", a.pop_reverse_order, "pop_reverse_order");
  page->Check(box, "Don't filter SMTP error mails", a.no_filter_smtp_errors,
              "no_filter_smtp_errors");
  QCheckBox* no_uidl =
      page->Check(box, "Don't use UIDL command of POP server", a.no_uidl_option, "no_uidl_option");
  // Registered after the box is bound, so no_uidl follows the box's state on every apply.
  page->OnApply([&a, no_uidl] { a.no_uidl = no_uidl->isChecked() ? 1 : 0; });
  page->Check(box, "Convert and forward all HTML/TEXT parts of HTML mails",
              a.convert_all_html_parts, "convert_all_html_parts");
  page->Check(box, "Use 'Non-blocking mode' ( Checked by default )", a.nonblocking, "nonblocking");
  v->addStretch();
  return page;
}

PreferencePage* PreferencesSheet::Filter1Page() {
  auto* page = new PreferencePage("help/help3.html", this);
  Account& a = account_;
  auto* v = new QVBoxLayout(page);
  v->addWidget(AccountHeader(page, false));
  QBoxLayout* box;
  Group(v, "Choose filtering mode ( This mode will be used for all Filters (-1 && -2) )", box);
  auto* deny =
      new QRadioButton("a)The mails, which include any specified words, will NOT be forwarded.");
  auto* allow =
      new QRadioButton("b)The mails, which include any specified words, WILL be forwarded.");
  deny->setObjectName("filter_mode_deny");
  allow->setObjectName("filter_mode_include");
  box->addWidget(deny);
  box->addWidget(new QLabel("      ( Use this if you want to remove unnecessary mails. )"));
  box->addWidget(allow);
  box->addWidget(new QLabel("      ( Use this if you want to forward only specified mails. )"));
  // deny stores 0 and allow stores 1 in filter_mode_include.
  page->Radios(deny, allow, a.filter_mode_include);
  struct Filter {
    const char* label;
    int16_t* flag;
    char* words;
    const char* name;
  } filters[] = {
      {"Use filter by From: ( Insert a space to enter multiple words.)", &a.filter_from,
       a.filter_from_words, "filter_from"},
      {"Use filter by To: ( Insert a space to enter multiple words.)", &a.filter_to,
       a.filter_to_words, "filter_to"},
      {"Use filter by Cc: ( Insert a space to enter multiple words.)", &a.filter_cc,
       a.filter_cc_words, "filter_cc"},
  };
  for (const Filter& f : filters) {
    // The box is bound first; the closure below can then only turn its flag off, never on.
    QCheckBox* check = page->Check(v, f.label, *f.flag, f.name);
    QPlainTextEdit* edit =
        page->MultiLineText(4098, 4096, f.words, (std::string(f.name) + "_words").c_str());
    v->addWidget(edit);
    // Copied out, since the closure outlives the loop variable f.
    int16_t* flag = f.flag;
    // An empty list switches its filter off.
    page->OnApply([check, edit, flag] {
      if (edit->toPlainText().trimmed().isEmpty()) *flag = 0;
      (void)check;
    });
  }
  v->addStretch();
  return page;
}

PreferencePage* PreferencesSheet::Filter2Page() {
  auto* page = new PreferencePage("help/help4.html", this);
  Account& a = account_;
  auto* v = new QVBoxLayout(page);
  v->addWidget(AccountHeader(page, false));
  auto* note = new QLabel(
      "The filtering process will be done by the mode you chose at the previous \"Filter-1\" page. "
      " Insert a space "
      "to enter multiple words, and if space letters are included in the key word, use \" \" to "
      "enclose it.");
  note->setWordWrap(true);
  v->addWidget(note);
  struct Filter {
    const char* label;
    int16_t* flag;
    char* words;
    const char* name;
    const char* hint;
  } filters[] = {
      {"Use filter by Subject:", &a.filter_subject, a.filter_subject_words, "filter_subject",
       nullptr},
      {"Use filter by X-Mailer:", &a.filter_mailer, a.filter_mailer_words, "filter_mailer",
       nullptr},
      {"Use filter by Date: ( Time Zone )", &a.filter_timezone, a.filter_timezone_words,
       "filter_timezone", "( e.g.  -10:00 Hawai, +08:00 Japan )"},
      {"Use filter by Content-Type: ( Code set )", &a.filter_charset, a.filter_charset_words,
       "filter_charset", "( e.g. US-ASCII  ISO-8859-1  ISO-8859-2  BIG5  HZ-GB-2312 )"},
  };
  for (const Filter& f : filters) {
    page->Check(v, f.label, *f.flag, f.name);
    // name lives for this iteration only; the text helpers set it as the object name at once, and
    // Qt keeps its own copy.
    std::string name = std::string(f.name) + "_words";
    int16_t* flag = f.flag;
    // Subject takes a multi-line edit, the other three a single line; all store into 4098-byte
    // fields.
    if (f.flag == &a.filter_subject) {
      QPlainTextEdit* edit = page->MultiLineText(4098, 4096, f.words, name.c_str());
      v->addWidget(edit);
      page->OnApply([edit, flag] {
        if (edit->toPlainText().trimmed().isEmpty()) *flag = 0;
      });
    } else {
      QLineEdit* edit = page->Text("", 4098, 4096, f.words, name.c_str());
      v->addWidget(edit);
      page->OnApply([edit, flag] {
        if (edit->text().trimmed().isEmpty()) *flag = 0;
      });
    }
    if (f.hint != nullptr) v->addWidget(new QLabel(f.hint));
  }
  QBoxLayout* box;
  Group(v, "SPAM filter ( Available when using 'a)' type filtering mode )", box);
  page->Check(box, "Don't forward mails which have no 'To:' header or no '@' letter in 'To:'.",
              a.require_to_address, "require_to_address");
  Group(v, "Prohibit bouncing mail", box);
  page->Check(box, "Don't forward mail from the destination(Forward To:) address.",
              a.skip_from_destination, "skip_from_destination");
  v->addStretch();
  return page;
}

PreferencePage* PreferencesSheet::MobilePage() {
  auto* page = new PreferencePage("help/help5.html", this);
  Account& a = account_;
  auto* v = new QVBoxLayout(page);
  v->addWidget(AccountHeader(page, false));
  // Values out of range are brought into it as soon as the page shows, and kept.
  page->OnShow([&a] {
    // Written into the fields at show, so the brought-in values stay even after Cancel. Registered
    // before the number fields are bound, so they show the new values; for example with load
    // bounds of 0 and 60, a stored delay of 90 becomes 60.
    a.wrap_bytes = static_cast<int16_t>(ClampToRule(*FindRule("wrap_bytes"), a.wrap_bytes));
    const SettingRule& delay = *FindRule("piece_delay_seconds");
    a.piece_delay_seconds =
        static_cast<int16_t>(Clamp(a.piece_delay_seconds, delay.load_low, delay.load_high));
  });
  QBoxLayout* box;
  Group(v, "Option for mobile phone", box);
  page->Check(box, "Use following options for mobile phone", a.mobile_enabled, "mobile_enabled");
  page->Check(box, "Break apart mails when forwarding to mobile phone", a.divide_enabled,
              "divide_enabled");
  auto* per = Row(box);
  per->addWidget(new QLabel("Break apart per"));
  per->addWidget(page->Setting(&a, AccountFields(), "divide_bytes"));
  per->addWidget(new QLabel("bytes and don't exceed "));
  per->addWidget(page->Setting(&a, AccountFields(), "divide_max_pieces"));
  per->addWidget(new QLabel("mail(s)."));
  per->addStretch();
  page->Check(box, "Add the mail number to the subject. ( e.g. 'nn1)Subject' nn=number )",
              a.number_in_subject, "number_in_subject");
  auto* delay = Row(box);
  delay->addWidget(page->Check(nullptr, "Insert delay when sending each mails (0-60sec)",
                               a.piece_delay_enabled, "piece_delay_enabled"));
  delay->addWidget(page->Setting(&a, AccountFields(), "piece_delay_seconds"));
  delay->addWidget(new QLabel("sec"));
  delay->addStretch();
  page->Check(box, "Send broken apart mails in reverse order", a.pieces_reverse_order,
              "pieces_reverse_order");

  auto* columns = Row(v);
  Group(columns, "'Subject' Info.", box);
  auto* shorten = Row(box);
  shorten->addWidget(
      page->Check(nullptr, "Shorten 'Subject' in ", a.shorten_subject, "shorten_subject"));
  shorten->addWidget(page->Setting(&a, AccountFields(), "subject_max_bytes", 40));
  shorten->addWidget(new QLabel("bytes"));
  shorten->addStretch();
  auto* except_row = Row(box);
  except_row->addWidget(new QLabel("--"));
  auto* except = new QCheckBox("except the 1st broken apart mail");
  except->setObjectName("except_first_piece");
  except_row->addWidget(except);
  except_row->addStretch();
  // The box is the inverse of the field: checked means shorten_first_piece_subject is 0.
  page->OnShow([&a, except] { except->setChecked(a.shorten_first_piece_subject == 0); });
  page->OnApply([&a, except] { a.shorten_first_piece_subject = except->isChecked() ? 0 : 1; });
  page->Check(box, "Add 'Subject' to top of mail body", a.add_subject_to_body,
              "add_subject_to_body");
  Group(columns, "'Sender' Info.", box);
  page->Check(box, "Add 'Sender' to top of mail body", a.add_sender_to_body, "add_sender_to_body");

  page->Check(v, "Use mail body filter by citation prefix", a.citation_filter, "citation_filter");
  auto* prefix = Row(v);
  prefix->addWidget(new QLabel("Citation prefix (insert space for mulitiple letters)"));
  prefix->addWidget(
      page->Text("", sizeof a.citation_prefixes, 1023, a.citation_prefixes, "citation_prefixes"),
      1);
  auto* remove_all = new QRadioButton("Remove all citation line");
  auto* keep_first = new QRadioButton("Remove except the 1st citation line");
  remove_all->setObjectName("citation_remove_all");
  keep_first->setObjectName("citation_keep_first");
  auto* radio_row = Row(v);
  radio_row->addWidget(remove_all);
  radio_row->addWidget(keep_first);
  radio_row->addStretch();
  // remove_all stores 0 and keep_first stores 1 in citation_keep_first.
  page->Radios(remove_all, keep_first, a.citation_keep_first);

  Group(v, "Remove specified letters or lines", box);
  auto* letters = Row(box);
  page->Check(letters, "Space", a.remove_spaces, "remove_spaces");
  page->Check(letters, "Kanji space", a.remove_wide_spaces, "remove_wide_spaces");
  page->Check(letters, "Blank line", a.remove_blank_lines, "remove_blank_lines");
  page->Check(letters, "TAB", a.remove_tabs, "remove_tabs");
  letters->addStretch();
  page->Check(box, "Remove the same letters that continue to exceed 5 letters",
              a.remove_repeated_chars, "remove_repeated_chars");
  auto* original = Row(box);
  original->addWidget(page->Check(nullptr, "Remove", a.cut_after_original, "cut_after_original"));
  original->addWidget(page->Setting(&a, AccountFields(), "cut_after_original_lines", 40));
  original->addWidget(new QLabel("lines under \" -- Original Message --\""));
  original->addStretch();
  auto* keyword = Row(box);
  keyword->addWidget(page->Check(nullptr, "Remove", a.cut_after_keyword, "cut_after_keyword"));
  keyword->addWidget(page->Setting(&a, AccountFields(), "cut_keyword_lines", 40));
  keyword->addWidget(new QLabel("lines under"));
  QLineEdit* words = page->Text("", sizeof a.cut_keyword, 255, a.cut_keyword, "cut_keyword");
  keyword->addWidget(words, 1);
  // Registered after the box, so an empty keyword turns the cut off whatever the box says.
  page->OnApply([&a, words] {
    if (words->text().isEmpty()) a.cut_after_keyword = 0;
  });

  auto* lower = Row(v);
  Group(lower, "Headers / Additional info.", box);
  page->Check(box, "Use minimum headers", a.minimum_headers, "minimum_headers");
  page->Check(box, "Don't add the info of removed files.", a.omit_removed_file_info,
              "omit_removed_file_info");
  Group(lower, "Advanced Options ( Unchecking all boxes recommended )", box);
  page->Check(box, "Allow to send 8bit mails (ISO-8859-*, BIG5, GB2312)", a.allow_8bit,
              "allow_8bit");
  auto* wrap = Row(box);
  wrap->addWidget(page->Check(nullptr, "Insert CR into the body per specified bytes(16-70)",
                              a.wrap_enabled, "wrap_enabled"));
  wrap->addWidget(page->Setting(&a, AccountFields(), "wrap_bytes", 40));
  wrap->addWidget(new QLabel("bytes"));
  wrap->addStretch();
  v->addStretch();
  return page;
}

PreferencePage* PreferencesSheet::SchedulePage() {
  auto* page = new PreferencePage("help/help7.html", this);
  Account& a = account_;
  auto* v = new QVBoxLayout(page);
  v->addWidget(AccountHeader(page, false));
  page->Check(v, "Use scheduler for this account", a.schedule_enabled, "schedule_enabled");
  v->addWidget(new QLabel("Check the time boxes you want to stop forwarding"));
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(2);
  grid->addWidget(new QLabel("AM"), 0, 1, 1, 12, Qt::AlignHCenter);
  grid->addWidget(new QLabel("PM"), 0, 13, 1, 12, Qt::AlignHCenter);
  // Hour labels run 0 to 11, then 12, then 1 to 11 for the afternoon.
  for (int h = 0; h < 24; ++h)
    grid->addWidget(new QLabel(QString::number(h < 12 ? h : (h == 12 ? 12 : h - 12))), 1, h + 1,
                    Qt::AlignHCenter);
  const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  for (int d = 0; d < 7; ++d) {
    grid->addWidget(new QLabel(days[d]), d + 2, 0);
    for (int h = 0; h < 24; ++h) {
      auto* box = new QCheckBox;
      box->setObjectName(QString("stop_%1_%2").arg(d).arg(h));
      grid->addWidget(box, d + 2, h + 1, Qt::AlignHCenter);
      page->OnShow(
          [&a, box, d, h] { box->setChecked((a.schedule_stop_hours[d] >> (23 - h) & 1u) != 0); });
      page->OnApply([&a, box, d, h] {
        uint32_t bit = 1u << (23 - h);
        // Relies on the closures running in the order registered: each day's hour-0 box clears the
        // word before that day's other boxes add their bits. Worked: Monday 0:00 and 13:00 checked
        // give bits 23 and 10, that is 0x800400.
        if (h == 0) a.schedule_stop_hours[d] = 0;  // the word is rebuilt from its boxes
        if (box->isChecked()) a.schedule_stop_hours[d] |= bit;
      });
    }
  }
  v->addLayout(grid);
  page->Check(v,
              "Filter the emails which arrive at the specified time above and don't forward them "
              "even if the "
              "available time comes",
              a.schedule_hold_mail, "schedule_hold_mail");
  v->addStretch();
  return page;
}

PreferencePage* PreferencesSheet::GeneralPage() {
  auto* page = new PreferencePage("help/help6.html", this);
  GlobalSettings& g = settings_.global;
  auto* v = new QVBoxLayout(page);
  v->addWidget(new QLabel("Following options will be used for every account."));
  QBoxLayout* box;
  Group(v, "Starting up / Quitting", box);
  page->Check(box, "Connect to server immediately", g.connect_at_startup, "connect_at_startup");
  page->Check(box, "Put into tasktray immediately", g.tray_at_startup, "tray_at_startup");
  auto* password = Row(box);
  password->addWidget(page->Check(nullptr, "Require password when starting up",
                                  g.startup_password_required, "startup_password_required"));
  QLineEdit* startup_password =
      page->Text("", sizeof g.startup_password, 10, g.startup_password, "startup_password", true);
  // Wide enough for about 18 average letters; the edit takes at most 10 characters, hidden.
  startup_password->setFixedWidth(startup_password->fontMetrics().averageCharWidth() * 18);
  password->addWidget(startup_password);
  password->addWidget(new QLabel("(within 10 letters)"));
  page->Check(box, "Show prompting dialog when quitting.", g.confirm_quit, "confirm_quit");
  auto* quit = Row(box);
  quit->addWidget(page->Check(nullptr, "Delete all incoming mails when quitting",
                              g.delete_all_on_quit, "delete_all_on_quit"));
  auto* prompting = new QRadioButton("After prompting");
  auto* immediately = new QRadioButton("Immediately");
  prompting->setObjectName("delete_after_prompting");
  immediately->setObjectName("delete_on_quit_immediately");
  quit->addWidget(prompting);
  quit->addWidget(immediately);
  // prompting stores 0 and immediately stores 1 in delete_on_quit_immediately.
  page->Radios(prompting, immediately, g.delete_on_quit_immediately);
  Group(v, "History log file ( Click LOG button to view )", box);
  page->Check(box, "If the same mail is found in the history log, don't forward it.",
              g.skip_if_in_history, "skip_if_in_history");
  auto* each = new QRadioButton("Check by each account");
  auto* all = new QRadioButton("Check all records of log file");
  each->setObjectName("history_check_each");
  all->setObjectName("history_check_all");
  auto* which = Row(box);
  which->addWidget(each);
  which->addWidget(all);
  // each stores 0 and all stores 1 in history_check_all.
  page->Radios(each, all, g.history_check_all);
  page->Check(box, "Don't record the filtered mails into the history log.", g.history_skip_filtered,
              "history_skip_filtered");
  auto* halve = Row(box);
  halve->addWidget(page->Check(nullptr, "Discard half of the older history logs automatically",
                               g.history_auto_halve, "history_auto_halve"));
  halve->addWidget(new QLabel("when the history logs gets more than"));
  halve->addWidget(page->Setting(&g, GlobalFields(), "history_halve_threshold"));
  halve->addWidget(new QLabel("logs."));
  // This system dials nothing: the choice is shown only when a settings file
  // brought it along, so it can be switched off.
  auto* dialup = Group(v, "Dial-up Connection", box);
  dialup->setObjectName("dialup_group");
  page->Check(box, "Use default dial-up connection whenever a network is not present",
              g.use_autodial, "use_autodial");
  box->addWidget(
      new QLabel("( Kept for settings shared with other systems: this one dials "
                 "nothing. )"));
  // Shown only while the stored setting is on; once it is switched off and kept, the group stays
  // hidden the next time the sheet opens.
  page->OnShow([dialup, &g] { dialup->setVisible(g.use_autodial != 0); });
  auto* lower = Row(v);
  Group(lower, "Receive buffer", box);
  auto* slider_row = Row(box);
  auto* slider = new QSlider(Qt::Horizontal);
  slider->setObjectName("receive_buffer_level");
  // Levels 1 to 8 in steps of one; setValue pulls a stored level outside that range into it, and
  // apply writes the pulled value back.
  slider->setRange(1, 8);
  slider->setPageStep(1);
  slider_row->addWidget(new QLabel("MIN"));
  slider_row->addWidget(slider);
  slider_row->addWidget(new QLabel("MAX"));
  page->OnShow([&g, slider] { slider->setValue(g.receive_buffer_level); });
  page->OnApply([&g, slider] { g.receive_buffer_level = static_cast<int16_t>(slider->value()); });
  Group(lower, "Advanced Options", box);
  page->Check(box, "Enable logging for debug", g.debug_logging, "debug_logging");
  Group(v, "Send-Receive Timeout / Com Thread Timeout", box);
  auto* timeout = Row(box);
  timeout->addWidget(
      page->Check(nullptr, "Specify send-recv timeout", g.custom_timeout, "custom_timeout"));
  // Bound through Setting, so the timeout_seconds rule decides what is stored.
  timeout->addWidget(page->Setting(&g, GlobalFields(), "timeout_seconds"));
  timeout->addWidget(new QLabel("sec"));
  timeout->addStretch();
  auto* watchdog = Row(box);
  watchdog->addWidget(page->Check(nullptr,
                                  "Reboot communication process if it gets stuck for over ",
                                  g.watchdog_enabled, "watchdog_enabled"));
  // Bound through Setting, so the watchdog_minutes rule decides what is stored.
  watchdog->addWidget(page->Setting(&g, GlobalFields(), "watchdog_minutes"));
  watchdog->addWidget(new QLabel("min"));
  watchdog->addStretch();
  v->addStretch();
  return page;
}

}  // namespace quillet
