#pragma once

#include <functional>
#include <string>

#include "platform/cancellation.h"
#include "platform/clock.h"
#include "quillet/settings.h"

namespace quillet {

// How a sign-in speaks to the person and to the desktop.
struct SignInIo {
  // A line for the person (the address to visit, the code to type, progress).
  std::function<void(const std::string&)> say;
  // Opens an address in the desktop's browser; false when there is none.
  std::function<bool(const std::string&)> open;
  // Ends the wait for the person (the browser sign-in listens until then).
  CancelToken* cancel = nullptr;
  // How long the browser sign-in waits for the browser's return.
  int wait_seconds = 600;
};

struct SignInResult {
  bool ok = false;
  std::string message;  // what happened, for the person
};

// Signs account k in by the device authorization grant (a code typed on
// another device), and keeps the refresh token in `data_directory`'s store.
SignInResult SignInWithDeviceCode(const Settings& settings, int k,
                                  const std::string& data_directory, Clock& clock,
                                  const SignInIo& io);
// Signs account k in through a browser: the authorization code grant with
// PKCE and a redirect to a port of this machine.
SignInResult SignInWithBrowser(const Settings& settings, int k, const std::string& data_directory,
                               const SignInIo& io);

}  // namespace quillet
