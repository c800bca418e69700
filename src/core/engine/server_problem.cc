/*
 * Turns the end of a failed POP3 or SMTP session into one sentence for a person. Pop3Problem and
 * SmtpProblem each ask TransportProblem first, which looks at the recorded errors and the
 * channel's connect error for name, connection and TLS trouble. Only when that finds nothing do
 * they read the server's reply for sign-in trouble, falling back to a plain refusal. Matching is
 * by lowercase substrings, so the order of the checks decides which sentence wins.
 */
#include "engine/server_problem.h"

#include <algorithm>
#include <cctype>

#include "engine/account_tokens.h"

namespace quillet {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast through unsigned char keeps tolower's argument in its valid range for bytes above
  // 127.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool Has(std::string_view text, std::initializer_list<const char*> words) {
  // Only the text is lowered, so each word given must already be lowercase to match.
  std::string lower = Lower(text);
  for (const char* w : words)
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

// The server's last answer, quoted, on one line.
std::string Said(std::string_view reply) {
  // Only the reply's first line is quoted; an empty reply, or one that starts with a line break,
  // quotes nothing.
  std::string line(reply.substr(0, reply.find_first_of("\r\n")));
  if (line.empty()) return std::string();
  return " (the server said: \"" + line + "\")";
}

// Any other refusal, or none at all, of the `who` ("server", "relay").
std::string Refused(const char* who, const std::string& reply) {
  // No reply at all means the connection closed before any answer, which the sentence puts down to
  // the port or the security.
  if (reply.empty())
    return std::string("the ") + who +
           " closed the connection without an answer. Check the port and the security.";
  return std::string("the ") + who + " refused" + Said(reply) + ".";
}

// Why a session ended before it began: the name, the connection or TLS; empty
// when it got as far as the server's answers.
std::string TransportProblem(const SessionEnd& end, const std::string& host, uint16_t port,
                             Security security) {
  // The errors are read in recorded order, and the first one that matches decides the sentence.
  for (const std::string& e : end.errors) {
    // The sign-in failed before the server was asked: it says what to do.
    if (e.rfind(kSignInErrorPrefix, 0) == 0) return e;
    if (e == ErrorText(11001)) return "the name " + host + " was not found. Check the server name.";
    if (e.rfind("TLS error: ", 0) == 0) {
      // Drops the eleven characters of "TLS error: ", keeping the reason itself.
      std::string why = e.substr(11);
      // The pinned-fingerprint case is tested first, so its sentence wins when a reason holds
      // words of several cases.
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
      // Any other TLS reason is taken as a port that does not fit the chosen security.
      return why + " Check that the port is the one for " + SecurityLabel(security) + ".";
    }
  }
  switch (end.channel.connect_error()) {
    case 0:
      // Connect error 0 means the connection was made, so the failure came later and the reply
      // must explain it.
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
      return "the connection failed" + ErrorText(end.channel.connect_error()) +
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
  // The TLS hint is given only on an unencrypted connection; on an encrypted one such words fall
  // through to the user name sentence.
  if (!secure && Has(reply, {"tls", "ssl", "plaintext", "encrypt", "secure", "starttls"}))
    return "the server requires TLS before the password" + Said(reply) +
           ". Choose TLS or STARTTLS for this server.";
  return "the user name \"" + user + "\" or its password was not accepted" + Said(reply) +
         ". Check them.";
}

}  // namespace

std::string ServerLabel(const char* protocol, const std::string& host, uint16_t port,
                        Security security) {
  return std::string(protocol) + " " + host + ":" + std::to_string(port) + " (" +
         SecurityLabel(security) + ")";
}

std::string Pop3Problem(const SessionEnd& end, const Account& a, const Connection& c) {
  std::string problem = TransportProblem(end, std::string(GetText(a.pop3_server)),
                                         static_cast<uint16_t>(a.pop3_port), c.pop3_security);
  if (!problem.empty()) return problem;
  // The sign-in path is taken when any recorded error mentions a user name or auth (which also
  // catches "authentication"), or when the reply carries a lock, auth or password marker.
  bool signing_in = std::any_of(end.errors.begin(), end.errors.end(), [](const std::string& e) {
    return Has(e, {"user name", "authentication", "auth"});
  });
  if (signing_in || Has(end.reply, {"[auth]", "[in-use]", "locked", "password"}))
    return SignInProblem(end.reply, end.secure, std::string(GetText(a.pop3_user)));
  return Refused("server", end.reply);
}

std::string SmtpProblem(const SessionEnd& end, const Account& a, const Connection& c,
                        uint16_t port) {
  std::string problem =
      TransportProblem(end, std::string(GetText(a.smtp_server)), port, c.smtp_security);
  if (!problem.empty()) return problem;
  const std::string& reply = end.reply;
  bool no_mechanism = std::any_of(end.errors.begin(), end.errors.end(), [](const std::string& e) {
    return Has(e, {"cannot accept <login/plain/cram-md5>"});
  });
  // A relay that offers none of the three mechanisms before TLS is taken to offer them after it,
  // so the sentence points to STARTTLS or TLS.
  if (no_mechanism && !end.secure)
    return "the relay offers no way to sign in before TLS. Choose STARTTLS (port 587) or "
           "TLS (port 465).";
  if (no_mechanism)
    return "the relay offers none of the sign-in methods LOGIN, PLAIN or CRAM-MD5" + Said(reply) +
           ".";
  if (reply.rfind("530", 0) == 0 && !end.secure)
    return "the relay requires TLS first" + Said(reply) +
           ". Choose STARTTLS (port 587) or TLS (port 465).";
  // For example, "535 Authentication failed" on a TLS connection matches none of the lock,
  // app-password or TLS words and becomes the user name sentence; a 530 reaches here only when the
  // connection is already encrypted.
  if (reply.rfind("535", 0) == 0 || reply.rfind("534", 0) == 0 || reply.rfind("530", 0) == 0)
    return SignInProblem(reply, end.secure, std::string(GetText(a.smtp_auth_user)));
  return Refused("relay", reply);
}

}  // namespace quillet
