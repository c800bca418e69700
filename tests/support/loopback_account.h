// An account that fetches from and forwards through servers on 127.0.0.1.
#pragma once

#include <cstdint>

#include "quillet/settings.h"

namespace quillet::testing {

// user and password must match the USER and PASS lines a server script expects.
inline void UseLoopbackServers(Account& a, uint16_t pop3_port, uint16_t smtp_port,
                               const char* user = "alice", const char* password = "pw") {
  SetText(a.pop3_server, "127.0.0.1");
  SetText(a.smtp_server, "127.0.0.1");
  SetText(a.pop3_user, user);
  SetText(a.pop3_password, password);
  // These two addresses are what ProtocolTest's Transaction script expects in MAIL FROM and RCPT
  // TO.
  SetText(a.mail_address, "me@example.org");
  SetText(a.forward_to, "phone@example.net");
  a.pop3_port = static_cast<int16_t>(pop3_port);
  a.smtp_port = static_cast<int16_t>(smtp_port);
  a.smtp_port_manual = 1;
  a.enabled = 1;
}

}  // namespace quillet::testing
