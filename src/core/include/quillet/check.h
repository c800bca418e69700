#pragma once

#include <string>
#include <vector>

#include "platform/clock.h"
#include "quillet/settings.h"

namespace quillet {

// What one server of an account said to a check of its settings.
struct ServerCheck {
  std::string server;  // "POP3 pop.example.com:995 (TLS)"
  bool ok = false;
  std::string sentence;  // what it found, and what to do when it is wrong
};

// Signs in to account k's POP3 server (up to STAT) and to its relay (EHLO,
// TLS, AUTH; no MAIL), forwarding and deleting nothing: one result for each.
// An OAuth account's sign-in is read from `data_directory`.
std::vector<ServerCheck> CheckServers(const Settings& settings, int k, Clock& clock,
                                      const std::string& data_directory = {});

}  // namespace quillet
