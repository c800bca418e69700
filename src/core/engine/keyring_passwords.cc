#include "platform/text_encoding.h"
#include "quillet/keyring.h"
#include "transport/session_security.h"

namespace quillet {

int MovePasswordsToKeyring(Settings& settings, std::string* error) {
  int moved = 0;
  bool reachable = false, asked = false;
  for (int k = 0; k < kAccountCount; ++k) {
    Account& a = settings.accounts[k];
    Connection& c = settings.connections[k];
    bool pop3 = a.pop3_password[0] != '\0', smtp = a.smtp_auth_password[0] != '\0';
    if (!pop3 && !smtp) continue;
    if (!asked) {
      asked = true;
      reachable = KeyringReachable();
      if (!reachable && error != nullptr) *error = "no keyring answers in this session";
    }
    if (!reachable) return 0;
    // Kept as the text it is (UTF-8), as other programs show it. Both
    // sides, or neither: an account never has one password here and
    // the other there.
    std::string why;
    bool ok =
        (!pop3 || KeyringStore(Pop3KeyringItem(a), SjisToUtf8(GetText(a.pop3_password)), &why)) &&
        (!smtp ||
         KeyringStore(SmtpKeyringItem(a), SjisToUtf8(GetText(a.smtp_auth_password)), &why));
    if (!ok) {
      if (error != nullptr) *error = why;
      continue;
    }
    SetText(a.pop3_password, "");
    SetText(a.smtp_auth_password, "");
    c.password_keyring = true;
    ++moved;
  }
  return moved;
}

}  // namespace quillet
