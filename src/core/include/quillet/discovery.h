#pragma once

#include <functional>
#include <string>
#include <vector>

#include "model/mail_servers.h"
#include "platform/clock.h"

namespace quillet {

// What was found for a mail address: a confirmed POP3 server and relay (TLS
// preferred), each with where it came from.
struct Discovery {
  bool pop3_found = false, smtp_found = false;
  ServerCandidate pop3, smtp;
  std::string provider;  // the well-known provider, when the table knows it
  std::string needs;     // "app_password", "oauth" or empty
  // How it signs in by OAuth: a preset ("microsoft") or an issuer's address.
  std::string oauth;
  std::string note;                // what the provider asks of its users
  std::vector<std::string> tried;  // every place looked at, for a person
};

// Finds the servers of `address`: the table of well-known providers, the
// domain's autoconfig document (https://autoconfig.DOMAIN/..., then
// https://DOMAIN/.well-known/...), its SRV records (RFC 6186), then the
// usual names (pop, mail; smtp, mail) on the usual ports. Every candidate is
// confirmed before it is taken: connected, its greeting and capabilities
// read, TLS verified. `progress` hears of each step.
Discovery Discover(const std::string& address, Clock& clock,
                   const std::function<void(const std::string&)>& progress = {});

// A settings text for one account ([account.N]) with what was found, each
// value under a comment saying where it came from.
std::string DiscoverySettingsText(const Discovery& found, const std::string& address, int account);

}  // namespace quillet
