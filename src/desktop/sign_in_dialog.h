#pragma once

#include <QString>
#include <QWidget>
#include <string>

#include "quillet/oauth.h"
#include "quillet/settings.h"

namespace quillet {

// Signs account k in through the desktop's browser (the authorization code
// grant with PKCE): the provider's page opens, and a dialog waits, with a
// Cancel button, for the browser's return. The sign-in is kept in the
// keyring, else beside the settings in `data_directory`.
SignInResult SignInThroughBrowser(const Settings& settings, int k,
                                  const std::string& data_directory, QWidget* parent);

// What both servers of account k said to a check of its settings, off the
// window's thread: one paragraph per server, and whether both were OK.
struct ServerTest {
  QString text;
  bool ok = false;
};
ServerTest TestServers(const Settings& settings, int k, const std::string& data_directory);

}  // namespace quillet
