/*
 * Finds a POP3 server and an SMTP relay for a mail address by trying four sources in turn: the
 * compiled provider table, the domain's autoconfig documents, SRV records, and the usual host
 * names and ports. Each candidate is confirmed by connecting to it and reading its greeting and
 * capabilities, with TLS verified against the host name. The search stops at the first source
 * after which both sides are confirmed. Every step is appended to `tried` and passed to
 * `progress`. DiscoverySettingsText then turns the result into settings text that can be imported.
 */
#include "quillet/discovery.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "analysis/autoconfig.h"
#include "engine/server_problem.h"
#include "store/settings_text.h"
#include "transport/https_fetch.h"
#include "transport/resolver.h"
#include "transport/socket_channel.h"
#include "transport/srv_lookup.h"

namespace quillet {
namespace {

// The table of well-known providers, compiled in from providers.json.
constexpr char kProviders[] =
#include "providers.json.inc"
    ;

// Reads one line of an answer: false when none came.
bool Line(SocketChannel& channel) {
  return channel.ReceiveStatusLine(kTagNone) > 0;
}

// The lines of a multi-line answer, up to and without its end: POP3's "."
// line, or SMTP's line with a blank after the code.
bool Lines(SocketChannel& channel, bool smtp, std::string& all) {
  // Capped at 200 lines; running past the cap counts as a failed read.
  all.clear();
  for (int i = 0; i < 200; ++i) {
    if (!Line(channel)) return false;
    const std::string& line = channel.reply();
    // The POP3 end line is left out of `all`.
    if (!smtp && (line == ".\r\n" || line == ".\n")) return true;
    all += line;
    // The SMTP line that ends the answer is kept. For example, "250-PIPELINING" goes on, while
    // "250 HELP" or a line shorter than four characters ends it.
    if (smtp && (line.size() < 4 || line[3] != '-')) return true;
  }
  return false;
}

// Tells whether a capability list has a line that starts with `word`, compared upper-cased, so
// `word` must be upper case. SMTP lines lose their code first: "250-starttls" becomes "STARTTLS"
// and matches "STARTTLS". POP3 lines are compared whole.
bool Offers(const std::string& capabilities, const std::string& word, bool smtp) {
  size_t at = 0;
  while (at < capabilities.size()) {
    size_t end = capabilities.find('\n', at);
    std::string line = capabilities.substr(at, end - at);
    if (smtp && line.size() > 4) line = line.substr(4);
    for (char& ch : line) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (line.rfind(word, 0) == 0) return true;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

// Connects to a candidate and reads what it offers, TLS verified: true when
// it is a POP3 server (or a relay) that takes the security the candidate says.
bool Confirm(const ServerCandidate& c, bool smtp, Clock& clock, std::string& why) {
  // The sink keeps only errors; its last one becomes `why` when TLS fails.
  ErrorsOnlySink sink;
  SocketChannel channel(sink, clock);
  channel.SetTimeouts(ChannelTimeouts{10000, 10});
  std::vector<HostAddress> addresses = ResolveHost(c.host, nullptr);
  if (addresses.empty()) {
    why = "not found";
    return false;
  }
  if (channel.ConnectAny(addresses, c.port, true, "") < 0) {
    why = "no connection";
    return false;
  }
  TlsPolicy policy{c.host, "", ""};
  // Implicit TLS starts before any greeting is read. STARTTLS waits until after the capabilities
  // are read.
  if (c.security == Security::kTls && !channel.StartTls(policy)) {
    why = sink.errors.empty() ? "no TLS" : sink.errors.back();
    return false;
  }
  // The greeting: one line of POP3, or SMTP's lines.
  std::string text;
  bool greeted = smtp ? Lines(channel, true, text) : Line(channel);
  if (!smtp && greeted) text = channel.reply();
  // A POP3 greeting must start with "+OK" and an SMTP greeting with "220"; anything else is taken
  // as the wrong kind of server.
  if (!greeted || text.rfind(smtp ? "220" : "+OK", 0) != 0) {
    why = "not a " + std::string(smtp ? "mail relay" : "POP3 server");
    return false;
  }
  std::string ehlo = smtp ? "EHLO quilletpost.invalid\r\n" : "CAPA\r\n";
  // Sends EHLO or CAPA and collects the answer into `out`. It returns true only when the first
  // line is positive. A refused POP3 CAPA leaves `out` untouched; an SMTP answer is kept even when
  // negative.
  auto capabilities = [&](std::string& out) {
    if (channel.SendText(ehlo, kTagNone) < 0 || !Line(channel)) return false;
    std::string first = channel.reply();
    bool positive = first.rfind(smtp ? "250" : "+OK", 0) == 0;
    if (smtp) {
      out = first;
      if (first.size() > 3 && first[3] == '-') {
        std::string rest;
        if (!Lines(channel, true, rest)) return false;
        out += rest;
      }
    } else if (positive && !Lines(channel, false, out)) {
      return false;
    }
    return positive;
  };
  std::string offered;
  bool known = capabilities(offered);
  // STARTTLS needs the word in the capabilities, a positive reply to it and a successful TLS
  // handshake. The capabilities are then asked again, since the list from before TLS is not taken
  // as valid over the encrypted channel.
  if (c.security == Security::kStartTls) {
    const char* word = smtp ? "STARTTLS" : "STLS";
    if (!known || !Offers(offered, word, smtp)) {
      why = std::string("no ") + word;
      return false;
    }
    if (channel.SendText(std::string(word) + "\r\n", kTagNone) < 0 || !Line(channel) ||
        channel.reply().rfind(smtp ? "220" : "+OK", 0) != 0 || !channel.StartTls(policy)) {
      why = sink.errors.empty() ? "no TLS" : sink.errors.back();
      return false;
    }
    known = capabilities(offered);
  }
  // A refused CAPA does not fail a POP3 server unless it needed STLS, but a relay must answer
  // EHLO.
  if (smtp && !known) {
    why = "EHLO refused";
    return false;
  }
  // QUIT is sent and its reply read as a courtesy only; the result does not depend on them.
  channel.SendText("QUIT\r\n", kTagNone);
  Line(channel);
  return true;
}

std::string Label(const ServerCandidate& c) {
  return c.host + ":" + std::to_string(c.port) + " (" + SecurityName(c.security) + ")";
}

}  // namespace

Discovery Discover(const std::string& address, Clock& clock,
                   const std::function<void(const std::string&)>& progress) {
  Discovery found;
  auto say = [&](const std::string& text) {
    found.tried.push_back(text);
    if (progress) progress(text);
  };
  size_t at = address.rfind('@');
  if (at == std::string::npos || at + 1 >= address.size()) {
    say("\"" + address + "\" is not a mail address");
    return found;
  }
  std::string domain = address.substr(at + 1);
  for (char& ch : domain) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));

  // Takes the first confirmed candidate of each side, TLS before the rest.
  auto consider = [&](CandidateServers candidates) {
    for (bool smtp : {false, true}) {
      bool& done = smtp ? found.smtp_found : found.pop3_found;
      std::vector<ServerCandidate>& list = smtp ? candidates.smtp : candidates.pop3;
      // Moves candidates with TLS or STARTTLS ahead of plain ones and keeps the order within each
      // group.
      std::stable_partition(list.begin(), list.end(),
                            [](const ServerCandidate& c) { return c.security != Security::kNone; });
      for (const ServerCandidate& c : list) {
        if (done) break;
        std::string why;
        if (Confirm(c, smtp, clock, why)) {
          (smtp ? found.smtp : found.pop3) = c;
          done = true;
          say((smtp ? "SMTP " : "POP3 ") + Label(c) + ": confirmed");
        } else {
          say((smtp ? "SMTP " : "POP3 ") + Label(c) + ": " + why);
        }
      }
    }
    return found.pop3_found && found.smtp_found;
  };

  // 1. The providers this program knows.
  nlohmann::json table = nlohmann::json::parse(kProviders, nullptr, false);
  if (table.is_object()) {
    for (const auto& p : table["providers"]) {
      auto domains = p.value("domains", std::vector<std::string>{});
      // Only providers that list the exact lower-cased domain are used. A later match overwrites
      // the provider, needs, oauth and note fields of an earlier one.
      if (std::find(domains.begin(), domains.end(), domain) == domains.end()) continue;
      found.provider = p.value("name", "");
      found.needs = p.value("needs", "");
      found.oauth = p.value("oauth", "");
      found.note = p.value("note", "");
      std::string source = "the table of well-known providers (" + p.value("source", "") + ")";
      CandidateServers c;
      for (bool smtp : {false, true}) {
        const auto& s = p[smtp ? "smtp" : "pop3"];
        Security security = Security::kNone;
        // Security starts as kNone; what ParseSecurity returns is not checked.
        ParseSecurity(s.value("security", ""), security);
        ServerCandidate sc{s.value("host", ""), static_cast<uint16_t>(s.value("port", 0)), security,
                           p.value("user", "address") == "local" ? address.substr(0, at) : address,
                           source};
        (smtp ? c.smtp : c.pop3).push_back(sc);
      }
      say("the table of well-known providers: " + found.provider);
      if (consider(c)) return found;
    }
  }
  // 2. The domain's autoconfig document.
  for (const std::string& url :
       {"https://autoconfig." + domain + "/mail/config-v1.1.xml?emailaddress=" + address,
        "https://" + domain + "/.well-known/autoconfig/mail/config-v1.1.xml"}) {
    std::string body, error;
    if (!FetchHttps(url, body, error, 10)) {
      say(url + ": " + error);
      continue;
    }
    std::string plain_url = url.substr(0, url.find('?'));
    CandidateServers c =
        ParseAutoconfig(body, address, "the domain's autoconfig document (" + plain_url + ")");
    say(plain_url + ": " + std::to_string(c.pop3.size()) + " POP3 server(s), " +
        std::to_string(c.smtp.size()) + " relay(s)");
    if (consider(c)) return found;
  }
  // 3. SRV records.
  CandidateServers srv;
  // The service name fixes the security: "_pop3s" and "_submissions" mean implicit TLS, and the
  // others mean STARTTLS. All four lookups are collected before a single consider().
  for (auto [service, smtp, security] :
       {std::tuple{"_pop3s._tcp.", false, Security::kTls},
        std::tuple{"_pop3._tcp.", false, Security::kStartTls},
        std::tuple{"_submissions._tcp.", true, Security::kTls},
        std::tuple{"_submission._tcp.", true, Security::kStartTls}}) {
    std::string name = service + domain;
    std::vector<SrvRecord> records = LookupSrv(name);
    say("SRV " + name + ": " + std::to_string(records.size()) + " record(s)");
    for (const SrvRecord& r : records)
      (smtp ? srv.smtp : srv.pop3)
          .push_back({r.target, r.port, security, address, "the SRV record " + name});
  }
  if (consider(srv)) return found;
  // 4. The usual names on the usual ports.
  CandidateServers usual;
  // For each name, 995 with TLS comes before 110 with STARTTLS. For relays, 587 with STARTTLS
  // comes before 465 with TLS. None are plain, so the partition keeps this order.
  for (const char* host : {"pop.", "mail.", "pop3."}) {
    usual.pop3.push_back({host + domain, 995, Security::kTls, address, "probing the usual names"});
    usual.pop3.push_back(
        {host + domain, 110, Security::kStartTls, address, "probing the usual names"});
  }
  for (const char* host : {"smtp.", "mail."}) {
    usual.smtp.push_back(
        {host + domain, 587, Security::kStartTls, address, "probing the usual names"});
    usual.smtp.push_back({host + domain, 465, Security::kTls, address, "probing the usual names"});
  }
  // The result is returned whether or not both sides were found; the caller reads `pop3_found` and
  // `smtp_found`.
  consider(usual);
  return found;
}

// Writes one [account.N] section with only the confirmed sides, each preceded by a comment naming
// its source. Passwords and forward_to are left for the user.
std::string DiscoverySettingsText(const Discovery& found, const std::string& address, int account) {
  std::string text = "# Settings for " + address + " (quilletpost --import-settings FILE)\n";
  if (!found.provider.empty()) text += "# Provider: " + found.provider + ". " + found.note + "\n";
  text += "[account." + std::to_string(account) + "]\n";
  text += "mail_address = " + QuoteTypedText(address) + "\n";
  if (found.pop3_found) {
    const ServerCandidate& p = found.pop3;
    text += "# POP3 from " + p.source + "; confirmed: it answered" +
            (p.security != Security::kNone ? " over verified TLS" : " (no TLS offered)") + "\n";
    text += "pop3_server = " + QuoteTypedText(p.host) + "\npop3_port = " + std::to_string(p.port) +
            "\npop3_security = " + SecurityName(p.security) +
            "\npop3_user = " + QuoteTypedText(p.user) + "\n";
  }
  if (found.smtp_found) {
    const ServerCandidate& s = found.smtp;
    text += "# SMTP from " + s.source + "; confirmed: it answered" +
            (s.security != Security::kNone ? " over verified TLS" : " (no TLS offered)") + "\n";
    text += "smtp_server = " + QuoteTypedText(s.host) + "\nsmtp_port = " + std::to_string(s.port) +
            "\nsmtp_port_manual = 1\nsmtp_security = " + SecurityName(s.security) +
            "\nsmtp_auth = 1\nsmtp_auth_user = " + QuoteTypedText(s.user) + "\n";
  }
  if (!found.oauth.empty()) {
    // Signing in by OAuth needs an application registered with the provider.
    // Where only OAuth is taken the lines are set; else they are a choice.
    bool only = found.needs == "oauth";
    std::string line = only ? "" : "# ";
    // A value that starts with "http" is written as oauth_issuer; any other value is written as
    // oauth_provider.
    bool issuer = found.oauth.rfind("http", 0) == 0;
    text += only ? "# This provider signs in only with OAuth 2.0: register an application (see "
                   "the README), put its client ID below, then run quilletpost --authorize "
                 : "# Or sign in with OAuth 2.0 instead of an app password: set these (see the "
                   "README) and run quilletpost --authorize ";
    text += std::to_string(account) + ".\n";
    text += line + (issuer ? "oauth_issuer" : "oauth_provider") + " = " +
            QuoteTypedText(found.oauth) + "\n";
    // The client ID is left empty for the user to fill in.
    text += line + "oauth_client_id = \"\"\n";
    // An OAuth-only provider gets no password reminder, since it takes none.
    if (only) return text + "# Then set forward_to.\n";
  }
  if (found.needs == "app_password")
    text += "# This provider takes an app password, not the account's own password.\n";
  text += "# Then set pop3_password, smtp_auth_password and forward_to.\n";
  return text;
}

}  // namespace quillet
