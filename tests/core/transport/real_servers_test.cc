// Forwarding against a real Dovecot and a real Postfix on loopback, started
// by tools/mail-servers for this run (see the fixture in tests/CMakeLists.txt).
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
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

#include "headless_app.h"
#include "quillet/check.h"
#include "quillet/oauth.h"
#include "support/protocol_fixture.h"
#include "support/test_helpers.h"
#include "transport/https_fetch.h"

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

// Without a CA file of the account's, the system's trust decides, as the
// system names it (SSL_CERT_DIR, SSL_CERT_FILE); a store that does not know
// the issuer takes nothing.
TEST_F(RealServerTest, TheSystemTrustIsItsCertificateDirectoryOrItsBundle) {
  std::string ca_file = env["QUILLET_CA_FILE"];
  std::string hashed = dirs().current + "/hashed", empty = dirs().current + "/empty";
  ASSERT_EQ(mkdir(hashed.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
  FILE* f = std::fopen(ca_file.c_str(), "r");
  ASSERT_NE(f, nullptr);
  X509* ca = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  ASSERT_NE(ca, nullptr);
  char name[32];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(ca));
  X509_free(ca);
  ASSERT_EQ(symlink(ca_file.c_str(), (hashed + "/" + name).c_str()), 0);
  // A session resumed would not ask the store again: the name differs where
  // an earlier case was taken.
  struct Case {
    const char* what;
    std::string dir;
    std::string file;  // SSL_CERT_FILE, unset when empty
    const char* server;
    bool taken;
  } cases[] = {
      {"the system's own bundle, which does not know the test CA", empty, "", "127.0.0.1", false},
      {"the hashed directory", hashed, "", "127.0.0.1", true},
      {"the bundle named", empty, ca_file, "localhost", true},
  };
  connection().pop3_security = Security::kTls;
  connection().tls_ca_file.clear();
  Ports("QUILLET_POP3S_PORT", "QUILLET_SMTP_PORT");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setenv("SSL_CERT_DIR", c.dir.c_str(), 1);
    if (c.file.empty())
      unsetenv("SSL_CERT_FILE");
    else
      setenv("SSL_CERT_FILE", c.file.c_str(), 1);
    ui.ClearHistoryRows();
    SetText(account().pop3_server, c.server);
    int opened = session().OpenRcvSession(0);
    session().CloseSession(0, opened >= 0);
    EXPECT_EQ(opened >= 0, c.taken) << ::testing::PrintToString(Entries());
    if (!c.taken) {
      ASSERT_FALSE(Entries().empty());
      EXPECT_NE(Entries()[0].find("unable to get local issuer certificate"), std::string::npos)
          << Entries()[0];
    }
  }
  unsetenv("SSL_CERT_DIR");
  unsetenv("SSL_CERT_FILE");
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
  // The second connection to each server resumed; the first ones could not.
  std::string log = SessionLog();
  size_t resumed = count(log, ", resumed\r\n");
  EXPECT_EQ(resumed, 2u) << log;
  size_t last = log.rfind("TLS: ");
  ASSERT_NE(last, std::string::npos);
  EXPECT_NE(log.substr(last, log.find("\r\n", last) - last).find(", resumed"), std::string::npos)
      << log;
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

// Sign-in by OAuth 2.0 against the test authorization server, whose tokens
// Dovecot and Postfix check by introspection.
class OAuthTest : public RealServerTest {
 protected:
  void SetUp() override {
    RealServerTest::SetUp();
    if (HasFatalFailure()) return;
    issuer = env["QUILLET_OAUTH_URL"];
    Connection& c = connection();
    c.oauth_issuer = issuer;
    c.oauth_client_id = "quillet-test";
    c.oauth_scope = "mail";
    SetText(account().pop3_password, "");
    SetText(account().smtp_auth_password, "");
    connection().pop3_security = Security::kTls;
    connection().smtp_security = Security::kStartTls;
    Ports("QUILLET_POP3S_PORT", "QUILLET_SUBMISSION_PORT");
  }
  // Steers the authorization server (see tests/support/oauth-server).
  void Control(const std::string& what,
               const std::vector<std::pair<std::string, std::string>>& fields = {}) {
    HttpAnswer answer;
    std::string error;
    ASSERT_TRUE(PostHttpsForm(issuer + "/test/" + what, fields, answer, error)) << error;
    ASSERT_EQ(answer.status, 200) << answer.body;
  }
  // A number the server counted (refreshes, device_polls...), or its last token.
  std::string Stat(const std::string& name) {
    std::string body, error;
    EXPECT_TRUE(FetchHttps(issuer + "/test/stats", body, error)) << error;
    std::string key = "\"" + name + "\": ";
    size_t at = body.find(key);
    if (at == std::string::npos) return std::string();
    at += key.size();
    size_t end = body.find_first_of(",}", at);
    std::string value = body.substr(at, end - at);
    if (!value.empty() && value.front() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  int Count(const std::string& name) { return std::stoi(Stat(name)); }
  SignInResult DeviceSignIn(std::vector<std::string>* said = nullptr) {
    SignInIo io;
    io.say = [said](const std::string& line) {
      if (said != nullptr) said->push_back(line);
    };
    return SignInWithDeviceCode(engine->settings, 0, engine->paths.DataDirectory(), clock, io);
  }
  std::string TokenFile() { return engine->paths.DataDirectory() + "/quillet3.tokens"; }
  size_t MailboxSize() {
    size_t n = 0;
    std::error_code ec;
    for (const char* sub : {"/new", "/cur"})
      for (auto it = fs::directory_iterator(env["QUILLET_MAILDIR"] + "/alice" + sub, ec);
           it != fs::directory_iterator(); ++it)
        ++n;
    return n;
  }

  std::string issuer;
};

// The device grant: the address and code are shown, the polls follow the
// server's interval and slow_down, and each ending is told apart.
TEST_F(OAuthTest, TheDeviceGrantIsApprovedDeclinedOrExpires) {
  struct Case {
    const char* answers;
    const char* expires_in;
    bool ok;
    const char* says;
  } cases[] = {
      {"authorization_pending,slow_down,authorization_pending,approve", "600", true, "signed in"},
      {"authorization_pending,access_denied", "600", false, "declined"},
      {"expired_token", "600", false, "expired"},
      // The code's own lifetime runs out while the server still says pending.
      {"authorization_pending,authorization_pending,authorization_pending", "12", false, "expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    Control("device", {{"answers", c.answers}, {"expires_in", c.expires_in}, {"interval", "5"}});
    int polls = Count("device_polls");
    uint32_t start = clock.TickCount();
    std::vector<std::string> said;
    SignInResult r = DeviceSignIn(&said);
    EXPECT_EQ(r.ok, c.ok) << r.message;
    EXPECT_NE(r.message.find(c.says), std::string::npos) << r.message;
    ASSERT_FALSE(said.empty());
    EXPECT_NE(said[0].find("/device-page and enter the code WDJB-MJHT"), std::string::npos)
        << said[0];
    int made = Count("device_polls") - polls;
    if (std::string(c.answers).find("slow_down") != std::string::npos) {
      // 5 s, 5 s, then 10 s after slow_down, 10 s.
      EXPECT_EQ(made, 4);
      EXPECT_EQ(clock.TickCount() - start, 30000u);
    }
    if (std::string(c.expires_in) == "12") {
      EXPECT_EQ(made, 2);  // at 5 s and 10 s, not 15 s
    }
  }
  EXPECT_TRUE(Exists(TokenFile()));
  EXPECT_EQ(Mode(TokenFile()), 0600u);
}

// The browser's way: PKCE and state, both checked; an answer with another
// state is turned away and the real one is taken.
TEST_F(OAuthTest, TheBrowserSignInChecksStateAndProof) {
  int exchanged = Count("codes_exchanged"), refused = Count("pkce_refused");
  std::string page;
  std::thread browser;
  SignInIo io;
  std::vector<std::string> printed;
  io.say = [&](const std::string& line) { printed.push_back(line); };
  io.wait_seconds = 120;
  io.open = [&](const std::string& url) {
    browser = std::thread([&page, url] {
      // A forged return first, then the provider's page and its redirect.
      std::string script =
          "import sys,urllib.request,urllib.parse,urllib.error\n"
          "u=sys.argv[1]\n"
          "q=urllib.parse.parse_qs(urllib.parse.urlsplit(u).query)\n"
          "r=q['redirect_uri'][0]\n"
          "try:\n"
          "  urllib.request.urlopen(r+'?code=forged&state=other')\n"
          "  print('forged taken')\n"
          "except urllib.error.HTTPError as e:\n"
          "  print('forged', e.code)\n"
          "print(urllib.request.urlopen(u).read().decode())\n";
      std::string command = "python3 -c \"$QUILLET_SCRIPT\" '" + url + "'";
      setenv("QUILLET_SCRIPT", script.c_str(), 1);
      FILE* p = popen(command.c_str(), "r");
      char buffer[4096];
      size_t n;
      while (p != nullptr && (n = fread(buffer, 1, sizeof buffer, p)) > 0) page.append(buffer, n);
      if (p != nullptr) pclose(p);
    });
    return true;
  };
  SignInResult r = SignInWithBrowser(engine->settings, 0, engine->paths.DataDirectory(), io);
  if (browser.joinable()) browser.join();
  EXPECT_TRUE(r.ok) << r.message;
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].rfind(issuer + "/authorize?response_type=code&client_id=quillet-test&"
                                      "redirect_uri=http%3A%2F%2F127.0.0.1%3A",
                             0),
            0u)
      << printed[0];
  EXPECT_NE(printed[0].find("&code_challenge_method=S256"), std::string::npos);
  EXPECT_NE(page.find("forged 400"), std::string::npos) << page;
  EXPECT_NE(page.find("Signed in. You may close this page"), std::string::npos) << page;
  EXPECT_EQ(Count("codes_exchanged"), exchanged + 1);
  EXPECT_EQ(Count("pkce_refused"), refused);

  // A sign-in declined at the provider says so.
  Control("deny");
  io.open = [&](const std::string& url) {
    browser = std::thread([url] {
      std::string command =
          "python3 -c 'import sys,urllib.request; "
          "urllib.request.urlopen(sys.argv[1]).read()' '" +
          url + "'";
      if (std::system(command.c_str()) != 0) return;
    });
    return true;
  };
  r = SignInWithBrowser(engine->settings, 0, engine->paths.DataDirectory(), io);
  if (browser.joinable()) browser.join();
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("declined"), std::string::npos) << r.message;
}

// Forwarding with both mechanisms; a token the servers stopped taking is
// renewed once; a rotated refresh token replaces the stored one; a revoked
// sign-in stops the account (nothing deleted) until it is signed in again.
// No token is written anywhere but the token file.
TEST_F(OAuthTest, PassesSignInRenewTokensAndStopWhenTheSignInIsRevoked) {
  ASSERT_TRUE(DeviceSignIn().ok);
  int refreshes = Count("refreshes");
  int forwarded = 0;
  for (Sasl sasl : {Sasl::kXOAuth2, Sasl::kOAuthBearer}) {
    SCOPED_TRACE(SaslName(sasl));
    connection().pop3_sasl = connection().smtp_sasl = sasl;
    size_t from = LogSize("QUILLET_DOVECOT_LOG");
    Deliver(std::string("oauth-") + SaslName(sasl));
    pass->RunAccountPass(0);
    EXPECT_EQ(engine->forwarded_count, ++forwarded) << ::testing::PrintToString(Entries());
    EXPECT_FALSE(Relayed(std::string("oauth-") + SaslName(sasl)).empty());
    std::string method = sasl == Sasl::kXOAuth2 ? "method=XOAUTH2" : "method=OAUTHBEARER";
    EXPECT_NE(LogSince("QUILLET_DOVECOT_LOG", from, method).find(method), std::string::npos);
  }
  // One refresh served both passes: the access token was kept.
  EXPECT_EQ(Count("refreshes"), refreshes + 1);
  std::string relay_log = Slurp(env["QUILLET_POSTFIX_LOG"]);
  EXPECT_NE(relay_log.find("sasl_method=OAUTHBEARER, sasl_username=alice"), std::string::npos);

  // The servers stop taking the kept token: one refresh, and the pass goes on.
  connection().pop3_sasl = connection().smtp_sasl = Sasl::kDefault;  // XOAUTH2
  Control("expire");
  Deliver("after-expiry");
  pass->RunAccountPass(0);
  EXPECT_EQ(engine->forwarded_count, ++forwarded) << ::testing::PrintToString(Entries());
  EXPECT_EQ(Count("refreshes"), refreshes + 2);

  // The kept token's lifetime runs out by the clock: a new one is had before
  // signing in (the servers would still take the old one).
  clock.Advance(3600 * 1000);
  Deliver("an-hour-later");
  pass->RunAccountPass(0);
  EXPECT_EQ(engine->forwarded_count, ++forwarded) << ::testing::PrintToString(Entries());
  EXPECT_EQ(Count("refreshes"), refreshes + 3);

  // A provider that rotates: the new refresh token is stored and works.
  Control("rotate", {{"on", "1"}});
  std::string before = ReadText(TokenFile());
  engine->access_tokens.Forget(0);
  Deliver("rotated");
  pass->RunAccountPass(0);
  EXPECT_EQ(engine->forwarded_count, ++forwarded) << ::testing::PrintToString(Entries());
  EXPECT_NE(ReadText(TokenFile()), before);
  engine->access_tokens.Forget(0);
  Deliver("rotated-again");
  pass->RunAccountPass(0);
  EXPECT_EQ(engine->forwarded_count, ++forwarded) << ::testing::PrintToString(Entries());

  // Revoked: an error entry that says what to do, the mail stays, and the
  // front end is told; a new sign-in lets the account forward again.
  Control("revoke");
  engine->access_tokens.Forget(0);
  Deliver("while-revoked");
  size_t waiting = MailboxSize();
  ui.ClearHistoryRows();
  pass->RunAccountPass(0);
  EXPECT_EQ(engine->forwarded_count, forwarded);
  std::vector<std::string> entries = Entries();
  bool told = false;
  for (const std::string& e : entries)
    told |= e.find("must be renewed") != std::string::npos &&
            e.find("quilletpost --authorize 0") != std::string::npos &&
            e.find("Sign in...") != std::string::npos;
  EXPECT_TRUE(told) << ::testing::PrintToString(entries);
  EXPECT_EQ(MailboxSize(), waiting);
  EXPECT_EQ(ui.sign_ins_needed, std::vector<int>{0});
  // The same from the command line: --once says so and exits 1.
  ASSERT_TRUE(engine->SaveAll());
  RunContext context;
  context.dirs = dirs();
  context.lock_dir = root();
  std::string said = root() + "/once.txt";
  context.out = context.err = std::fopen(said.c_str(), "w");
  EXPECT_EQ(RunHeadlessApp({"--headless", "--once"}, context), 1);
  std::fclose(context.out);
  EXPECT_NE(ReadText(said).find("must be renewed"), std::string::npos) << ReadText(said);
  EXPECT_EQ(MailboxSize(), waiting);
  ASSERT_TRUE(DeviceSignIn().ok);
  pass->RunAccountPass(0);
  EXPECT_EQ(engine->forwarded_count, ++forwarded) << ::testing::PrintToString(Entries());

  // The tokens: in the token file (0600) and nowhere else.
  std::string access = Stat("last_access_token");
  ASSERT_FALSE(access.empty());
  std::string tokens = ReadText(TokenFile());
  EXPECT_EQ(Mode(TokenFile()), 0600u);
  size_t rt = tokens.find("\"rt-");
  ASSERT_NE(rt, std::string::npos) << tokens;
  std::string refresh = tokens.substr(rt + 1, tokens.find('"', rt + 1) - rt - 1);
  for (const auto& entry : fs::recursive_directory_iterator(root())) {
    if (!entry.is_regular_file()) continue;
    std::string text = ReadText(entry.path());
    EXPECT_EQ(text.find(access), std::string::npos) << entry.path();
    if (entry.path() != TokenFile()) {
      EXPECT_EQ(text.find(refresh), std::string::npos) << entry.path();
    }
  }
  EXPECT_FALSE(SessionLog().empty());
}

}  // namespace
}  // namespace quillet
