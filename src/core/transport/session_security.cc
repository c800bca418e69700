#include "transport/session_security.h"

#include "platform/command.h"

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

std::optional<std::string> SecretFor(SocketChannel& channel, std::string_view stored,
                                     const std::string& command, const char* side) {
  if (command.empty()) return std::string(stored);
  auto known = channel.secrets().find(command);
  if (known != channel.secrets().end()) return known->second;
  // A helper that asks a keyring or refreshes a token may take a while, but
  // no longer than any server may.
  uint32_t limit = channel.timeouts().timeout_ms;
  CommandAnswer answer =
      RunForFirstLine(command, channel.clock(), channel.token(), limit == 0 ? 60000 : limit);
  if (answer.ok) return channel.secrets()[command] = std::move(answer.first_line);
  if (!channel.cancelled())
    channel.sink().Error(
        std::string("The ") + side + " password command failed: " + answer.error + ".", true);
  channel.Trace(std::string("ERROR REPORT: ") + side + " password command: " + answer.error +
                "\r\n");
  return std::nullopt;
}

}  // namespace quillet
