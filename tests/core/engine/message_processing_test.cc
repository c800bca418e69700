/*
 * Drives MessageProcessing against a scripted local server, checking how one fetched message is
 * filtered, split, relayed over SMTP and recorded. DeliveryTest builds it on the fixture's run and
 * session. Process follows the pass's order for a single message: write it to the temp path, clear
 * the record, load it, process it, end the send session, then free the file. In these tests a
 * result of 1 is expected for messages that are done with, whether filtered or refused for good,
 * and 0 for ones that failed and are tried again. The last test runs whole account passes to
 * follow a relay failure through to the POP3 deletions owed across passes.
 */
#include "engine/message_processing.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/protocol_fixture.h"
#include "support/test_helpers.h"

namespace quillet {
namespace {

using Server = testing::ScriptedServer;

// The EHLO line every relay script expects, with the host name the client announces.
std::string Helo() {
  return "EHLO " + testing::Host() + "\r\n";
}

class DeliveryTest : public testing::ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    processing = std::make_unique<MessageProcessing>(*run, session());
    account().add_resent_headers = 0;
  }
  // Loads `message` as the pass would and processes it.
  int Process(const std::string& message) {
    // The message goes through a file, the way a pass loads it after retrieval.
    std::string path = engine->TempMessagePath(1);
    WriteFile(path, message);
    // Clearing the record keeps one call's fields out of the next.
    run->record.Clear();
    EXPECT_TRUE(pass->LoadMessageFile(path));
    int result = processing->ProcessMessage(0);
    session().EndSendSession(0);  // as the pass does after its last message
    pass->FreeMessageFile();
    return result;
  }
  std::unique_ptr<MessageProcessing> processing;
};

TEST_F(DeliveryTest, FilteredMailLeavesOneHistoryLineAndNoConnection) {
  account().filter_subject = 1;
  SetText(account().filter_subject_words, "spam");
  // The filter word matches regardless of case, so "SPAM" is held back: result 1, no connection,
  // and one history row with icon 12.
  EXPECT_EQ(Process("Subject: cheap SPAM\r\n\r\nbuy\r\n"), 1);
  EXPECT_EQ(server.accepted(), 0);
  ASSERT_EQ(ui.rows.size(), 1u);
  EXPECT_EQ(ui.rows[0].icon, 12);
  EXPECT_EQ(engine->forwarded_count, 0);
}

TEST_F(DeliveryTest, ThreePiecesOverOneConnectionInReverseOrderWithPauses) {
  Account& a = account();
  a.mobile_enabled = 1;
  a.divide_enabled = 1;
  a.divide_bytes = 100;
  a.divide_max_pieces = 3;
  a.pieces_reverse_order = 1;
  a.piece_delay_enabled = 1;
  a.piece_delay_seconds = 2;
  Server::Script script = {Server::S("220 relay\r\n"), Server::C(Helo()), Server::S("250 hi\r\n")};
  for (int i = 0; i < 3; ++i) script = Then(script, Transaction());
  server.AddSession(Then(script, {Server::C("QUIT\r\n"), Server::S("221 bye\r\n")}));
  std::string body;
  // Six 40-byte lines make 240 bytes, which at 100 bytes a piece need the three pieces allowed.
  for (int i = 0; i < 6; ++i) body += "This line is forty bytes long, or so..\r\n";
  uint32_t before = clock.TickCount();
  EXPECT_EQ(Process("Subject: Big\r\n\r\n" + body), 1);
  std::string sent = server.Received(0);
  // Each piece's subject gets its number and ')' in front; reverse order puts "3)" first in the
  // stream.
  size_t third = sent.find("Subject: 3)Big"), second = sent.find("Subject: 2)Big"),
         first = sent.find("Subject: 1)Big");
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(third, second);
  EXPECT_LT(second, first);
  std::vector<std::string> pauses;
  for (const std::string& s : ui.StatusTexts())
    if (s.find("Pausing") != std::string::npos) pauses.push_back(s);
  // Two seconds per piece, counted one second at a time, give six pause texts and at least 6000
  // ticks on the fake clock.
  EXPECT_EQ(pauses.size(), 6u);
  EXPECT_EQ(pauses[1], "[acct] Pausing... (2/2sec) ");
  EXPECT_GE(clock.TickCount() - before, 6000u);
  EXPECT_EQ(engine->forwarded_count, 1);  // one message, not one per piece
}

TEST_F(DeliveryTest, RelayFailuresFailTheMessage) {
  // Refused connection.
  account().smtp_port = static_cast<int16_t>(testing::UnusedPort());  // nothing listens there
  EXPECT_EQ(Process("Subject: s\r\n\r\nx\r\n"), 0);
  EXPECT_EQ(ui.StatusTexts().back(), "ERROR: OpenSendSession.");
  EXPECT_EQ(ui.RowTexts().back(), "Can't connect to the SMTP server");
  // A failed open leaves the channel closed for the next attempt.
  EXPECT_FALSE(channel().is_open());
  // A greeting that fails: the connection is closed, the message fails.
  account().smtp_port = static_cast<int16_t>(server.port());
  // The server hangs up right after EHLO, without replying.
  server.AddSession({Server::S("220 relay\r\n"), Server::C(Helo()), Server::Drop()});
  EXPECT_EQ(Process("Subject: s\r\n\r\nx\r\n"), 0);
  EXPECT_EQ(ui.StatusTexts().back(), "ERROR: Smtp: HELP/EHLO");
  EXPECT_FALSE(channel().is_open());
  // WaitDone confirms the scripted session ran to its end before the next one is queued.
  ASSERT_TRUE(server.WaitDone());
  // Put off at DATA: nothing is recorded as forwarded, the message is tried again.
  account().smtp_port = static_cast<int16_t>(server.port());
  Server::Script script = {Server::S("220 relay\r\n"), Server::C(Helo()), Server::S("250 hi\r\n")};
  Server::Script later = Transaction();
  // The transaction's last reply becomes a temporary 451 refusal.
  later.back() = Server::S("451 try later\r\n");
  server.AddSession(Then(script, later));
  EXPECT_EQ(Process("Subject: s\r\n\r\nx\r\n"), 0);
  EXPECT_EQ(ui.StatusTexts().back(), "ERROR: Smtp: Send DATA");
  // The server's reply becomes the row text.
  EXPECT_EQ(ui.RowTexts().back(), "451 try later  ");
  EXPECT_EQ(engine->forwarded_count, 0);
  // After a temporary failure the connection is dropped without QUIT.
  EXPECT_EQ(server.Received(1).find("QUIT"), std::string::npos);
}

TEST_F(DeliveryTest, APermanentRefusalIsRecordedAndTheMessageIsDoneWith) {
  Server::Script script = {Server::S("220 relay\r\n"), Server::C(Helo()), Server::S("250 hi\r\n")};
  struct Case {
    const char* what;
    size_t step;  // the reply of the transaction that refuses
  } cases[] = {{"MAIL FROM", 1}, {"RCPT TO", 3}, {"DATA", 5}, {"the final dot", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server::Script refused = Transaction();
    // The steps 1, 3, 5 and 7 are the replies to MAIL FROM, RCPT TO, DATA and the final dot.
    refused[c.step] = Server::S("554 no such thing\r\n");
    // Cutting the script right after the refusal makes QUIT the client's next expected line.
    refused.resize(c.step + 1);
    server.AddSession(
        Then(Then(script, refused), {Server::C("QUIT\r\n"), Server::S("221 bye\r\n")}));
    ui.rows.clear();
    // A 554 is permanent, so the message is done with: result 1, an error row for it, and nothing
    // counted as forwarded.
    EXPECT_EQ(Process("Subject: s\r\nMessage-ID: <r@x>\r\n\r\nx\r\n"), 1);
    ASSERT_FALSE(ui.rows.empty());
    EXPECT_EQ(ui.rows.back().icon, 4);  // the message's own record, as an error
    EXPECT_EQ(ui.rows.back().subject, "s");
    EXPECT_EQ(engine->forwarded_count, 0);
    ASSERT_TRUE(server.WaitDone());
  }
}

TEST_F(DeliveryTest, ARefusedGreetingSendsNothing) {
  // A 4xx and a 5xx reply to EHLO fail the message alike, and no MAIL FROM is sent.
  for (const char* reply : {"421 closing\r\n", "550 not you\r\n"}) {
    server.AddSession({Server::S("220 relay\r\n"), Server::C(Helo()), Server::S(reply)});
    EXPECT_EQ(Process("Subject: s\r\n\r\nx\r\n"), 0) << reply;
    EXPECT_EQ(ui.StatusTexts().back(), "ERROR: Smtp: HELP/EHLO");
    ASSERT_TRUE(server.WaitDone());
    // accepted() - 1 is the index of the session just run.
    EXPECT_EQ(server.Received(server.accepted() - 1).find("MAIL FROM"), std::string::npos);
  }
}

TEST_F(DeliveryTest, ThirdOfFiveFailingAtDataIsRetriedWithTheRest) {
  // Deleting after forwarding makes the pass owe a deletion for each message it relays.
  account().delete_after_forward = 1;
  Server::Script pop = Then(
      Login(5),
      {Server::C("UIDL\r\n"), Server::S("+OK\r\n1 u1\r\n2 u2\r\n3 u3\r\n4 u4\r\n5 u5\r\n.\r\n")});
  for (int n = 1; n <= 5; ++n)
    pop = Then(pop, {Server::C("RETR " + std::to_string(n) + "\r\n"),
                     Server::S("+OK\r\nSubject: m" + std::to_string(n) + "\r\n\r\nbody\r\n.\r\n")});
  server.AddSession(Then(pop, {Server::C("QUIT\r\n"), Server::S("+OK\r\n")}));
  Server::Script relay = {Server::S("220 relay\r\n"), Server::C(Helo()), Server::S("250 hi\r\n")};
  Server::Script refused = Transaction();
  refused.back() = Server::S("451 try later\r\n");
  // The relay takes two messages and refuses the third at its last step, so the pass stops there.
  server.AddSession(Then(Then(Then(relay, Transaction()), Transaction()), refused));

  pass->RunAccountPass(0);
  EXPECT_EQ(engine->forwarded_count, 2);
  // Only forwarded messages keep their UID; the failed third and the untried fourth and fifth stay
  // empty, so the next pass fetches them again.
  EXPECT_EQ(mailbox().uids, (std::vector<std::string>{"u1", "u2", "", "", ""}));
  ASSERT_TRUE(server.WaitDone());

  // The next pass takes the third, fourth and fifth, then deletes what it forwarded.
  Server::Script again = Then(
      Login(5),
      {Server::C("UIDL\r\n"), Server::S("+OK\r\n1 u1\r\n2 u2\r\n3 u3\r\n4 u4\r\n5 u5\r\n.\r\n")});
  for (int n = 3; n <= 5; ++n)
    again =
        Then(again, {Server::C("RETR " + std::to_string(n) + "\r\n"),
                     Server::S("+OK\r\nSubject: m" + std::to_string(n) + "\r\n\r\nbody\r\n.\r\n")});
  server.AddSession(Then(again, {Server::C("QUIT\r\n"), Server::S("+OK\r\n")}));
  // One relay connection carries the three remaining messages.
  server.AddSession(RelayOf(3));
  // The first two, forwarded by the pass that broke off, were owed their
  // deletion: it is paid now, by ID.
  Server::Script remove = Then(
      Login(5),
      {Server::C("UIDL\r\n"), Server::S("+OK\r\n1 u1\r\n2 u2\r\n3 u3\r\n4 u4\r\n5 u5\r\n.\r\n")});
  // All five are deleted once the UIDs match, the two forwarded earlier included.
  for (int n = 1; n <= 5; ++n)
    remove = Then(remove, {Server::C("DELE " + std::to_string(n) + "\r\n"), Server::S("+OK\r\n")});
  server.AddSession(Then(remove, {Server::C("QUIT\r\n"), Server::S("+OK\r\n")}));
  pass->RunAccountPass(0);
  // Two from the first pass and three from this one.
  EXPECT_EQ(engine->forwarded_count, 5);
  EXPECT_EQ(mailbox().message_count, 0);
  // Nothing is left owed once the deletions succeed.
  EXPECT_TRUE(mailbox().owed.empty());
}

}  // namespace
}  // namespace quillet
