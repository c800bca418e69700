#pragma once

#include <QWizard>
#include <functional>
#include <string>

#include "quillet/discovery.h"
#include "quillet/settings.h"

class QLineEdit;
class QListWidget;
class QLabel;

namespace quillet {

// "Add account...": from a mail address and a password to a forwarding
// account. The servers are found (discovery, with its steps shown), the
// connection is tested, the forwarding address asked; Finish fills account
// `k` of `settings` as the preferences would.
class AccountAssistant : public QWizard {
  Q_OBJECT

 public:
  // Finds the servers of an address; the real discovery unless a test gives
  // its own.
  using Finder = std::function<Discovery(const std::string& address,
                                         const std::function<void(const std::string&)>& progress)>;
  AccountAssistant(Settings& settings, int k, QWidget* parent, Finder finder = {});
  void accept() override;

  // The first account without a server, or -1 when all ten are used.
  static int FreeAccount(const Settings& settings);

  // For tests and screenshots: the controls by what they hold.
  QLineEdit* address() const { return address_; }
  QLineEdit* password() const { return password_; }
  QLineEdit* forward_to() const { return forward_to_; }
  QListWidget* steps() const { return steps_; }
  QLabel* outcome() const { return outcome_; }
  QLineEdit* client_id() const { return client_id_; }
  QWidget* sign_in_box() const { return sign_in_box_; }
  // Where an OAuth sign-in is kept (the engine's data directory).
  void SetDataDirectory(std::string directory) { data_directory_ = std::move(directory); }
  // The provider signs in by OAuth only: the sign-in through the browser,
  // then the check with it.
  void SignIn();
  // True once the servers were found (page 2) and signed in to (page 3).
  bool found() const { return found_; }
  bool tested() const { return tested_; }

 private:
  QWizardPage* AddressPage();
  QWizardPage* FindPage();
  QWizardPage* TestPage();
  QWizardPage* ForwardPage();
  void Find();
  void Test();
  // Signs in to both servers with the account as filled.
  void Check();
  bool NeedsOAuth() const { return discovery_.needs == "oauth" && !discovery_.oauth.empty(); }
  // The account as it will be saved, in `out`.
  void Fill(Settings& out) const;

  Settings& settings_;
  int k_;
  Finder finder_;
  Discovery discovery_;
  QLineEdit* address_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* forward_to_ = nullptr;
  QListWidget* steps_ = nullptr;
  QLabel* found_text_ = nullptr;
  QLabel* outcome_ = nullptr;
  QWidget* sign_in_box_ = nullptr;
  QLineEdit* client_id_ = nullptr;
  std::string data_directory_;
  bool found_ = false;
  bool tested_ = false;
};

}  // namespace quillet
