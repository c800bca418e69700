#pragma once

#include <string>
#include <vector>

#include "model/settings.h"
#include "transport/socket_channel.h"

namespace quillet {

// Keeps the error entries a session records; a check or a probe wants
// nothing else.
class ErrorsOnlySink final : public SessionSink {
 public:
  void Trace(std::string_view) override {}
  bool tracing() const override { return false; }
  void Status(const std::string&, int) override {}
  void Error(std::string_view text, bool) override { errors.emplace_back(text); }
  void Touch() override {}
  std::vector<std::string> errors;
};

// What a session that ended before its first piece of work met, in one
// sentence for a person: what failed, where and what to do. `errors` are the
// error entries the session recorded; `reply` and `secure` are the channel's
// as the session failed.
struct SessionEnd {
  const std::vector<std::string>& errors;
  const SocketChannel& channel;
  std::string reply;
  bool secure = false;
};

// "POP3 pop.example.com:995 (TLS)"
std::string ServerLabel(const char* protocol, const std::string& host, uint16_t port,
                        Security security);

std::string Pop3Problem(const SessionEnd& end, const Account& a, const Connection& c);
std::string SmtpProblem(const SessionEnd& end, const Account& a, const Connection& c,
                        uint16_t port);

}  // namespace quillet
