/*
 * Helpers the protocol clients share for securing a session: the host a certificate must name and
 * the TLS policy drawn from the connection settings, a check for a server talking ahead of its
 * STLS or STARTTLS answer, the keyring entries for an account's two sides, and the lookup of a
 * side's secret. SecretFor caches what a password command or the keyring yields in the channel's
 * secrets map, so each source is asked at most once per channel.
 */
#include "transport/session_security.h"

#include "platform/command.h"
#include "platform/text_encoding.h"

namespace quillet {

std::string TlsHost(std::string_view server) {
  if (server.size() > 2 && server.front() == '[' && server.back() == ']')
    server = server.substr(1, server.size() - 2);
  return std::string(server);
}

TlsPolicy PolicyFor(const Connection& connection, std::string_view server) {
  TlsPolicy policy;
  policy.host = TlsHost(server);
  policy.ca_file = connection.tls_ca_file;
  policy.fingerprint = NormalizeFingerprint(connection.tls_fingerprint);
  return policy;
}

bool HasMoreThanOneLine(std::string_view reply) {
  size_t end = reply.find('\n');
  return end != std::string_view::npos && end + 1 < reply.size();
}

KeyringItem Pop3KeyringItem(const Account& a) {
  return {"pop3", SjisToUtf8(GetText(a.pop3_server)), SjisToUtf8(GetText(a.pop3_user))};
}

KeyringItem SmtpKeyringItem(const Account& a) {
  return {"smtp", SjisToUtf8(GetText(a.smtp_server)), SjisToUtf8(GetText(a.smtp_auth_user))};
}

std::optional<std::string> SecretFor(SocketChannel& channel, std::string_view stored,
                                     const std::string& command, const char* side,
                                     const KeyringItem* keyring) {
  // Without a command, the stored password is used whenever it is non-empty or no keyring is
  // given; the keyring is asked only when the stored password is empty.
  if (command.empty() && (keyring == nullptr || !stored.empty())) return std::string(stored);
  if (command.empty()) {
    // Asked once per command, as a password command is.
    std::string key =
        "keyring\n" + keyring->protocol + "\n" + keyring->server + "\n" + keyring->user;
    auto known = channel.secrets().find(key);
    if (known != channel.secrets().end()) return known->second;
    std::string error;
    std::optional<std::string> secret = KeyringLookup(*keyring, &error);
    // The keyring's answer is cached after Utf8ToSjis, so later calls return the converted text
    // directly.
    if (secret) return channel.secrets()[key] = Utf8ToSjis(*secret);
    channel.sink().Error(std::string("The ") + side + " password is kept in the keyring, which " +
                             (error.empty() ? std::string("holds none for ") + keyring->user +
                                                  " at " + keyring->server
                                            : "could not be read: " + error) +
                             ". Set the password again in the preferences.",
                         true);
    return std::nullopt;
  }
  auto known = channel.secrets().find(command);
  if (known != channel.secrets().end()) return known->second;
  // A helper that asks a keyring or refreshes a token may take a while, but
  // no longer than any server may.
  uint32_t limit = channel.timeouts().timeout_ms;
  CommandAnswer answer =
      RunForFirstLine(command, channel.clock(), channel.token(), limit == 0 ? 60000 : limit);
  if (answer.ok) return channel.secrets()[command] = std::move(answer.first_line);
  // A cancelled run gets no error entry, but the failure is still traced.
  if (!channel.cancelled())
    channel.sink().Error(
        std::string("The ") + side + " password command failed: " + answer.error + ".", true);
  channel.Trace(std::string("ERROR REPORT: ") + side + " password command: " + answer.error +
                "\r\n");
  return std::nullopt;
}

}  // namespace quillet
