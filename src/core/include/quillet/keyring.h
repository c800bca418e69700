#pragma once

#include <string>

#include "quillet/settings.h"

namespace quillet {

// Moves the passwords of every account out of `settings` into the session's
// keyring (when one answers): each account whose passwords went there is
// marked so, and its password fields are emptied. The count of accounts
// moved; 0 with `error` set when the keyring could not take them (the
// passwords then stay where they were).
int MovePasswordsToKeyring(Settings& settings, std::string* error = nullptr);

}  // namespace quillet
