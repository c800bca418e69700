#pragma once

#include <optional>
#include <string>

namespace quillet {

// Which password: the protocol ("pop3", "smtp"), the server and the user.
struct KeyringItem {
  std::string protocol;
  std::string server;
  std::string user;
};

// The session's Secret Service (GNOME Keyring, KWallet and others), over
// D-Bus. Without a session bus every call fails at once with a reason.
bool KeyringStore(const KeyringItem& item, const std::string& secret, std::string* error);
// The password, nothing when there is none, or nothing with `error` set when
// the keyring could not be asked.
std::optional<std::string> KeyringLookup(const KeyringItem& item, std::string* error);
bool KeyringClear(const KeyringItem& item);
// Whether a Secret Service answers now.
bool KeyringReachable();

}  // namespace quillet
