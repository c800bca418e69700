/*
 * Drives CheckServers against a scripted server that plays one POP3 session and then one SMTP
 * session per call, and reads back the two ServerCheck results, POP3 first and relay second. The
 * fixture's builders give a POP3 server that refuses at the password and a relay that only greets,
 * so each case isolates one refusal. A refusal must mark its check as failed and yield a sentence
 * that both tells the user what to do and quotes the server's own reply, while a working relay
 * must still report ok.
 */
#include <gtest/gtest.h>

#include "quillet/check.h"
#include "support/protocol_fixture.h"

namespace quillet {
namespace {

using Server = testing::ScriptedServer;

// What providers answer that Dovecot and Postfix here do not: each refusal
// becomes a sentence that says what to do.
class ServerCheckTest : public testing::ProtocolTest {
 protected:
  // Scripts the exchange up to PASS and leaves the reply to the caller, so one builder serves
  // every refusal case.
  static Server::Script Pop3Refusing(const std::string& answer) {
    return {Server::S("+OK ready\r\n"), Server::C("USER alice\r\n"), Server::S("+OK\r\n"),
            Server::C("PASS s3cret\r\n"), Server::S(answer)};
  }
  // The relay only greets and says goodbye: no authentication is configured in this test, so EHLO
  // and QUIT are all the check needs, and it must report ok.
  static Server::Script SmtpWelcoming() {
    return {Server::S("220 relay\r\n"), Server::C("EHLO " + testing::Host() + "\r\n"),
            Server::S("250 relay\r\n"), Server::C("QUIT\r\n"), Server::S("221 bye\r\n")};
  }
};

TEST_F(ServerCheckTest, ProvidersRefusalsAreExplained) {
  struct Case {
    std::string pop3_answer;
    std::string says;
  } cases[] = {
      {"-ERR [IN-USE] Mailbox is locked by another POP3 session\r\n",
       "the mailbox is locked by another session"},
      {"-ERR [AUTH] Application-specific password required\r\n", "Create an app password"},
      {"-ERR Plaintext authentication disallowed on non-secure (SSL/TLS) connections.\r\n",
       "the server requires TLS before the password"},
      {"-ERR [AUTH] Authentication failed.\r\n", "the user name \"alice\" or its password"},
  };
  // Each case adds a fresh pair of sessions, so the previous pair must be used up before the next
  // iteration; WaitDone below makes sure of that.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pop3_answer);
    server.AddSession(Pop3Refusing(c.pop3_answer));
    server.AddSession(SmtpWelcoming());
    std::vector<ServerCheck> got = CheckServers(engine->settings, 0, clock);
    ASSERT_TRUE(server.WaitDone());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[0].ok);
    EXPECT_NE(got[0].sentence.find(c.says), std::string::npos) << got[0].sentence;
    // Only the first 20 characters are required, for example "-ERR [IN-USE] Mailbo" in the first
    // case, so the test does not depend on how much of the reply the sentence keeps.
    EXPECT_NE(got[0].sentence.find(c.pop3_answer.substr(0, 20)), std::string::npos)
        << got[0].sentence;  // the server's own words are quoted
    EXPECT_TRUE(got[1].ok) << got[1].sentence;
  }
}

TEST_F(ServerCheckTest, ARelayThatWantsAnAppPasswordSaysSo) {
  // With smtp_auth on and a user and password set, the relay check has to log in; the POP3 side
  // succeeds here, so only the relay can fail the pair.
  account().smtp_auth = 1;
  SetText(account().smtp_auth_user, "alice");
  SetText(account().smtp_auth_password, "s3cret");
  server.AddSession({Server::S("+OK ready\r\n"), Server::C("USER alice\r\n"), Server::S("+OK\r\n"),
                     Server::C("PASS s3cret\r\n"), Server::S("+OK\r\n"), Server::C("STAT\r\n"),
                     Server::S("+OK 2 300\r\n"), Server::C("QUIT\r\n"), Server::S("+OK bye\r\n")});
  server.AddSession({Server::S("220 relay\r\n"), Server::C("EHLO " + testing::Host() + "\r\n"),
                     Server::S("250-relay\r\n250 AUTH LOGIN\r\n"), Server::C("AUTH LOGIN\r\n"),
                     Server::S("334 VXNlcm5hbWU6\r\n"), Server::C("YWxpY2U=\r\n"),
                     Server::S("334 UGFzc3dvcmQ6\r\n"), Server::C("czNjcmV0\r\n"),
                     Server::S("534-5.7.9 Application-specific password required.\r\n"
                               "534 5.7.9 Learn more at the provider's help pages\r\n")});
  std::vector<ServerCheck> got = CheckServers(engine->settings, 0, clock);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].ok);
  // The STAT reply "+OK 2 300" is what the sentence reports as "2 message(s)".
  EXPECT_NE(got[0].sentence.find("2 message(s)"), std::string::npos) << got[0].sentence;
  EXPECT_FALSE(got[1].ok);
  EXPECT_NE(got[1].sentence.find("Create an app password"), std::string::npos) << got[1].sentence;
}

}  // namespace
}  // namespace quillet
