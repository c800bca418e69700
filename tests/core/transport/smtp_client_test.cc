/*
 * Checks the SMTP client against a scripted relay. Plain helpers are called directly: reply
 * completeness, DATA encoding, splitting of forward addresses, capability parsing and error texts.
 * Each fixture test queues one scripted session per connection it will open, with client lines
 * (C), server replies (S) and message text (Data) joined by Then. It then calls OpenSendSession,
 * SmtpGreeting and one or more SmtpTransaction calls in that order, and ends with CloseSession or
 * EndSendSession. Results are judged by the Delivery value, the bytes the server got, the session
 * log and the recorded Entries.
 */
#include "transport/smtp_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/protocol_fixture.h"
#include "transport/digests.h"

namespace quillet {
namespace {

using Server = testing::ScriptedServer;

// A reply is complete only when its last line starts with three digits followed by a blank or
// CRLF. "250-first" still waits for more, "25x" is no code, and an empty reply is never complete.
// In "junk\r\n354 go\r\n" only the last line counts, so that reply is complete.
TEST(SmtpReplies, MultiLineTest) {
  struct Case {
    const char* reply;
    bool complete;
  } cases[] = {
      {"250 OK\r\n", true}, {"250-first\r\n", false}, {"250-a\r\n250 b\r\n", true}, {"", false},
      {"250\r\n", true},    {"25x ok\r\n", false},    {"junk\r\n354 go\r\n", true}};
  // The reply text is printed with a failure so the failing case can be told apart from the
  // others.
  for (const Case& c : cases) EXPECT_EQ(IsSmtpReplyComplete(c.reply), c.complete) << c.reply;
}

// What goes between DATA and the final dot is the same whether the text is
// encoded whole, a byte at a time, or in blocks of three.
TEST(SmtpReplies, DataIsCrLfAndDotStuffedHoweverItIsFed) {
  // `text` is what is fed in; `data` is what must appear between DATA and the final dot.
  struct Case {
    std::string text;
    std::string data;
  } cases[] = {
      {"a\r\nb\r\n", "a\r\nb\r\n"},
      {"lf\nonly", "lf\r\nonly\r\n"},
      {"cr\ronly\r", "cr\r\nonly\r\n"},
      {".\r\n.a\n..b\r\nc.d\r\n", "..\r\n..a\r\n...b\r\nc.d\r\n"},
      {"\r\n\r\n.", "\r\n\r\n..\r\n"},
      {"x\n.\r\n", "x\r\n..\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The first step is longer than the text, so the text goes in as one piece. Steps of 1 and 3
    // split CR from LF and a leading dot from the break before it. The encoder therefore has to
    // remember across calls whether it sits at a line start or just after a CR. For example, in
    // "x\n.\r\n" fed a byte at a time, the dot arrives alone and must still be doubled.
    for (size_t step : {c.text.size() + 1, size_t{1}, size_t{3}}) {
      DataEncoder encoder;
      std::string out;
      // For empty text this loop never runs, so only Finish adds to `out`, and the expected result
      // is empty, not a lone CRLF.
      for (size_t at = 0; at < c.text.size(); at += step)
        encoder.Feed(std::string_view(c.text).substr(at, step), out);
      // Finish ends a last line that has no break, so "lf\nonly" gives "lf\r\nonly\r\n" and a
      // trailing lone "." becomes "..\r\n".
      encoder.Finish(out);
      EXPECT_EQ(out, c.data) << c.text << " in steps of " << step;
    }
    // The one-call form, with a null second argument, must give the same bytes as the fed encoder.
    EXPECT_EQ(DataPayload(c.text, nullptr), c.data);
  }
}

// Twelve addresses, each followed by two blanks: a run of blanks counts as one separator, only the
// first ten are kept, and input of blanks alone gives no address.
TEST(SmtpReplies, AddressesSplitAtRunsOfBlanksTenAtMost) {
  std::string twelve;
  for (int i = 1; i <= 12; ++i) twelve += "a" + std::to_string(i) + "@x  ";
  std::vector<std::string> out = ForwardAddresses(twelve);
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(out.front(), "a1@x");
  EXPECT_EQ(out.back(), "a10@x");
  EXPECT_TRUE(ForwardAddresses("   ").empty());
}

// Greeting and Ehlo build the opening of a session so each test only scripts what follows.
class SmtpClientTest : public testing::ProtocolTest {
 protected:
  static Server::Script Greeting() { return {Server::S("220 relay ready\r\n")}; }
  // The EHLO line carries testing::Host(); `capabilities` is the server's whole reply, multi-line
  // or not.
  static Server::Script Ehlo(const std::string& capabilities) {
    return {Server::C("EHLO " + testing::Host() + "\r\n"), Server::S(capabilities)};
  }
};

TEST_F(SmtpClientTest, HeloAndATransactionWithTheDataDotStuffedAndEndedInCrLf) {
  // Two addresses separated by blanks give two RCPT TO commands, in the order written.
  SetText(account().forward_to, "a@x  b@y");
  std::string text =
      "Subject: hi\r\nTo: a@x\r\n\r\nline one\r\n.\r\n.starts with a dot\r\nlast\r\ntrailing bytes";
  server.AddSession(Then(
      Greeting(), {Server::C("EHLO " + testing::Host() + "\r\n"), Server::S("250 hello\r\n"),
                   Server::C("MAIL FROM: <me@example.org>\r\n"), Server::S("250 ok\r\n"),
                   Server::C("RCPT TO: <a@x>\r\n"), Server::S("250 ok\r\n"),
                   Server::C("RCPT TO: <b@y>\r\n"), Server::S("250-ok\r\n250 really\r\n", {7}),
                   Server::C("DATA\r\n"), Server::S("354 go ahead\r\n"), Server::Data(),
                   Server::S("250 queued\r\n"), Server::C("QUIT\r\n"), Server::S("221 bye\r\n")}));
  // Debug logging on, so SessionLog holds the trace checked below.
  engine->settings.global.debug_logging = 1;
  ASSERT_EQ(session().OpenSendSession(0), 1);
  ASSERT_EQ(session().SmtpGreeting(0), 1);
  // The text ends in "trailing bytes" with no break, so CRLF is added before the final dot.
  ASSERT_EQ(session().SmtpTransaction(0, text), Delivery::kAccepted);
  session().CloseSession(0, true);
  // Every line that begins with a dot gets one more; the last line is not lost.
  EXPECT_EQ(server.DataOf(0),
            "Subject: hi\r\nTo: a@x\r\n\r\nline one\r\n..\r\n..starts with a dot\r\nlast\r\n"
            "trailing bytes\r\n.\r\n");
  // Lines sent by the client appear in the log after "[->]"; header lines are traced, body lines
  // are not.
  std::string log = SessionLog();
  EXPECT_NE(log.find("[->]Subject: hi\r\n"), std::string::npos);  // headers traced
  EXPECT_EQ(log.find("line one"), std::string::npos);             // body not traced
  // CloseSession(0, true) goes with the script's QUIT and leaves "Closing....." as the last
  // status.
  EXPECT_EQ(ui.StatusTexts().back(), "Closing.....");
}

// The first server offers CRAM-MD5, LOGIN and PLAIN and LOGIN is used, so the choice follows the
// client's own order, not the server's. The next two servers each offer one mechanism, which is
// used. The fourth offers no AUTH, so the greeting fails with -1 and the entry lists all three
// mechanisms.
TEST_F(SmtpClientTest, EhloChoosesByTheSearchOrderAndMasksTheSecret) {
  engine->settings.global.debug_logging = 1;
  account().smtp_auth = 1;
  SetText(account().smtp_auth_user, "tim");
  SetText(account().smtp_auth_password, "tanstaaftanstaaf");
  std::string caps = "250-relay\r\n250-AUTH CRAM-MD5 LOGIN PLAIN\r\n250 8BITMIME\r\n";
  server.AddSession(
      Then(Then(Greeting(), Ehlo(caps)),
           {Server::C("AUTH LOGIN\r\n"), Server::S("334 VXNlcm5hbWU6\r\n"),
            Server::C(Base64EncodeText("tim") + "\r\n"), Server::S("334 UGFzc3dvcmQ6\r\n"),
            Server::C(Base64EncodeText("tanstaaftanstaaf") + "\r\n"), Server::S("235 ok\r\n")}));
  server.AddSession(Then(
      Then(Greeting(), Ehlo("250-relay\r\n250 AUTH PLAIN\r\n")),
      {Server::C("AUTH PLAIN dGltAHRpbQB0YW5zdGFhZnRhbnN0YWFm\r\n"), Server::S("235 ok\r\n")}));
  server.AddSession(
      Then(Then(Greeting(), Ehlo("250-relay\r\n250 AUTH CRAM-MD5\r\n")),
           {Server::C("AUTH CRAM-MD5\r\n"),
            Server::S("334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n"),
            Server::C("dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\r\n"),
            Server::S("235 ok\r\n")}));
  // The script ends after the EHLO reply: no AUTH command is expected once the capabilities lack
  // AUTH.
  server.AddSession(Then(Then(Greeting(), Ehlo("250 SIZE 1000\r\n")), {}));
  // These scripts hold no QUIT, and CloseSession is called with false; the first test, whose
  // script has QUIT, passes true.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(session().OpenSendSession(0), 1);
    EXPECT_EQ(session().SmtpGreeting(0), 1) << i;
    session().CloseSession(0, false);
  }
  ASSERT_EQ(session().OpenSendSession(0), 1);
  EXPECT_EQ(session().SmtpGreeting(0), -1);
  session().CloseSession(0, false);
  // A server reply is recorded with two blanks where its CRLF stood, as "250 SIZE 1000  " shows.
  EXPECT_EQ(Entries(),
            (std::vector<std::string>{
                "The SMTP server cannot accept <LOGIN/PLAIN/CRAM-MD5> authentication type .",
                "250 SIZE 1000  "}));
  std::string log = SessionLog();
  // No form of the password may reach the log: not plain, not Base64, and not inside the PLAIN or
  // CRAM-MD5 answers.
  for (const std::string& secret :
       {std::string("tanstaaftanstaaf"), Base64EncodeText("tanstaaftanstaaf"),
        std::string("dGltAHRpbQB0YW5zdGFhZnRhbnN0YWFm"),
        std::string("dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw")})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  // The PLAIN command is still traced, with its argument masked.
  EXPECT_NE(log.find("[->]AUTH PLAIN *****\r\n"), std::string::npos);
}

TEST_F(SmtpClientTest, RefusalsAreRecordedWithTheReply) {
  SetText(account().forward_to, "a@x");
  // Session one refuses at the greeting, session two refuses MAIL FROM, and session three refuses
  // the message after its text.
  server.AddSession({Server::S("554 no service\r\n")});
  server.AddSession(
      Then(Greeting(),
           {Server::C("EHLO " + testing::Host() + "\r\n"), Server::S("250 hi\r\n"),
            Server::C("MAIL FROM: <me@example.org>\r\n"), Server::S("550 who are you\r\n")}));
  server.AddSession(Then(
      Greeting(), {Server::C("EHLO " + testing::Host() + "\r\n"), Server::S("250 hi\r\n"),
                   Server::C("MAIL FROM: <me@example.org>\r\n"), Server::S("250 ok\r\n"),
                   Server::C("RCPT TO: <a@x>\r\n"), Server::S("250 ok\r\n"), Server::C("DATA\r\n"),
                   Server::S("354 go\r\n"), Server::Data(), Server::S("552 too big\r\n")}));
  // A 554 greeting already fails OpenSendSession with -1, so SmtpGreeting is never reached for
  // that session.
  EXPECT_EQ(session().OpenSendSession(0), -1);
  session().CloseSession(0, false);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(session().OpenSendSession(0), 1);
    ASSERT_EQ(session().SmtpGreeting(0), 1);
    EXPECT_EQ(session().SmtpTransaction(0, "Subject: x\r\n\r\nbody\r\n"), Delivery::kRefused);
    session().CloseSession(0, false);
  }
  // A refused MAIL FROM records the invalid-mailbox text before the reply itself; the other
  // refusals record only the reply.
  EXPECT_EQ(Entries(),
            (std::vector<std::string>{"554 no service  ", "Error: Mailbox address is invalid.",
                                      "550 who are you  ", "552 too big  "}));
}

// Any 2yz completes a command; RSET's answer counts too.
TEST_F(SmtpClientTest, EveryPositiveReplyIsTakenAndARefusedResetIsNot) {
  // 251 and 252 both count as success for a recipient. A 502 answer to RSET makes SmtpReset return
  // -1 and is recorded.
  SetText(account().forward_to, "a@x b@y");
  server.AddSession(Then(
      Greeting(),
      {Server::C("EHLO " + testing::Host() + "\r\n"), Server::S("250 hi\r\n"),
       Server::C("MAIL FROM: <me@example.org>\r\n"), Server::S("250 ok\r\n"),
       Server::C("RCPT TO: <a@x>\r\n"), Server::S("251 will forward\r\n"),
       Server::C("RCPT TO: <b@y>\r\n"), Server::S("252 cannot verify, will try\r\n"),
       Server::C("DATA\r\n"), Server::S("354 go\r\n"), Server::Data(), Server::S("250 queued\r\n"),
       Server::C("RSET\r\n"), Server::S("502 not implemented\r\n")}));
  ASSERT_EQ(session().OpenSendSession(0), 1);
  ASSERT_EQ(session().SmtpGreeting(0), 1);
  EXPECT_EQ(session().SmtpTransaction(0, "Subject: x\r\n\r\nbody\r\n"), Delivery::kAccepted);
  // RSET follows an accepted transaction on the same connection.
  EXPECT_EQ(session().SmtpReset(0), -1);
  session().CloseSession(0, false);
  EXPECT_EQ(Entries(), std::vector<std::string>{"502 not implemented  "});
}

TEST_F(SmtpClientTest, ALargeBodyIsSentWhole) {
  // Each line is 22 bytes plus its number's digits: 88890 digits for 0 to 19999, so the body is
  // 528890 bytes. No line starts with a dot, so the data must equal the text plus ".\r\n".
  std::string body;
  for (int i = 0; i < 20000; ++i) body += "line " + std::to_string(i) + " of a long body\r\n";
  std::string text = "Subject: big\r\n\r\n" + body;
  server.AddSession(Then(
      Greeting(),
      {Server::C("EHLO " + testing::Host() + "\r\n"), Server::S("250 hi\r\n"),
       Server::C("MAIL FROM: <me@example.org>\r\n"), Server::S("250 ok\r\n"),
       Server::C("RCPT TO: <phone@example.net>\r\n"), Server::S("250 ok\r\n"),
       Server::C("DATA\r\n"), Server::S("354 go\r\n"), Server::Data(), Server::S("250 ok\r\n")}));
  ASSERT_EQ(session().OpenSendSession(0), 1);
  ASSERT_EQ(session().SmtpGreeting(0), 1);
  EXPECT_EQ(session().SmtpTransaction(0, text), Delivery::kAccepted);
  session().CloseSession(0, false);
  // The text already ends in CRLF, so only the dot line is added.
  EXPECT_EQ(server.DataOf(0), text + ".\r\n");
}

// The first EHLO line names the host, so "PIPELINING" on it is ignored, while lower-case
// "pipelining" on a later line counts. A one-line reply is only the greeting line and so has no
// extensions.
TEST(SmtpReplies, CapabilitiesAreTheKeywordsAfterTheGreetingLine) {
  SmtpCapabilities c = ParseCapabilities(
      "250-relay.example PIPELINING\r\n250-SIZE 1000\r\n250-pipelining\r\n250 CHUNKING\r\n");
  EXPECT_TRUE(c.pipelining);
  EXPECT_TRUE(c.chunking);
  // The greeting line names the host, not an extension.
  c = ParseCapabilities("250-PIPELINING\r\n250 8BITMIME\r\n");
  EXPECT_FALSE(c.pipelining);
  EXPECT_FALSE(c.chunking);
  EXPECT_FALSE(ParseCapabilities("250 CHUNKING\r\n").chunking);
}

// With PIPELINING and CHUNKING every command of a message and its text go
// out before any answer is read: the script answers only once it has all.
// The text is sent as it is (no dot added), and a second message follows on
// the same connection without RSET.
TEST_F(SmtpClientTest, PipelinedChunksCarryAMessageInOneTurn) {
  // With BDAT nothing is dot-stuffed; only the missing final CRLF is added. `sent` is 12 + 2 + 6 +
  // 6 = 26 bytes, so the command is "BDAT 26 LAST".
  std::string text = "Subject: x\r\n\r\n.dot\r\nlast";
  std::string sent = "Subject: x\r\n\r\n.dot\r\nlast\r\n";
  // Only client lines, no reply between them: the client must write MAIL, RCPT, BDAT and the chunk
  // before reading any answer.
  Server::Script message = {Server::C("MAIL FROM: <me@example.org>\r\n"),
                            Server::C("RCPT TO: <phone@example.net>\r\n"),
                            Server::C("BDAT " + std::to_string(sent.size()) + " LAST\r\n"),
                            Server::C("Subject: x\r\n"),
                            Server::C("\r\n"),
                            Server::C(".dot\r\n"),
                            Server::C("last\r\n")};
  Server::Script script = Then(Greeting(), Ehlo("250-relay\r\n250-PIPELINING\r\n250 CHUNKING\r\n"));
  // One reply block answers MAIL, RCPT and BDAT in turn.
  script = Then(Then(script, message), {Server::S("250 ok\r\n250 ok\r\n250 queued\r\n")});
  // The second is refused at its recipient: the relay answers the chunk too,
  // and nothing of it is delivered.
  script = Then(Then(script, message), {Server::S("250 ok\r\n550 no such user\r\n554 no "
                                                  "valid recipients\r\n")});
  // A refusal ends the transaction at the relay: the third needs no RSET.
  script = Then(Then(script, message), {Server::S("250 ok\r\n250 ok\r\n250 queued\r\n")});
  // QUIT is expected after the third message, from EndSendSession.
  server.AddSession(Then(script, {Server::C("QUIT\r\n"), Server::S("221 bye\r\n")}));
  ASSERT_EQ(session().OpenSendSession(0), 1);
  ASSERT_EQ(session().SmtpGreeting(0), 1);
  EXPECT_EQ(session().SmtpTransaction(0, text), Delivery::kAccepted);
  // The second message's RCPT is refused, so its outcome is kRefused even though BDAT was answered
  // as well.
  EXPECT_EQ(session().SmtpTransaction(0, text), Delivery::kRefused);
  EXPECT_EQ(session().SmtpTransaction(0, text), Delivery::kAccepted);
  session().EndSendSession(0);
  // Only the recipient refusal is recorded, not the 554 that answered the chunk.
  EXPECT_EQ(Entries(), std::vector<std::string>{"550 no such user  "});
}

// With PIPELINING alone the commands go in one write up to DATA. When a
// recipient of several is refused but DATA is let through anyway, the dot
// would deliver an empty message to the others: the connection is dropped.
TEST_F(SmtpClientTest, APipelinedRefusalNeverSendsTheText) {
  // Two recipients: the second is refused, yet DATA is still answered with 354.
  SetText(account().forward_to, "a@x b@y");
  server.AddSession(
      Then(Then(Greeting(), Ehlo("250-relay\r\n250 PIPELINING\r\n")),
           {Server::C("MAIL FROM: <me@example.org>\r\n"), Server::C("RCPT TO: <a@x>\r\n"),
            Server::C("RCPT TO: <b@y>\r\n"), Server::C("DATA\r\n"),
            Server::S("250 ok\r\n250 ok\r\n550 no such user\r\n354 go\r\n")}));
  ASSERT_EQ(session().OpenSendSession(0), 1);
  ASSERT_EQ(session().SmtpGreeting(0), 1);
  EXPECT_EQ(session().SmtpTransaction(0, "Subject: x\r\n\r\nbody\r\n"), Delivery::kRefused);
  // Instead of sending text the client closes the connection, so the 354 is never acted on.
  EXPECT_FALSE(channel().is_open());
  ASSERT_TRUE(server.WaitDone());
  // `Received` holds every byte the server got; no header line may be among them.
  EXPECT_EQ(server.Received(0).find("Subject"), std::string::npos);
  EXPECT_EQ(Entries(), std::vector<std::string>{"550 no such user  "});
}

// With PIPELINING alone, the next message's envelope travels with the dot:
// the script answers the dot only once it has the next DATA, so a client
// waiting for that answer first would never get it. The outcome of each
// message is still its own: the second dot is refused for now.
TEST_F(SmtpClientTest, TheNextEnvelopeTravelsWithTheDot) {
  // MAIL, RCPT and DATA as one block, written together with PIPELINING.
  Server::Script envelope = {Server::C("MAIL FROM: <me@example.org>\r\n"),
                             Server::C("RCPT TO: <phone@example.net>\r\n"), Server::C("DATA\r\n")};
  Server::Script script = Then(Greeting(), Ehlo("250-relay\r\n250 PIPELINING\r\n"));
  // The first message: its envelope is answered, then its text and dot arrive.
  script =
      Then(Then(script, envelope), {Server::S("250 ok\r\n250 ok\r\n354 go\r\n"), Server::Data()});
  // "250 queued" answers the first message's dot; the script sends it only after the second
  // envelope, so the client must write that envelope before reading the answer.
  script = Then(Then(script, envelope),
                {Server::S("250 queued\r\n250 ok\r\n250 ok\r\n354 go\r\n"), Server::Data()});
  // "451 try later" answers the second message's dot, so that transaction ends as kFailed while
  // the first and third are accepted.
  script =
      Then(Then(script, envelope), {Server::S("451 try later\r\n250 ok\r\n250 ok\r\n354 go\r\n"),
                                    Server::Data(), Server::S("250 queued\r\n")});
  // The third opened a fourth that never came: no QUIT could follow a DATA.
  server.AddSession(Then(script, envelope));
  // Each transaction below passes true as its last argument.
  ASSERT_EQ(session().OpenSendSession(0), 1);
  ASSERT_EQ(session().SmtpGreeting(0), 1);
  EXPECT_EQ(session().SmtpTransaction(0, "Subject: 1\r\n\r\none\r\n", true), Delivery::kAccepted);
  EXPECT_EQ(session().SmtpTransaction(0, "Subject: 2\r\n\r\ntwo\r\n", true), Delivery::kFailed);
  EXPECT_EQ(session().SmtpTransaction(0, "Subject: 3\r\n\r\nthree\r\n", true), Delivery::kAccepted);
  session().EndSendSession(0);
  // After EndSendSession the channel is closed, and the server never got QUIT.
  EXPECT_FALSE(channel().is_open());
  ASSERT_TRUE(server.WaitDone());
  EXPECT_EQ(server.DataOf(0), "Subject: 3\r\n\r\nthree\r\n.\r\n");
  EXPECT_EQ(server.Received(0).find("QUIT"), std::string::npos);
  // The temporary refusal is recorded like the others, with its reply text.
  EXPECT_EQ(Entries(), std::vector<std::string>{"451 try later  "});
}

// A known code gives "Communication error.: " followed by its cause; an unknown one gives " code="
// followed by its number. WsaCodeFromErrno turns errno values into these codes, so ECONNREFUSED
// leads to the "Connection refused." text.
TEST(ErrorTexts, KnownAndUnknownCodes) {
  EXPECT_EQ(ErrorText(10061), "Communication error.: Connection refused.");
  EXPECT_EQ(ErrorText(11001), "Communication error.: Host not found.");
  EXPECT_EQ(ErrorText(10009), "Communication error. code=10009");
  EXPECT_EQ(WsaCodeFromErrno(ECONNREFUSED), 10061);
  EXPECT_EQ(WsaCodeFromErrno(EWOULDBLOCK), 10035);
  EXPECT_EQ(WsaCodeFromErrno(ETIMEDOUT), 10060);
}

}  // namespace
}  // namespace quillet
