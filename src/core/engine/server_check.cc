#include <algorithm>
#include <cctype>

#include "quillet/check.h"
#include "transport/pop3_client.h"
#include "transport/resolver.h"
#include "transport/smtp_client.h"

namespace quillet {
namespace {

// Keeps the error entries a session records; nothing else is wanted.
class CheckSink final : public SessionSink {
 public:
  void Trace(std::string_view) override {}
  bool tracing() const override { return false; }
  void Status(const std::string&, int) override {}
  void Error(std::string_view text, bool) override { errors.emplace_back(text); }
  void Touch() override {}
  std::vector<std::string> errors;
};

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool Has(std::string_view text, std::initializer_list<const char*> words) {
  std::string lower = Lower(text);
  for (const char* w : words)
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

// The server's last answer, quoted, on one line.
std::string Said(std::string_view reply) {
  std::string line(reply.substr(0, reply.find_first_of("\r\n")));
  if (line.empty()) return std::string();
  return " (the server said: \"" + line + "\")";
}

// Any other refusal, or none at all, of the `who` ("server", "relay").
std::string Refused(const char* who, const std::string& reply) {
  if (reply.empty())
    return std::string("the ") + who +
           " closed the connection without an answer. Check the port and the security.";
  return std::string("the ") + who + " refused" + Said(reply) + ".";
}

// Why a session ended before it began: the name, the connection or TLS; empty
// when it got as far as the server's answers.
std::string TransportProblem(const CheckSink& sink, const SocketChannel& channel,
                             const std::string& host, uint16_t port, Security security) {
  for (const std::string& e : sink.errors) {
    if (e == ErrorText(11001)) return "the name " + host + " was not found. Check the server name.";
    if (e.rfind("TLS error: ", 0) == 0) {
      std::string why = e.substr(11);
      if (Has(why, {"not the pinned one"}))
        return why +
               " If the server changed its certificate, set tls_fingerprint to the new "
               "fingerprint.";
      if (Has(why, {"expired", "not yet valid"}))
        return why +
               " Its administrator must renew it; meanwhile tls_fingerprint set to the "
               "fingerprint above accepts this one certificate.";
      if (Has(why, {"mismatch", "does not match"}))
        return why + " Check the server name: the certificate is for another one.";
      if (Has(why, {"was not accepted"}))
        return why +
               " If it is the server you mean, set tls_ca_file to the authority that "
               "signed it, or tls_fingerprint to the fingerprint above.";
      if (Has(why, {"does not offer"}))
        return why + " Choose TLS (the port changes, usually to 995 or 465) or ask the provider.";
      return why + " Check that the port is the one for " + SecurityLabel(security) + ".";
    }
  }
  switch (channel.connect_error()) {
    case 0:
      return std::string();
    case 10061:
      return "the connection to port " + std::to_string(port) +
             " was refused: nothing answers there. Check the port (and the security: TLS uses "
             "its own port).";
    case 10060:
      return host + " did not answer on port " + std::to_string(port) +
             " in time. Check the server name and the port, and that a firewall lets the "
             "connection through.";
    case 10051:
    case 10065:
      return host + " cannot be reached from here (no route). Check the network.";
    default:
      return "the connection failed" + ErrorText(channel.connect_error()) +
             " Check the server name and the port.";
  }
}

// What a refusal of the sign-in means, from what the server said.
std::string SignInProblem(const std::string& reply, bool secure, const std::string& user) {
  if (Has(reply, {"[in-use]", "locked", "in use"}))
    return "the mailbox is locked by another session" + Said(reply) +
           ". Another program may be reading it; try again in a few minutes.";
  if (Has(reply, {"application-specific", "app password", "app-specific", "web login",
                  "web browser", "basic authentication is disabled"}))
    return "the provider does not take the account's own password here" + Said(reply) +
           ". Create an app password in the provider's account settings (or sign in with "
           "OAuth) and use that.";
  if (!secure && Has(reply, {"tls", "ssl", "plaintext", "encrypt", "secure", "starttls"}))
    return "the server requires TLS before the password" + Said(reply) +
           ". Choose TLS or STARTTLS for this server.";
  return "the user name \"" + user + "\" or its password was not accepted" + Said(reply) +
         ". Check them.";
}

ServerCheck CheckPop3(const Account& a, const Connection& c, int settings_level,
                      SocketChannel& channel, CheckSink& sink) {
  ServerCheck r;
  std::string host(GetText(a.pop3_server));
  uint16_t port = static_cast<uint16_t>(a.pop3_port);
  r.server =
      "POP3 " + host + ":" + std::to_string(port) + " (" + SecurityLabel(c.pop3_security) + ")";
  Pop3Client pop3(channel, a, c, settings_level);
  channel.ClearReply();
  int count = pop3.Open();
  if (count >= 0) {
    pop3.Close(true);
    r.ok = true;
    r.sentence = "OK: signed in; " + std::to_string(count) + " message(s) in the mailbox.";
    return r;
  }
  std::string reply = channel.reply();
  bool secure = channel.secure();
  pop3.Close(false);
  r.sentence = TransportProblem(sink, channel, host, port, c.pop3_security);
  if (!r.sentence.empty()) return r;
  bool signing_in = std::any_of(sink.errors.begin(), sink.errors.end(), [](const std::string& e) {
    return Has(e, {"user name", "authentication", "auth"});
  });
  if (signing_in || Has(reply, {"[auth]", "[in-use]", "locked", "password"}))
    r.sentence = SignInProblem(reply, secure, std::string(GetText(a.pop3_user)));
  else
    r.sentence = Refused("server", reply);
  return r;
}

ServerCheck CheckSmtp(const Account& a, const Connection& c, SocketChannel& channel,
                      CheckSink& sink) {
  ServerCheck r;
  std::string host(GetText(a.smtp_server));
  SmtpClient smtp(channel, a, c);
  uint16_t port = smtp.Port();
  r.server =
      "SMTP " + host + ":" + std::to_string(port) + " (" + SecurityLabel(c.smtp_security) + ")";
  channel.ClearReply();
  int opened = smtp.Open();
  int greeted = opened > 0 ? smtp.Greeting() : -1;
  std::string reply = channel.reply();
  bool secure = channel.secure();
  if (greeted > 0) {
    smtp.Close(true);
    r.ok = true;
    r.sentence = a.smtp_auth != 0 ? "OK: signed in as \"" + std::string(GetText(a.smtp_auth_user)) +
                                        "\"; mail can be sent."
                                  : "OK: the relay takes mail without signing in.";
    return r;
  }
  smtp.Close(false);
  r.sentence = TransportProblem(sink, channel, host, port, c.smtp_security);
  if (!r.sentence.empty()) return r;
  bool no_mechanism = std::any_of(sink.errors.begin(), sink.errors.end(), [](const std::string& e) {
    return Has(e, {"cannot accept <login/plain/cram-md5>"});
  });
  if (no_mechanism && !secure)
    r.sentence =
        "the relay offers no way to sign in before TLS. Choose STARTTLS (port 587) or "
        "TLS (port 465).";
  else if (no_mechanism)
    r.sentence =
        "the relay offers none of the sign-in methods LOGIN, PLAIN or CRAM-MD5" + Said(reply) + ".";
  else if ((reply.rfind("530", 0) == 0) && !secure)
    r.sentence = "the relay requires TLS first" + Said(reply) +
                 ". Choose STARTTLS (port 587) or TLS (port 465).";
  else if ((reply.rfind("535", 0) == 0) || (reply.rfind("534", 0) == 0) ||
           (reply.rfind("530", 0) == 0))
    r.sentence = SignInProblem(reply, secure, std::string(GetText(a.smtp_auth_user)));
  else
    r.sentence = Refused("relay", reply);
  return r;
}

}  // namespace

std::vector<ServerCheck> CheckServers(const Settings& settings, int k, Clock& clock) {
  const Account& a = settings.accounts[k];
  const Connection& c = settings.connections[k];
  std::vector<ServerCheck> results;
  {
    CheckSink sink;
    SocketChannel channel(sink, clock);
    channel.SetTimeouts(TimeoutsFor(settings.global));
    results.push_back(CheckPop3(a, c, settings.global.receive_buffer_level, channel, sink));
  }
  CheckSink sink;
  SocketChannel channel(sink, clock);
  channel.SetTimeouts(TimeoutsFor(settings.global));
  results.push_back(CheckSmtp(a, c, channel, sink));
  return results;
}

}  // namespace quillet
