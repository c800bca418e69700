/*
 * Tests the session-security layer end to end: splitting a helper command line without a shell,
 * running that helper to take one answer line, and building the SASL XOAUTH2 and OAUTHBEARER
 * responses. POP3 and SMTP sessions are then driven against a scripted server to check four
 * things: no secret is sent when TLS cannot start, bearer tokens stay out of the debug log, a
 * failing password helper stops the exchange before credentials go out, and resolved addresses are
 * tried one after another. Each AddSession call scripts one accepted connection, and Received(i)
 * is checked against the i-th script in the order they were added.
 */
#include "transport/session_security.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/command.h"
#include "support/protocol_fixture.h"
#include "support/test_helpers.h"
#include "transport/digests.h"
#include "transport/pop3_client.h"

namespace quillet {
namespace {

using Server = testing::ScriptedServer;
using testing::Host;

// Quoting follows shell word rules, but shell operators like $( ), backticks, pipes and
// redirections stay plain word text. An unclosed quote or an all-blank line yields no words at
// all, while '' yields one empty word.
TEST(CommandLine, SplitsLikeAUserWritesItWithoutAShell) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"pass show mail/pop", {"pass", "show", "mail/pop"}},
      {"  secret-tool   lookup  host 'pop.example.net' ",
       {"secret-tool", "lookup", "host", "pop.example.net"}},
      {"helper \"a b\" c\\ d 'x\\y'", {"helper", "a b", "c d", "x\\y"}},
      {"echo \"say \\\"hi\\\"\"", {"echo", "say \"hi\""}},
      // Inside double quotes a backslash keeps only $ ` " and itself, as in a shell.
      {"helper \"C:\\dir\\\\x \\$HOME\"", {"helper", "C:\\dir\\x $HOME"}},
      {"echo ''", {"echo", ""}},
      {"$(rm -rf ~); `x` | y > z", {"$(rm", "-rf", "~);", "`x`", "|", "y", ">", "z"}},
      {"open 'quote", {}},
      {"   ", {}},
  };
  // The line itself is streamed into each failure so a broken case can be told apart from the
  // others.
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;
}

// A clock that moves a second each time it is read, so time-outs come at once.
class RushingClock final : public Clock {
 public:
  // Each read advances 1000 ms, so a 5000 ms limit is passed after about five reads without any
  // real waiting.
  uint32_t TickCount() override { return tick_ += 1000; }
  std::tm LocalTime() override { return {}; }
  // Sleeping only advances the tick, so a polling loop that sleeps between checks never blocks the
  // test.
  void Sleep(uint32_t ms) override { tick_ += ms; }

 private:
  uint32_t tick_ = 0;
};

TEST(PasswordCommand, TakesTheFirstLineOrSaysWhatWentWrong) {
  testing::FakeClock clock;
  struct Case {
    const char* command;
    bool ok;
    const char* text;  // the line, or the start of the error
  } cases[] = {
      {"printf 'app-pass\\r\\nsecond line\\n'", true, "app-pass"},
      {"printf 'no line end'", true, "no line end"},
      {"sh -c 'echo locked >&2; exit 3'", false, "sh ended with status 3: locked"},
      {"printf '\\nlater'", false, "printf printed nothing on its first line"},
      {"quillet-no-such-helper x", false,
       "quillet-no-such-helper cannot be started: No such file or directory"},
      {"sh -c 'kill -9 $$'", false, "sh was ended by signal 9"},
      {"", false, "the command is empty"},
      // No shell: the words are the program's arguments, not commands.
      {"echo $(id) ; true", true, "$(id) ; true"},
  };
  for (const Case& c : cases) {
    // The 30000 ms limit is never reached with the fake clock; the events of each process decide
    // when it ends.
    CommandAnswer answer = RunForFirstLine(c.command, clock, nullptr, 30000);
    EXPECT_EQ(answer.ok, c.ok) << c.command << ": " << answer.error;
    if (c.ok)
      EXPECT_EQ(answer.first_line, c.text) << c.command;
    else
      EXPECT_EQ(answer.error.rfind(c.text, 0), 0u) << c.command << ": " << answer.error;
  }
  RushingClock rushing;
  // With the rushing clock the 60-second sleep outlasts the 5000 ms limit within a few clock
  // reads.
  CommandAnswer slow = RunForFirstLine("sleep 60", rushing, nullptr, 5000);
  EXPECT_FALSE(slow.ok);
  EXPECT_EQ(slow.error, "sleep gave no answer within the time-out");
  // A token cancelled before the call must still stop the run even though this clock never moves.
  CancelToken token;
  token.Cancel();
  EXPECT_EQ(RunForFirstLine("sleep 60", clock, &token, 30000).error, "sleep was stopped");
}

// A helper's answer is taken when it comes, whatever it leaves running, and
// an answer that would break a protocol line is refused.
TEST(PasswordCommand, TakesTheLineAtOnceEndsWhatIsLeftAndRefusesHostileOutput) {
  testing::FakeClock clock;  // never moves: only the events end the waits
  std::string pid_file = ::testing::TempDir() + "quillet-helper-child.pid";
  // Removing the file first keeps a pid from an earlier run from satisfying the checks below.
  std::remove(pid_file.c_str());
  RushingClock rushing;
  // "wait" keeps the shell alive until its background sleep ends, so the shell neither exits nor
  // closes its output.
  CommandAnswer left =
      RunForFirstLine("sh -c 'echo secret; sleep 300 & wait'", rushing, nullptr, 30000);
  // The command waits for its child: the line is there, but the command has
  // neither ended nor closed its output, so the time-out ends them both.
  EXPECT_EQ(left.error, "sh gave no answer within the time-out");
  // Here the shell exits right after writing the child's pid, while the background sleep still
  // holds the output pipe open.
  CommandAnswer answer = RunForFirstLine(
      "sh -c 'echo secret; sleep 300 & echo $! > " + pid_file + "'", clock, nullptr, 30000);
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.first_line, "secret");
  std::ifstream in(pid_file);
  // child stays 0 if the file was never written, which the ASSERT_GT below catches.
  long child = 0;
  in >> child;
  ASSERT_GT(child, 0);
  // The child it left holding the pipe is ended (gone, or a zombie for init).
  EXPECT_TRUE(testing::WaitUntil([&] {
    // /proc/<pid>/stat starts with the pid, the name in parentheses and a state letter. A failed
    // read means the process is gone, and state Z means it ended and awaits reaping.
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, name, state;
    return !(stat >> pid >> name >> state) || state == "Z";
  }));
  std::remove(pid_file.c_str());
  struct Case {
    const char* command;
    const char* error;
  } cases[] = {
      {"printf 'secret\\rDELE 1\\n'", "printf printed a carriage return or a NUL byte"},
      {"printf 'sec\\000ret\\n'", "printf printed a carriage return or a NUL byte"},
      {"sh -c 'yes x | head -c 100000 | tr -d \"\\n\"'", "sh printed more than 4096 bytes"},
  };
  for (const Case& c : cases) {
    CommandAnswer refused = RunForFirstLine(c.command, clock, nullptr, 30000);
    EXPECT_FALSE(refused.ok) << c.command;
    EXPECT_EQ(refused.error.rfind(c.error, 0), 0u) << c.command << ": " << refused.error;
  }
}

TEST(SaslResponses, CarryTheTokenAsEachMechanismWantsIt) {
  auto decode = [](const std::string& base64) {
    // The zero-filled buffer leaves any bytes past the decoded length as NULs, which the trim
    // below removes.
    uint8_t decoded[512] = {};
    size_t n = Base64Decode(base64, decoded, sizeof decoded);
    std::string text(reinterpret_cast<char*>(decoded), n);
    return text.substr(0, text.find_last_not_of('\0') + 1);  // the padding's zero bytes
  };
  // The XOAUTH2 layout: user=<name>^A, auth=Bearer <token>^A, then a final ^A.
  EXPECT_EQ(decode(XOAuth2Response("me@example.net", "ya29.tok")),
            std::string("user=me@example.net\x01") + "auth=Bearer ya29.tok\x01\x01");
  // In the OAUTHBEARER header, a comma in the name becomes =2C and '=' becomes =3D. Host and port
  // follow as ^A-separated fields before the bearer token.
  EXPECT_EQ(decode(OAuthBearerResponse("a,b=c", "mail.example.net", 995, "tok")),
            std::string("n,a=a=2Cb=3Dc,\x01host=mail.example.net\x01port=995\x01") +
                "auth=Bearer tok\x01\x01");
}

class SessionSecurityTest : public testing::ProtocolTest {
 protected:
  Connection& connection() { return engine->settings.connections[0]; }
  // Each failure adds a message row, often followed by the server's reply line ending in two
  // spaces.
  std::vector<std::string> Errors() { return ui.RowTexts(); }
};

// Told to use STLS or STARTTLS, a client facing a server without it sends
// nothing after the request: no user name, no password, no mail.
TEST_F(SessionSecurityTest, NoSecretGoesOutWhenTheServerOffersNoTls) {
  connection().pop3_security = Security::kStartTls;
  // Both protocols are set to require in-band TLS, so a plain login is never acceptable here.
  connection().smtp_security = Security::kStartTls;
  server.AddSession({Server::S("+OK POP3 ready\r\n"), Server::C("STLS\r\n"),
                     Server::S("-ERR command not recognised\r\n"), Server::C("QUIT\r\n"),
                     Server::S("+OK\r\n")});
  // A server that talks ahead of its answer is not trusted either.
  server.AddSession({Server::S("+OK POP3 ready\r\n"), Server::C("STLS\r\n"),
                     Server::S("+OK go ahead\r\n+OK logged in\r\n")});
  // AUTH is offered but STARTTLS is not, so the SMTP credentials set below must stay unsent.
  server.AddSession({Server::S("220 relay\r\n"), Server::C("EHLO " + Host() + "\r\n"),
                     Server::S("250-relay\r\n250 AUTH PLAIN LOGIN\r\n")});
  server.AddSession({Server::S("220 relay\r\n"), Server::C("EHLO " + Host() + "\r\n"),
                     Server::S("250-relay\r\n250 STARTTLS\r\n"), Server::C("STARTTLS\r\n"),
                     Server::S("454 TLS not available\r\n")});
  // SMTP authentication with a user and password gives the client a secret it could leak.
  account().smtp_auth = 1;
  SetText(account().smtp_auth_user, "alice");
  SetText(account().smtp_auth_password, "relay-secret");

  EXPECT_LT(session().OpenRcvSession(0), 0);
  EXPECT_LT(session().OpenRcvSession(0), 0);
  for (int i = 0; i < 2; ++i) {
    // The connection itself opens (1), but the greeting step returns 0 because TLS could not
    // start.
    ASSERT_EQ(session().OpenSendSession(0), 1);
    EXPECT_EQ(session().SmtpGreeting(0), 0);
    session().CloseSession(0, false);
  }
  ASSERT_TRUE(server.WaitDone());
  // After a refused STLS the client only says QUIT. After pipelined data it sends nothing more at
  // all.
  EXPECT_EQ(server.Received(0), "STLS\r\nQUIT\r\n");
  EXPECT_EQ(server.Received(1), "STLS\r\n");
  EXPECT_EQ(server.Received(2), "EHLO " + Host() + "\r\n");
  EXPECT_EQ(server.Received(3), "EHLO " + Host() + "\r\nSTARTTLS\r\n");
  // The pipelined case records no server line, since no refusal was received.
  EXPECT_EQ(Errors(),
            (std::vector<std::string>{
                "TLS error: the POP3 server does not offer STLS. Nothing was sent in clear.",
                "-ERR command not recognised  ",
                "TLS error: the POP3 server sent data ahead of TLS. Nothing was sent in clear.",
                "TLS error: the SMTP server does not offer STARTTLS. Nothing was sent in clear.",
                "TLS error: the SMTP server refused STARTTLS. Nothing was sent in clear.",
                "454 TLS not available  "}));
}

TEST_F(SessionSecurityTest, Pop3BearerTokensComeFromTheCommandAndStayOutOfTheLog) {
  // Debug logging is on so the session log holds the traffic checked at the end.
  engine->settings.global.debug_logging = 1;
  connection().pop3_sasl = Sasl::kXOAuth2;
  connection().pop3_password_command = "printf 'ya29.token-one\\n'";
  std::string xoauth2 = XOAuth2Response("alice", "ya29.token-one");
  server.AddSession({Server::S("+OK ready\r\n"), Server::C("AUTH XOAUTH2\r\n"), Server::S("+ \r\n"),
                     Server::C(xoauth2 + "\r\n"), Server::S("+OK welcome\r\n"),
                     Server::C("STAT\r\n"), Server::S("+OK 2 100\r\n")});
  // OAUTHBEARER refused: the server explains in a challenge, the client ends
  // the exchange with ^A and records the final answer.
  std::string bearer = OAuthBearerResponse("alice", "127.0.0.1", server.port(), "ya29.token-one");
  // The client builds this with the server's live port, so the expected response has to use the
  // same port.
  server.AddSession({Server::S("+OK ready\r\n"), Server::C("AUTH OAUTHBEARER\r\n"),
                     Server::S("+ \r\n"), Server::C(bearer + "\r\n"),
                     Server::S("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n"), Server::C("AQ==\r\n"),
                     Server::S("-ERR authentication failed\r\n")});
  server.AddSession({Server::S("+OK ready\r\n"), Server::C("AUTH XOAUTH2\r\n"),
                     Server::S("-ERR unknown mechanism\r\n")});
  // 2 is the message count from the STAT reply, so login succeeded with the token printed by the
  // command.
  EXPECT_EQ(session().OpenRcvSession(0), 2);
  session().CloseSession(0, false);
  connection().pop3_sasl = Sasl::kOAuthBearer;
  EXPECT_LT(session().OpenRcvSession(0), 0);
  connection().pop3_sasl = Sasl::kXOAuth2;
  EXPECT_LT(session().OpenRcvSession(0), 0);
  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "POP3 authentication error. (Type=OAUTHBEARER)",
                          "+ eyJzdGF0dXMiOiI0MDEifQ==  ", "-ERR authentication failed  ",
                          "The POP3 server cannot accept <XOAUTH2> authentication type .",
                          "-ERR unknown mechanism  "}));
  std::string log = SessionLog();
  // Lines carrying the SASL response are logged masked as stars.
  EXPECT_NE(log.find("[->]*****\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("token-one"), std::string::npos);
  EXPECT_EQ(log.find(xoauth2), std::string::npos);
  EXPECT_EQ(log.find(bearer), std::string::npos);
}

TEST_F(SessionSecurityTest, SmtpBearerTokenAuthenticatesWithoutTheSpecifiedChoice) {
  engine->settings.global.debug_logging = 1;
  connection().smtp_sasl = Sasl::kXOAuth2;
  SetText(account().smtp_auth_user, "me@example.org");
  // With no password command set, the token comes from the SMTP password field.
  SetText(account().smtp_auth_password, "tok-from-field");
  std::string response = XOAuth2Response("me@example.org", "tok-from-field");
  server.AddSession({Server::S("220 relay\r\n"), Server::C("EHLO " + Host() + "\r\n"),
                     Server::S("250-relay\r\n250 AUTH XOAUTH2 PLAIN\r\n"),
                     Server::C("AUTH XOAUTH2\r\n"), Server::S("334 \r\n"),
                     Server::C(response + "\r\n"), Server::S("235 ok\r\n")});
  // On an error challenge the client answers with an empty line and then reports the 535 reply.
  server.AddSession({Server::S("220 relay\r\n"), Server::C("EHLO " + Host() + "\r\n"),
                     Server::S("250-relay\r\n250 AUTH XOAUTH2\r\n"), Server::C("AUTH XOAUTH2\r\n"),
                     Server::S("334 \r\n"), Server::C(response + "\r\n"),
                     Server::S("334 eyJzdGF0dXMiOiI0MDAifQ==\r\n"), Server::C("\r\n"),
                     Server::S("535 5.7.8 bad token\r\n")});
  // The server offers only PLAIN, so the client gives up without falling back from XOAUTH2.
  server.AddSession({Server::S("220 relay\r\n"), Server::C("EHLO " + Host() + "\r\n"),
                     Server::S("250 AUTH PLAIN\r\n")});
  // The expected greeting results follow the three scripted sessions in order: success, then
  // challenge failure, then mechanism not offered.
  for (int expected : {1, -1, -1}) {
    ASSERT_EQ(session().OpenSendSession(0), 1);
    EXPECT_EQ(session().SmtpGreeting(0), expected);
    session().CloseSession(0, false);
  }
  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "SMTP authentication error. (Type=XOAUTH2)",
                          "334 eyJzdGF0dXMiOiI0MDAifQ==  ", "535 5.7.8 bad token  ",
                          "The SMTP server cannot accept <XOAUTH2> authentication type .",
                          "250 AUTH PLAIN  "}));
  EXPECT_EQ(SessionLog().find("tok-from-field"), std::string::npos);
  EXPECT_EQ(SessionLog().find(response), std::string::npos);
}

TEST_F(SessionSecurityTest, AFailingPasswordCommandKeepsTheServerUntouched) {
  connection().pop3_password_command = "sh -c 'echo keyring is locked >&2; exit 1'";
  connection().smtp_password_command = "quillet-no-such-helper";
  account().smtp_auth = 1;
  // The POP3 helper fails before any connection is made, which accepted() == 0 confirms.
  EXPECT_LT(session().OpenRcvSession(0), 0);
  EXPECT_EQ(server.accepted(), 0);
  server.AddSession({Server::S("220 relay\r\n"), Server::C("EHLO " + Host() + "\r\n"),
                     Server::S("250 AUTH PLAIN\r\n")});
  // For SMTP the connection and EHLO happen, but the failed helper stops the greeting before any
  // AUTH command.
  ASSERT_EQ(session().OpenSendSession(0), 1);
  EXPECT_EQ(session().SmtpGreeting(0), -1);
  session().CloseSession(0, false);
  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "The POP3 password command failed: sh ended with status 1: keyring is "
                          "locked.",
                          "The SMTP password command failed: quillet-no-such-helper cannot be "
                          "started: No such file or directory."}));
}

// Names resolve to IPv6 and IPv4 addresses, tried in turn: one that refuses
// costs no error entry when the next one answers.
TEST_F(SessionSecurityTest, EachAddressIsTriedInTurn) {
  // The bracketed IPv6 literal resolves to ::1, where nothing listens on this port.
  std::vector<HostAddress> addresses = ResolveHost("[::1]", nullptr);
  std::vector<HostAddress> v4 = ResolveHost("127.0.0.1", nullptr);
  ASSERT_EQ(v4.size(), 1u);
  ASSERT_EQ(v4[0].family(), AF_INET);
  addresses.insert(addresses.end(), v4.begin(), v4.end());
  // The first session only greets, for the raw ConnectAny check. The second session serves the
  // full login made by OpenRcvSession.
  server.AddSession({Server::S("+OK\r\n")});
  server.AddSession(Then(Login(0), Quit()));
  // Nothing listens on the server's port on ::1 (it listens on 127.0.0.1).
  ASSERT_EQ(channel().ConnectAny(addresses, server.port(), false, "connect"), 1);
  channel().Close();
  EXPECT_TRUE(Errors().empty());
  // localhost goes through the same resolve-and-try path, so any refused address must again leave
  // no error row.
  SetText(account().pop3_server, "localhost");
  EXPECT_EQ(session().OpenRcvSession(0), 0);
  session().CloseSession(0, true);
  EXPECT_TRUE(Errors().empty());
}

}  // namespace
}  // namespace quillet
