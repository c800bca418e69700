/*
 * Checks one account's two servers by signing in to each and closing again. CheckServers gives
 * each check its own error sink, token source and channel. CheckPop3 and CheckSmtp turn a success
 * into an "OK" sentence, or on failure hand the recorded errors and last reply to Pop3Problem or
 * SmtpProblem for a sentence saying what to do. The result always holds the POP3 check first and
 * the SMTP check second.
 */
#include "engine/account_tokens.h"
#include "engine/server_problem.h"
#include "quillet/check.h"
#include "transport/pop3_client.h"
#include "transport/resolver.h"
#include "transport/smtp_client.h"

namespace quillet {
namespace {

ServerCheck CheckPop3(const Account& a, const Connection& c, int settings_level,
                      SocketChannel& channel, ErrorsOnlySink& sink, BearerTokens* tokens) {
  ServerCheck r;
  r.server = ServerLabel("POP3", std::string(GetText(a.pop3_server)),
                         static_cast<uint16_t>(a.pop3_port), c.pop3_security);
  Pop3Client pop3(channel, a, c, settings_level);
  pop3.UseTokens(tokens);
  // Cleared first so the problem text never quotes a reply left from earlier use of the channel.
  channel.ClearReply();
  int count = pop3.Open();
  if (count >= 0) {
    pop3.Close(true);
    r.ok = true;
    r.sentence = "OK: signed in; " + std::to_string(count) + " message(s) in the mailbox.";
    return r;
  }
  // Captured before the impolite close so the copied reply is the one that made the session fail.
  SessionEnd end{sink.errors, channel, channel.reply(), channel.secure()};
  pop3.Close(false);
  r.sentence = Pop3Problem(end, a, c);
  return r;
}

ServerCheck CheckSmtp(const Account& a, const Connection& c, SocketChannel& channel,
                      ErrorsOnlySink& sink, BearerTokens* tokens) {
  ServerCheck r;
  SmtpClient smtp(channel, a, c);
  smtp.UseTokens(tokens);
  uint16_t port = smtp.Port();
  r.server = ServerLabel("SMTP", std::string(GetText(a.smtp_server)), port, c.smtp_security);
  channel.ClearReply();
  int opened = smtp.Open();
  // The greeting is tried only on an open connection; otherwise -1 sends the check to SmtpProblem.
  int greeted = opened > 0 ? smtp.Greeting() : -1;
  if (greeted > 0) {
    smtp.Close(true);
    r.ok = true;
    r.sentence = a.smtp_auth != 0 ? "OK: signed in as \"" + std::string(GetText(a.smtp_auth_user)) +
                                        "\"; mail can be sent."
                                  : "OK: the relay takes mail without signing in.";
    return r;
  }
  SessionEnd end{sink.errors, channel, channel.reply(), channel.secure()};
  smtp.Close(false);
  r.sentence = SmtpProblem(end, a, c, port);
  return r;
}

}  // namespace

std::vector<ServerCheck> CheckServers(const Settings& settings, int k, Clock& clock,
                                      const std::string& data_directory) {
  const Account& a = settings.accounts[k];
  const Connection& c = settings.connections[k];
  // Each server's check has its own sink; an access token serves both.
  AccessTokenCache cache;
  // Token errors go into the given sink, where the problem text reads them along with the
  // session's own errors.
  auto tokens_for = [&](ErrorsOnlySink& sink) {
    return AccountTokens(
        {settings, data_directory, clock, cache,
         [&sink](const std::string& text) { sink.errors.push_back(text); }, [] {}, nullptr},
        k);
  };
  std::vector<ServerCheck> results;
  {
    ErrorsOnlySink sink;
    AccountTokens tokens = tokens_for(sink);
    SocketChannel channel(sink, clock);
    channel.SetTimeouts(TimeoutsFor(settings.global));
    results.push_back(
        CheckPop3(a, c, settings.global.receive_buffer_level, channel, sink, &tokens));
  }
  ErrorsOnlySink sink;
  AccountTokens tokens = tokens_for(sink);
  SocketChannel channel(sink, clock);
  channel.SetTimeouts(TimeoutsFor(settings.global));
  results.push_back(CheckSmtp(a, c, channel, sink, &tokens));
  return results;
}

}  // namespace quillet
