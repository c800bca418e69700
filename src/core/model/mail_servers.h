#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/settings.h"

namespace quillet {

// A server a mail client could use, and where that was learnt.
struct ServerCandidate {
  std::string host;
  uint16_t port = 0;
  Security security = Security::kNone;
  std::string user;    // the user name to sign in with
  std::string source;  // "the domain's autoconfig document (URL)"
};

struct CandidateServers {
  std::vector<ServerCandidate> pop3;
  std::vector<ServerCandidate> smtp;
};

}  // namespace quillet
