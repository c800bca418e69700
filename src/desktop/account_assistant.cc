/*
 * A four-page wizard that sets up one mail account from an address and a password. The first page
 * gates on a plausible address and a non-empty password. The find page runs server discovery each
 * time it is entered, and the test page signs in to both found servers (for an OAuth-only
 * provider, after a browser sign-in). The last page asks where mail is forwarded. Each page is a
 * GatedPage whose Next follows a predicate over the wizard's state. Fill writes account k_ into a
 * settings copy for each test, and into the real settings only in accept.
 */
#include "account_assistant.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "desktop_ui.h"
#include "icons.h"
#include "sign_in_dialog.h"

namespace quillet {
namespace {

// A page whose Next waits for `ready`.
class GatedPage : public QWizardPage {
 public:
  // Qt asks isComplete again only after completeChanged, so every change to what `ready` reads
  // must be followed by Changed.
  explicit GatedPage(std::function<bool()> ready) : ready_(std::move(ready)) {}
  bool isComplete() const override { return ready_(); }
  void Changed() { emit completeChanged(); }

 private:
  std::function<bool()> ready_;
};

// Two lines per server: the protocol, host, port and security label, then an indented line naming
// where the candidate came from.
QString Describe(const char* what, const ServerCandidate& c) {
  return QString("%1: %2, port %3, %4\n    from %5")
      .arg(what, QString::fromStdString(c.host))
      .arg(c.port)
      .arg(SecurityLabel(c.security))
      .arg(QString::fromStdString(c.source));
}

}  // namespace

// The first slot with neither a POP3 nor an SMTP server set, or -1 when all kAccountCount slots
// are taken; a field counts as empty when its first character is zero.
int AccountAssistant::FreeAccount(const Settings& settings) {
  for (int k = 0; k < kAccountCount; ++k)
    if (settings.accounts[k].pop3_server[0] == '\0' && settings.accounts[k].smtp_server[0] == '\0')
      return k;
  return -1;
}

AccountAssistant::AccountAssistant(Settings& settings, int k, QWidget* parent, Finder finder)
    : QWizard(parent), settings_(settings), k_(k), finder_(std::move(finder)) {
  setWindowTitle("Add account");
  setOption(QWizard::NoBackButtonOnStartPage);
  // Without a finder, Discover runs with a system clock that exists only for that one call.
  if (!finder_)
    finder_ = [](const std::string& address,
                 const std::function<void(const std::string&)>& progress) {
      SystemClock clock;
      return Discover(address, clock, progress);
    };
  // Pages get ids 0 to 3 in the order they are added; the currentIdChanged handlers and the
  // page(1) and page(2) casts rely on that order.
  addPage(AddressPage());
  addPage(FindPage());
  addPage(TestPage());
  addPage(ForwardPage());
  // The keyboard starts in the address.
  address_->setFocus(Qt::OtherFocusReason);
}

QWizardPage* AccountAssistant::AddressPage() {
  auto* page = new GatedPage([this] {
    QString a = address_->text().trimmed();
    // Needs an '@' that is neither first nor last, and only the first '@' is checked: "a@b"
    // passes, while "@b" and "a@" do not.
    return a.indexOf('@') > 0 && a.indexOf('@') < a.size() - 1 && !password_->text().isEmpty();
  });
  page->setTitle("Your mailbox");
  page->setSubTitle(
      "The address whose mail is to be forwarded, and its password. QuilletPost "
      "finds its servers.");
  auto* v = new QVBoxLayout(page);
  v->addWidget(new QLabel("&Mail address"));
  address_ = new QLineEdit;
  address_->setObjectName("assistant_address");
  address_->setPlaceholderText("jane@example.com");
  v->addWidget(address_);
  // The layout's first widget is the address label added just above, so its Alt shortcut moves
  // focus to the field.
  qobject_cast<QLabel*>(v->itemAt(0)->widget())->setBuddy(address_);
  auto* label = new QLabel("&Password");
  v->addWidget(label);
  password_ = new QLineEdit;
  password_->setObjectName("assistant_password");
  password_->setEchoMode(QLineEdit::Password);
  label->setBuddy(password_);
  v->addWidget(password_);
  v->addStretch();
  connect(address_, &QLineEdit::textChanged, page, [page] { page->Changed(); });
  connect(password_, &QLineEdit::textChanged, page, [page] { page->Changed(); });
  return page;
}

QWizardPage* AccountAssistant::FindPage() {
  auto* page = new GatedPage([this] { return found_; });
  page->setTitle("Finding the servers");
  page->setSubTitle("Each server is tried before it is offered; secure connections first.");
  auto* v = new QVBoxLayout(page);
  steps_ = new QListWidget;
  steps_->setObjectName("assistant_steps");
  steps_->setWordWrap(true);
  steps_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  v->addWidget(steps_, 1);
  found_text_ = new QLabel;
  found_text_->setObjectName("assistant_found");
  found_text_->setTextFormat(Qt::PlainText);
  found_text_->setWordWrap(true);
  v->addWidget(found_text_);
  // Runs each time page 1 is entered, including when the user comes back to it from a later page.
  connect(this, &QWizard::currentIdChanged, page, [this](int id) {
    if (id == 1) Find();
  });
  return page;
}

QWizardPage* AccountAssistant::TestPage() {
  auto* page = new GatedPage([this] { return tested_; });
  page->setTitle("Signing in");
  page->setSubTitle(
      "Both servers are asked to take the address and the password; nothing is "
      "forwarded or deleted.");
  auto* v = new QVBoxLayout(page);
  outcome_ = new QLabel;
  outcome_->setObjectName("assistant_outcome");
  outcome_->setTextFormat(Qt::PlainText);  // the servers' own answers
  outcome_->setWordWrap(true);
  outcome_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  v->addWidget(outcome_, 1);
  // For a provider that signs in by OAuth only: the application's ID and the
  // sign-in through the browser.
  sign_in_box_ = new QWidget;
  sign_in_box_->setObjectName("assistant_sign_in");
  auto* row = new QHBoxLayout(sign_in_box_);
  auto* label = new QLabel("&Client ID");
  row->addWidget(label);
  client_id_ = new QLineEdit;
  client_id_->setObjectName("assistant_client_id");
  client_id_->setPlaceholderText("of the application you registered (see Help)");
  label->setBuddy(client_id_);
  row->addWidget(client_id_, 1);
  auto* sign_in = new QPushButton("&Sign in...");
  sign_in->setObjectName("assistant_sign_in_button");
  row->addWidget(sign_in);
  connect(sign_in, &QPushButton::clicked, this, &AccountAssistant::SignIn);
  sign_in_box_->hide();
  v->addWidget(sign_in_box_);
  // Like the find page, the test runs again each time the page is entered.
  connect(this, &QWizard::currentIdChanged, page, [this](int id) {
    if (id == 2) Test();
  });
  return page;
}

QWizardPage* AccountAssistant::ForwardPage() {
  // Finish needs only one '@' somewhere in the text, so several addresses separated by blanks pass
  // as long as one of them has it.
  auto* page = new GatedPage([this] { return forward_to_->text().contains('@'); });
  page->setTitle("Forward to");
  page->setSubTitle("Where the mail goes: one address, or several separated by blanks.");
  auto* v = new QVBoxLayout(page);
  auto* label = new QLabel("&Forward to");
  v->addWidget(label);
  forward_to_ = new QLineEdit;
  forward_to_->setObjectName("assistant_forward_to");
  label->setBuddy(forward_to_);
  v->addWidget(forward_to_);
  v->addStretch();
  connect(forward_to_, &QLineEdit::textChanged, page, [page] { page->Changed(); });
  connect(this, &QWizard::currentIdChanged, page, [this](int id) {
    if (id == 3) forward_to_->setFocus();
  });
  return page;
}

// Clears the last result and closes the gate before the search, so Next stays disabled while it
// runs and if it fails.
void AccountAssistant::Find() {
  found_ = false;
  steps_->clear();
  found_text_->clear();
  static_cast<GatedPage*>(page(1))->Changed();
  std::string address = address_->text().trimmed().toStdString();
  // The finder writes its result into a shared slot off the GUI thread, and the slot is read back
  // once RunOffThread returns.
  auto result = std::make_shared<Discovery>();
  // Progress lines reach the list through the GUI thread's event queue; a line that arrives after
  // the list has been destroyed finds the QPointer null and is dropped.
  QPointer<QListWidget> steps = steps_;
  RunOffThread([&] {
    *result = finder_(address, [steps](const std::string& step) {
      QString text = QString::fromStdString(step);
      QMetaObject::invokeMethod(steps, [steps, text] {
        if (steps) {
          steps->addItem(text);
          steps->scrollToBottom();
        }
      });
    });
  });
  discovery_ = *result;
  // Both servers must be found; finding only one leaves the gate closed and shows the not-found
  // text.
  found_ = discovery_.pop3_found && discovery_.smtp_found;
  QString text;
  if (found_) {
    text = Describe("POP3", discovery_.pop3) + "\n" + Describe("SMTP", discovery_.smtp);
    if (!discovery_.note.empty()) text += "\n" + QString::fromStdString(discovery_.note);
  } else {
    text =
        "The servers of this address were not found. Check the address, or set the "
        "servers by hand in the preferences (your provider's help pages name them).";
  }
  found_text_->setText(text);
  static_cast<GatedPage*>(page(1))->Changed();
}

// For an OAuth-only provider no sign-in is tried here; the gate stays closed until SignIn succeeds
// and calls Check.
void AccountAssistant::Test() {
  tested_ = false;
  sign_in_box_->setVisible(NeedsOAuth());
  if (NeedsOAuth()) {
    outcome_->setText(
        "This provider takes no password here, only a sign-in by OAuth 2.0 in your browser. "
        "It needs the client ID of an application you registered with the provider (Help > "
        "Contents, \"Signing in by OAuth 2.0\", says how); enter it and choose Sign in.");
    static_cast<GatedPage*>(page(2))->Changed();
    client_id_->setFocus();
    return;
  }
  Check();
}

// The browser sign-in works on a copy filled from the pages; only accept writes the real settings.
void AccountAssistant::SignIn() {
  auto trial = std::make_shared<Settings>(settings_);
  Fill(*trial);
  outcome_->setText("Waiting for the sign-in in your browser...");
  SignInResult r = SignInThroughBrowser(*trial, k_, data_directory_, this);
  if (!r.ok) {
    outcome_->setText("The sign-in did not succeed: " + QString::fromStdString(r.message));
    return;
  }
  Check();
}

// Each test fills a fresh copy of the settings, so repeated tests do not build on one another; the
// gate opens only when TestServers reports ok.
void AccountAssistant::Check() {
  tested_ = false;
  outcome_->setText("Signing in...");
  static_cast<GatedPage*>(page(2))->Changed();
  auto trial = std::make_shared<Settings>(settings_);
  Fill(*trial);
  ServerTest test = TestServers(*trial, k_, data_directory_);
  QString text = test.text;
  if (!test.ok)
    text += NeedsOAuth() ? "\n\nCheck the client ID and sign in again."
                         : "\n\nGo back to change the address or the password.";
  outcome_->setText(text);
  tested_ = test.ok;
  static_cast<GatedPage*>(page(2))->Changed();
}

// The same typed password goes to both POP3 and SMTP authentication, and the host, port, user and
// security for each protocol come from the discovery.
void AccountAssistant::Fill(Settings& out) const {
  Account& a = out.accounts[k_];
  Connection& c = out.connections[k_];
  // Typed text goes in as the settings keep it (Shift_JIS), cut to its field.
  auto typed = [](const QString& text, size_t size) { return ToSjis(text, size - 1); };
  std::string password = typed(password_->text(), sizeof a.pop3_password);
  a.enabled = 1;
  SetText(a.account_name, typed(address_->text().trimmed(), sizeof a.account_name));
  SetText(a.mail_address, typed(address_->text().trimmed(), sizeof a.mail_address));
  SetText(a.pop3_server, discovery_.pop3.host);
  a.pop3_port = static_cast<int16_t>(discovery_.pop3.port);
  SetText(a.pop3_user, discovery_.pop3.user);
  SetText(a.pop3_password, password);
  c.pop3_security = discovery_.pop3.security;
  SetText(a.smtp_server, discovery_.smtp.host);
  a.smtp_port = static_cast<int16_t>(discovery_.smtp.port);
  a.smtp_port_manual = 1;
  c.smtp_security = discovery_.smtp.security;
  a.smtp_auth = 1;
  SetText(a.smtp_auth_user, discovery_.smtp.user);
  SetText(a.smtp_auth_password, password);
  if (NeedsOAuth()) {
    // The sign-in stands for the password, which is not kept.
    SetText(a.pop3_password, "");
    SetText(a.smtp_auth_password, "");
    // A value starting with "http" is taken as an issuer URL and anything else as a provider name;
    // one of the two fields is set and the other cleared.
    bool issuer = discovery_.oauth.rfind("http", 0) == 0;
    c.oauth_provider = issuer ? "" : discovery_.oauth;
    c.oauth_issuer = issuer ? discovery_.oauth : "";
    c.oauth_client_id = client_id_->text().trimmed().toStdString();
  }
  // simplified() trims the forward-to text and collapses its runs of whitespace to single blanks
  // before conversion.
  if (forward_to_ != nullptr)
    SetText(a.forward_to, typed(forward_to_->text().simplified(), sizeof a.forward_to));
}

// Only Finish writes the real settings; cancelling the wizard leaves them as they were.
void AccountAssistant::accept() {
  Fill(settings_);
  QWizard::accept();
}

}  // namespace quillet
