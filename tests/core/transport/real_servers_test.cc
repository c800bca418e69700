// Forwarding against a real Dovecot and a real Postfix on loopback, started
// by tools/mail-servers for this run (see the fixture in tests/CMakeLists.txt).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "quillet/check.h"
#include "support/protocol_fixture.h"
#include "support/test_helpers.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> ReadServersEnv() {
  std::map<std::string, std::string> env;
  const char* path = std::getenv("QUILLET_SERVERS_ENV");
  if (path == nullptr) return env;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits for something another process does, checking every few milliseconds;
// the limit only ends a test whose event never comes.
template <typename Done>
bool WaitFor(Done done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class RealServerTest : public testing::ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    env = ReadServersEnv();
    ASSERT_FALSE(env.empty()) << "run through ctest, which starts the servers first";
    // The base fixture's account, with the test users of the real servers.
    Account& a = account();
    SetText(a.pop3_password, "alice-secret");
    SetText(a.smtp_auth_user, "alice");
    SetText(a.smtp_auth_password, "alice-secret");
    SetText(a.mail_address, "alice@example.org");
    SetText(a.forward_to, "inbox@example.net");
    a.delete_after_forward = 1;
    a.smtp_port_manual = 1;
    connection().tls_ca_file = env["QUILLET_CA_FILE"];
    engine->settings.global.debug_logging = 1;
  }

  Connection& connection() { return engine->settings.connections[0]; }
  void Ports(const char* pop3, const char* smtp) {
    account().pop3_port = static_cast<int16_t>(std::stoi(env[pop3]));
    account().smtp_port = static_cast<int16_t>(std::stoi(env[smtp]));
  }

  // Puts a message into alice's mailbox as a delivery agent would.
  void Deliver(const std::string& subject) {
    DeliverText("From: sender@example.com\r\nTo: alice@example.org\r\nSubject: " + subject +
                "\r\nMessage-ID: <" + subject + "@example.com>\r\n\r\nHello from " + subject +
                ".\r\n.leading dot\r\n");
  }
  void DeliverText(const std::string& text) {
    std::string base = env["QUILLET_MAILDIR"];
    struct stat owner {};
    ASSERT_EQ(stat(base.c_str(), &owner), 0);
    std::string box = base + "/alice";
    for (const char* sub : {"", "/new", "/cur", "/tmp"}) {
      fs::create_directories(box + sub);
      ASSERT_EQ(chown((box + sub).c_str(), owner.st_uid, owner.st_gid), 0);
    }
    static int serial = 0;
    std::string name =
        box + "/new/" + std::to_string(getpid()) + "." + std::to_string(++serial) + ".quillet-test";
    std::ofstream(name, std::ios::binary) << text;
    ASSERT_EQ(chown(name.c_str(), owner.st_uid, owner.st_gid), 0);
  }

  // The message the relay stored for `subject`, once it has.
  std::string Relayed(const std::string& subject) {
    std::string found;
    std::string needle = "Subject: " + subject + "\n";
    WaitFor([&] {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(env["QUILLET_RELAY_MAILDIR"] + "/new", ec)) {
        std::string text = Slurp(entry.path());
        if (text.find(needle) != std::string::npos) {
          found = text;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // What a server's log gained since `from`, once it holds `until`.
  std::string LogSince(const std::string& log, size_t from, const std::string& until) {
    std::string tail;
    WaitFor([&] {
      std::string text = Slurp(env[log]);
      tail = text.size() > from ? text.substr(from) : std::string();
      return tail.find(until) != std::string::npos;
    });
    return tail;
  }
  size_t LogSize(const std::string& log) { return Slurp(env[log]).size(); }

  std::map<std::string, std::string> env;
};

// Real mail holds NUL bytes: each one reaches the relay's mailbox where it
// was, and nothing after it is lost.
TEST_F(RealServerTest, NulBytesInEveryPlaceOfTheBodyGoThroughWhole) {
  Ports("QUILLET_POP3_PORT", "QUILLET_SMTP_PORT");
  const std::string body = "ab\r\n.c\r\nd e\r\n";
  std::vector<std::string> subjects;
  for (size_t at = 0; at <= body.size(); ++at) {
    if (at > 0 && (body[at - 1] == '\r')) continue;  // never inside a line end
    std::string with = body;
    with.insert(at, 1, '\0');
    subjects.push_back("nul-" + std::to_string(at));
    DeliverText("From: sender@example.com\r\nSubject: " + subjects.back() + "\r\n\r\n" + with);
  }
  pass->RunAccountPass(0);
  EXPECT_EQ(engine->forwarded_count, static_cast<int>(subjects.size()))
      << ::testing::PrintToString(Entries());
  for (const std::string& subject : subjects) {
    SCOPED_TRACE(subject);
    size_t at = std::stoul(subject.substr(4));
    std::string stored = Relayed(subject);
    // The relay's mailbox keeps lines with LF ends.
    std::string expected = "ab\n.c\nd e\n";
    size_t shift = 0;
    for (size_t i = 0; i < at; ++i) shift += body[i] == '\r' ? 0 : 1;
    expected.insert(shift, 1, '\0');
    EXPECT_NE(stored.find("\n\n" + expected), std::string::npos)
        << ::testing::PrintToString(stored);
  }
}

TEST_F(RealServerTest, ForwardsOverEveryCombinationOfTls) {
  struct Case {
    const char* name;
    Security pop3;
    const char* pop3_port;
    const char* pop3_server;
    Security smtp;
    const char* smtp_port;
  } cases[] = {
      {"pop3s-submission", Security::kTls, "QUILLET_POP3S_PORT", "127.0.0.1", Security::kStartTls,
       "QUILLET_SUBMISSION_PORT"},
      {"pop3s-smtps", Security::kTls, "QUILLET_POP3S_PORT", "localhost", Security::kTls,
       "QUILLET_SMTPS_PORT"},
      {"stls-submission", Security::kStartTls, "QUILLET_POP3_PORT", "localhost",
       Security::kStartTls, "QUILLET_SUBMISSION_PORT"},
      {"stls-smtps", Security::kStartTls, "QUILLET_POP3_PORT", "127.0.0.1", Security::kTls,
       "QUILLET_SMTPS_PORT"},
      {"ipv6-pop3s", Security::kTls, "QUILLET_POP3S6_PORT", "::1", Security::kStartTls,
       "QUILLET_SUBMISSION_PORT"},
  };
  account().smtp_auth = 1;
  int forwarded = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connection().pop3_security = c.pop3;
    connection().smtp_security = c.smtp;
    SetText(account().pop3_server, c.pop3_server);
    Ports(c.pop3_port, c.smtp_port);
    Deliver(c.name);
    pass->RunAccountPass(0);
    EXPECT_EQ(engine->forwarded_count, ++forwarded) << ::testing::PrintToString(Entries());
    std::string stored = Relayed(c.name);
    EXPECT_NE(stored.find("Hello from " + std::string(c.name) + ".\n.leading dot\n"),
              std::string::npos)
        << stored;
  }
  // One history row for each forwarded message, and no error entry.
  std::vector<std::string> subjects;
  for (const Case& c : cases) subjects.push_back(c.name);
  EXPECT_EQ(Entries(), subjects);
  std::string log = SessionLog();
  EXPECT_NE(log.find("TLS: TLSv1.3, cipher "), std::string::npos) << log;
  EXPECT_NE(log.find(", subject CN = localhost\r\n"), std::string::npos);
  EXPECT_EQ(log.find("alice-secret"), std::string::npos);
  // Postfix took each message from an authenticated client over TLS.
  std::string relay_log = Slurp(env["QUILLET_POSTFIX_LOG"]);
  EXPECT_NE(relay_log.find("sasl_username=alice"), std::string::npos);
}

// A certificate that fails ends the session before anything but the
// handshake was sent; the entry says why and what the server presented.
TEST_F(RealServerTest, ACertificateThatFailsSendsNothing) {
  struct Case {
    const char* port;
    const char* server;
    bool own_ca;
    const char* reason;
  } cases[] = {
      {"QUILLET_POP3S_EXPIRED_PORT", "127.0.0.1", true, "certificate has expired"},
      {"QUILLET_POP3S_ELSEWHERE_PORT", "localhost", true, "hostname mismatch"},
      {"QUILLET_POP3S_ELSEWHERE_PORT", "127.0.0.1", true, "IP address mismatch"},
      {"QUILLET_POP3S_PORT", "127.0.0.1", false, "unable to get local issuer certificate"},
      {"QUILLET_POP3S_SELFSIGNED_PORT", "localhost", true, "self-signed certificate"},
  };
  connection().pop3_security = Security::kTls;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.port) + " " + c.server);
    ui.ClearHistoryRows();
    connection().tls_ca_file = c.own_ca ? env["QUILLET_CA_FILE"] : "";
    SetText(account().pop3_server, c.server);
    account().pop3_port = static_cast<int16_t>(std::stoi(env[c.port]));
    size_t from = LogSize("QUILLET_DOVECOT_LOG");
    EXPECT_LT(session().OpenRcvSession(0), 0);
    std::vector<std::string> entries = Entries();
    ASSERT_FALSE(entries.empty());
    std::string expected = std::string("TLS error: the certificate of ") + c.server +
                           " was not accepted (" + c.reason +
                           "). The server presented the "
                           "SHA-256 fingerprint ";
    EXPECT_EQ(entries[0].rfind(expected, 0), 0u) << entries[0];
    EXPECT_EQ(entries[0].size(), expected.size() + 95 + 1) << entries[0];  // "AA:...:FF."
    std::string log = LogSince("QUILLET_DOVECOT_LOG", from, "Disconnected");
    EXPECT_NE(log.find("no auth attempts"), std::string::npos) << log;
    EXPECT_EQ(log.find("user=<alice>"), std::string::npos) << log;
  }
}

TEST_F(RealServerTest, APinnedCertificateIsTakenAndNoOtherIs) {
  connection().pop3_security = Security::kTls;
  connection().tls_ca_file.clear();
  connection().tls_fingerprint = NormalizeFingerprint(env["QUILLET_SELFSIGNED_FINGERPRINT"]);
  Ports("QUILLET_POP3S_SELFSIGNED_PORT", "QUILLET_SMTP_PORT");
  EXPECT_GE(session().OpenRcvSession(0), 0) << ::testing::PrintToString(Entries());
  session().CloseSession(0, true);
  EXPECT_TRUE(Entries().empty()) << ::testing::PrintToString(Entries());

  // The main server's certificate is valid, but it is not the pinned one.
  Ports("QUILLET_POP3S_PORT", "QUILLET_SMTP_PORT");
  EXPECT_LT(session().OpenRcvSession(0), 0);
  ASSERT_FALSE(Entries().empty());
  EXPECT_EQ(Entries()[0].rfind("TLS error: the certificate of 127.0.0.1 was not accepted (the "
                               "certificate is not the pinned one). The server presented the "
                               "SHA-256 fingerprint " +
                                   NormalizeFingerprint(env["QUILLET_SERVER_FINGERPRINT"]),
                               0),
            0u)
      << Entries()[0];
}

TEST_F(RealServerTest, AServerWithoutStlsOrStarttlsGetsNoSecret) {
  connection().pop3_security = Security::kStartTls;
  connection().smtp_security = Security::kStartTls;
  account().smtp_auth = 1;
  Ports("QUILLET_POP3_NOSTLS_PORT", "QUILLET_SMTP_NOSTARTTLS_PORT");
  size_t dovecot_from = LogSize("QUILLET_DOVECOT_LOG");
  EXPECT_LT(session().OpenRcvSession(0), 0);
  std::string log = LogSince("QUILLET_DOVECOT_LOG", dovecot_from, "Disconnected");
  EXPECT_NE(log.find("no auth attempts"), std::string::npos) << log;

  size_t postfix_from = LogSize("QUILLET_POSTFIX_LOG");
  ASSERT_EQ(session().OpenSendSession(0), 1);
  EXPECT_EQ(session().SmtpGreeting(0), 0);
  session().CloseSession(0, false);
  std::string relay = LogSince("QUILLET_POSTFIX_LOG", postfix_from, "disconnect from");
  EXPECT_NE(relay.find("ehlo=1 commands=1"), std::string::npos) << relay;
  EXPECT_EQ(relay.find("auth="), std::string::npos) << relay;

  EXPECT_EQ(Entries(), (std::vector<std::string>{
                           "TLS error: the POP3 server does not offer STLS. Nothing was sent in "
                           "clear.",
                           Entries().size() > 1 ? Entries()[1] : "",
                           "TLS error: the SMTP server does not offer STARTTLS. Nothing was sent "
                           "in clear."}));
}

// The second connection to a server (the deleting session, a relay's new
// connection) resumes the first one's TLS session; a different trust does not.
TEST_F(RealServerTest, ASecondConnectionResumesTheTlsSessionOfTheFirst) {
  auto count = [](const std::string& log, const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  connection().pop3_security = Security::kTls;
  connection().smtp_security = Security::kStartTls;
  account().smtp_auth = 1;
  Ports("QUILLET_POP3S_PORT", "QUILLET_SUBMISSION_PORT");
  for (int i = 0; i < 2; ++i) {
    ASSERT_GE(session().OpenRcvSession(0), 0) << ::testing::PrintToString(Entries());
    session().CloseSession(0, true);
    ASSERT_EQ(session().OpenSendSession(0), 1);
    ASSERT_EQ(session().SmtpGreeting(0), 1) << ::testing::PrintToString(Entries());
    session().CloseSession(0, true);
  }
  // The relay's second connection resumed (this Dovecot issues no tickets,
  // so its second session may start over).
  std::string log = SessionLog();
  size_t last = log.rfind("TLS: ");
  ASSERT_NE(last, std::string::npos);
  EXPECT_NE(log.substr(last, log.find("\r\n", last) - last).find(", resumed"), std::string::npos)
      << log;
  size_t resumed = count(log, ", resumed\r\n");
  // Another trust starts over: the pinned certificate is checked, and fails.
  connection().tls_fingerprint = NormalizeFingerprint(env["QUILLET_SELFSIGNED_FINGERPRINT"]);
  ASSERT_EQ(session().OpenSendSession(0), 1);
  EXPECT_EQ(session().SmtpGreeting(0), 0);
  session().CloseSession(0, false);
  EXPECT_EQ(count(SessionLog(), ", resumed\r\n"), resumed);
  EXPECT_NE(Entries().back().find("not the pinned one"), std::string::npos) << Entries().back();
}

TEST_F(RealServerTest, PasswordsComeFromACommand) {
  connection().pop3_security = Security::kTls;
  SetText(account().pop3_password, "wrong");
  connection().pop3_password_command = "printf 'alice-secret\\nignored\\n'";
  Ports("QUILLET_POP3S_PORT", "QUILLET_SMTP_PORT");
  EXPECT_GE(session().OpenRcvSession(0), 0) << ::testing::PrintToString(Entries());
  session().CloseSession(0, true);
}

// The check of an account's settings signs in and says in plain words what
// each real server answered, naming the host, the port and what to do.
TEST_F(RealServerTest, TheCheckSaysWhatEachServerAnswered) {
  std::string closed = std::to_string(testing::UnusedPort());
  struct Case {
    const char* what;
    std::function<void()> change;
    bool pop3_ok, smtp_ok;
    std::vector<std::string> pop3_says, smtp_says;
  } cases[] = {
      {"all well",
       [] {},
       true,
       true,
       {"OK: signed in; 0 message(s)"},
       {"OK: signed in as \"alice\""}},
      {"wrong password",
       [&] {
         SetText(account().pop3_password, "wrong");
         SetText(account().smtp_auth_password, "wrong");
       },
       false,
       false,
       {"the user name \"alice\" or its password was not accepted", "the server said"},
       {"the user name \"alice\" or its password was not accepted", "535"}},
      {"an authority we do not trust",
       [&] { connection().tls_ca_file.clear(); },
       false,
       false,
       {"certificate of 127.0.0.1 was not accepted", "SHA-256 fingerprint", "tls_fingerprint"},
       {"certificate of 127.0.0.1 was not accepted", "tls_ca_file"}},
      {"an expired certificate",
       [&] { Ports("QUILLET_POP3S_EXPIRED_PORT", "QUILLET_SUBMISSION_PORT"); },
       false,
       true,
       {"certificate has expired", "must renew it"},
       {"OK"}},
      {"a relay that wants TLS first",
       [&] { connection().smtp_security = Security::kNone; },
       true,
       false,
       {"OK"},
       {"offers no way to sign in before TLS", "STARTTLS (port 587)"}},
      {"nothing listens",
       [&] {
         account().pop3_port = static_cast<int16_t>(std::stoi(closed));
         account().smtp_port = static_cast<int16_t>(std::stoi(closed));
       },
       false,
       false,
       {"127.0.0.1:" + closed, "refused: nothing answers there"},
       {"127.0.0.1:" + closed, "refused"}},
      {"a name that does not exist",
       [&] {
         SetText(account().pop3_server, "no-such-host.invalid");
         SetText(account().smtp_server, "no-such-host.invalid");
       },
       false,
       false,
       {"POP3 no-such-host.invalid:", "was not found"},
       {"SMTP no-such-host.invalid:", "was not found"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Account saved = account();
    Connection saved_connection = connection();
    Ports("QUILLET_POP3S_PORT", "QUILLET_SUBMISSION_PORT");
    connection().pop3_security = Security::kTls;
    connection().smtp_security = Security::kStartTls;
    account().smtp_auth = 1;
    c.change();
    std::vector<ServerCheck> got = CheckServers(engine->settings, 0, clock);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].ok, c.pop3_ok) << got[0].sentence;
    EXPECT_EQ(got[1].ok, c.smtp_ok) << got[1].sentence;
    for (const std::string& s : c.pop3_says)
      EXPECT_NE((got[0].server + ": " + got[0].sentence).find(s), std::string::npos)
          << got[0].server << ": " << got[0].sentence;
    for (const std::string& s : c.smtp_says)
      EXPECT_NE((got[1].server + ": " + got[1].sentence).find(s), std::string::npos)
          << got[1].server << ": " << got[1].sentence;
    account() = saved;
    connection() = saved_connection;
  }
}

}  // namespace
}  // namespace quillet
