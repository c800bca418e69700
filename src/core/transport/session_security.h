#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/settings.h"
#include "platform/keyring.h"
#include "transport/socket_channel.h"
#include "transport/tls_session.h"

namespace quillet {

// The host a certificate must name: the server as configured, without the
// brackets of an IPv6 address.
std::string TlsHost(std::string_view server);
TlsPolicy PolicyFor(const Connection& connection, std::string_view server);

// A reply that goes on after its first line: a server talking ahead of a
// STLS or STARTTLS answer.
bool HasMoreThanOneLine(std::string_view reply);

// Where the keyring keeps the password of each side of an account.
KeyringItem Pop3KeyringItem(const Account& a);
KeyringItem SmtpKeyringItem(const Account& a);

// The password or token of one side: the first line of its password command
// when one is set, else the stored password, else (with `keyring`) the one
// the keyring keeps for it. Nothing when the command or the keyring failed;
// the error entry then says why (`side` is "POP3" or "SMTP").
std::optional<std::string> SecretFor(SocketChannel& channel, std::string_view stored,
                                     const std::string& command, const char* side,
                                     const KeyringItem* keyring = nullptr);

}  // namespace quillet
