// What the forwarder promises over whole passes against scripted servers:
// nothing lost, nothing forwarded twice, nothing blocked, whatever the size of
// the mailbox, the length of its IDs, or the faults of its servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "analysis/mime_walker.h"
#include "compose/compose_forward.h"
#include "store/uidl_store.h"
#include "support/message_fixture.h"
#include "support/protocol_fixture.h"
#include "transport/digests.h"

namespace quillet {
namespace {

using Server = testing::ScriptedServer;

// The POP3 answer to RETR for a message: status line, stuffed lines, end line.
std::string Answer(const std::string& message) {
  std::string out = "+OK\r\n";
  size_t start = 0;
  while (start < message.size()) {
    size_t lf = message.find('\n', start);
    size_t end = lf == std::string::npos ? message.size() : lf + 1;
    std::string line = message.substr(start, end - start);
    if (!line.empty() && line[0] == '.') out += '.';
    out += line;
    start = end;
  }
  if (!out.ends_with("\r\n")) out += "\r\n";
  return out + ".\r\n";
}

std::string Listing(int count, const std::string& prefix = "id") {
  std::string out = "+OK\r\n";
  for (int n = 1; n <= count; ++n)
    out += std::to_string(n) + " " + prefix + std::to_string(n) + "\r\n";
  return out + ".\r\n";
}

// What a relay stored of the data of session `index`: dot-stuffing undone,
// the final dot taken off.
std::string Stored(const std::string& data) {
  std::string out;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find("\r\n", start);
    std::string line = data.substr(start, end - start);
    start = end + 2;
    if (line == ".") break;
    if (line.starts_with(".")) line.erase(0, 1);
    out += line + "\r\n";
  }
  return out;
}

class DeliveryGuarantees : public testing::ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    account().add_resent_headers = 0;
  }
  std::string Message(int n) { return "Subject: m" + std::to_string(n) + "\r\n\r\nbody\r\n"; }
  // A session over a mailbox of `count` listed by UIDL that retrieves the
  // messages `retrieved`, then quits.
  Server::Script Retrieving(int count, const std::vector<int>& retrieved) {
    Server::Script s = Then(Login(count), {Server::C("UIDL\r\n"), Server::S(Listing(count))});
    for (int n : retrieved) s = Then(s, Retrieve(n, Answer(Message(n))));
    return Then(s, Quit());
  }
  // The stored IDs as the next start finds them.
  void Reload() {
    for (MailboxState& st : engine->mailboxes()) st.Clear();
    LoadUidlStore(engine->paths.UidlStorePath(), engine->settings.global.magic,
                  engine->mailboxes());
  }
};

TEST_F(DeliveryGuarantees, AMailboxOfTenThousandForwardsEachNewMessageOnce) {
  for (int n = 1; n <= 9990; ++n) mailbox().uids.push_back("id" + std::to_string(n));
  Server::Script pop = Then(Login(10000), {Server::C("UIDL\r\n"), Server::S(Listing(10000))});
  for (int n = 9991; n <= 10000; ++n) pop = Then(pop, Retrieve(n, Answer(Message(n))));
  server.AddSession(Then(pop, Quit()));
  server.AddSession(RelayOf(10));
  pass->RunAccountPass(0);
  ASSERT_TRUE(server.WaitDone());
  EXPECT_EQ(engine->forwarded_count, 10);
  ASSERT_EQ(mailbox().uid_count(), 10000);
  ASSERT_TRUE(engine->SaveUidl());

  // Loaded again, the next pass finds nothing new.
  Reload();
  EXPECT_EQ(mailbox().uid_count(), 10000);
  server.AddSession(
      Then(Then(Login(10000), {Server::C("UIDL\r\n"), Server::S(Listing(10000))}), Quit()));
  pass->RunAccountPass(0);
  ASSERT_TRUE(server.WaitDone());
  EXPECT_EQ(engine->forwarded_count, 10);
}

TEST_F(DeliveryGuarantees, LongIdsThatShareAPrefixAreToldApart) {
  std::string prefix(1000, 'p');
  mailbox().uids = {prefix + "1"};
  ASSERT_TRUE(engine->SaveUidl());
  Reload();  // the store keeps it in its slot form
  ASSERT_NE(mailbox().uids[0], prefix + "1");
  server.AddSession(Then(
      Then(Then(Login(2), {Server::C("UIDL\r\n"),
                           Server::S("+OK\r\n1 " + prefix + "1\r\n2 " + prefix + "2\r\n.\r\n")}),
           Retrieve(2, Answer(Message(2)))),
      Quit()));
  server.AddSession(Relay());
  pass->RunAccountPass(0);
  EXPECT_EQ(engine->forwarded_count, 1);
  EXPECT_NE(server.DataOf(1).find("Subject: m2"), std::string::npos);
}

TEST_F(DeliveryGuarantees, AUidlRefusalAfterGoodRunsIsTriedAgainNotTakenForNewMail) {
  mailbox().uids = {"id1", "id2"};
  server.AddSession(Then(Login(2), {Server::C("UIDL\r\n"), Server::S("-ERR busy\r\n")}));
  pass->RunAccountPass(0);
  ASSERT_TRUE(server.WaitDone());
  EXPECT_EQ(account().no_uidl, 0);
  EXPECT_EQ(mailbox().uids, (std::vector<std::string>{"id1", "id2"}));
  EXPECT_EQ(Entries(), (std::vector<std::string>{
                           "The POP server did not answer UIDL this time. The mailbox is checked "
                           "again with the next pass.",
                           "-ERR busy  "}));
  // The next pass lists again, and nothing is forwarded twice.
  server.AddSession(Then(Then(Login(2), {Server::C("UIDL\r\n"), Server::S(Listing(2))}), Quit()));
  pass->RunAccountPass(0);
  ASSERT_TRUE(server.WaitDone());
  EXPECT_EQ(engine->forwarded_count, 0);
}

TEST_F(DeliveryGuarantees, OneMessageTheRelayRefusesForGoodNeitherBlocksNorReturns) {
  account().delete_after_forward = 1;
  Server::Script pop = Then(Login(3), {Server::C("UIDL\r\n"), Server::S(Listing(3))});
  for (int n = 1; n <= 3; ++n) pop = Then(pop, Retrieve(n, Answer(Message(n))));
  server.AddSession(Then(pop, Quit()));
  // One connection for the three; the refusal ends its transaction.
  server.AddSession(
      Then(Then(Then(Then(RelayGreeting(), Transaction()), Transaction("554 5.7.1 not wanted\r\n")),
                Transaction()),
           RelayQuit()));
  // Only what was forwarded is deleted.
  server.AddSession(
      Then(Login(3), Then({Server::C("UIDL\r\n"), Server::S(Listing(3)), Server::C("DELE 1\r\n"),
                           Server::S("+OK\r\n"), Server::C("DELE 3\r\n"), Server::S("+OK\r\n")},
                          Quit())));
  pass->RunAccountPass(0);
  ASSERT_TRUE(server.WaitDone());
  EXPECT_EQ(engine->forwarded_count, 2);
  EXPECT_EQ(run->pass_results, (std::vector<uint16_t>{0, 4, 0}));
  EXPECT_EQ(mailbox().uids, (std::vector<std::string>{"id1", "id2", "id3"}));
  // The refused one stays on the server and is never tried again (nor deleted).
  server.AddSession(
      Then(Then(Login(1), {Server::C("UIDL\r\n"), Server::S("+OK\r\n1 id2\r\n.\r\n")}), Quit()));
  pass->RunAccountPass(0);
  ASSERT_TRUE(server.WaitDone());
  EXPECT_EQ(engine->forwarded_count, 2);
}

// Relays that take a few messages per connection end it with a 421, or just
// close it: the pass opens a new one and goes on, and nothing comes twice and
// no error is recorded.
TEST_F(DeliveryGuarantees, ARelayThatLimitsMessagesPerConnectionGetsANewOne) {
  struct Case {
    const char* what;
    Server::Script end;
  } cases[] = {
      {"421 at the next sender",
       {Server::C("MAIL FROM: <me@example.org>\r\n"),
        Server::S("421 4.7.0 too many messages, closing\r\n"), Server::Drop()}},
      {"the connection closed", {Server::Drop()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mailbox().uids.clear();
    int before = engine->forwarded_count;
    server.AddSession(Retrieving(3, {1, 2, 3}));
    server.AddSession(Then(Then(Then(RelayGreeting(), Transaction()), Transaction()), c.end));
    size_t second = static_cast<size_t>(server.accepted()) + 2;
    server.AddSession(RelayOf(1));
    pass->RunAccountPass(0);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(engine->forwarded_count - before, 3);
    EXPECT_NE(server.DataOf(second).find("Subject: m3"), std::string::npos);
    EXPECT_EQ(mailbox().uids, (std::vector<std::string>{"id1", "id2", "id3"}));
  }
  // The forwarded mail and nothing else: neither the 421 nor the end of the
  // connection is an error of the pass.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"m1", "m2", "m3", "m1", "m2", "m3"}));
}

TEST_F(DeliveryGuarantees, AServerThatDripsCannotHoldAPass) {
  engine->settings.global.timeout_seconds = 60;
  // A greeting of one byte every two seconds: the reply is given up after a minute.
  server.AddSession({Server::Drip("+OK " + std::string(200, 'x') + "\r\n", 2000)});
  EXPECT_LT(session().OpenRcvSession(0), 0);
  EXPECT_EQ(Entries().back(), "Receiving timeout : code=02");
  session().CloseSession(0, false);
  ASSERT_TRUE(server.WaitDone());
  // A message of one byte every two seconds: given up after a minute as well.
  account().no_uidl = 1;
  server.AddSession(Then(
      Login(1), {Server::C("RETR 1\r\n"), Server::Drip("+OK\r\n" + std::string(2000, 'y'), 2000)}));
  ASSERT_EQ(session().OpenRcvSession(0), 1);
  EXPECT_EQ(session().RetrieveNewMessages(0), -1);
  session().CloseSession(0, false);
  EXPECT_EQ(Entries().back(), "Receiving timeout : the server sends too slowly.");
  EXPECT_FALSE(Exists(engine->TempMessagePath(1)));
}

// Messages whose DATA is easy to get wrong reach the relay as composed.
TEST_F(DeliveryGuarantees, TheRelayStoresExactlyWhatWasComposed) {
  std::string bare_lf;
  for (int i = 0; i < 30; ++i) bare_lf += "line " + std::to_string(i) + " of text\n";
  bare_lf += ".\n.dot\n";
  struct Case {
    const char* what;
    std::string message;
    bool mobile;
  } cases[] = {
      {"no blank line after the header", "From: a@x\r\nTo: b@y\r\nSubject: only headers\r\n",
       false},
      {"a body line of one dot and lines that begin with one",
       "Subject: dots\r\n\r\nfirst\r\n.\r\n.leading\r\n..two\r\nlast\r\n", false},
      {"pieces of text with bare LF line ends",
       "Subject: lf\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           Base64EncodeBytes(bare_lf.data(), bare_lf.size()) + "\r\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    account().mobile_enabled = c.mobile ? 1 : 0;
    account().divide_enabled = c.mobile ? 1 : 0;
    account().divide_bytes = 150;
    account().divide_max_pieces = 20;
    // What composition makes of it.
    MessageRecord r;
    testing::LoadMessage(r, c.message);
    AnalysisContext context;
    ASSERT_TRUE(AnalyseMessage(r, account(), context));
    std::vector<std::string> pieces = ComposeForward(r, account());
    ASSERT_FALSE(pieces.empty());
    // What the relay receives when the whole pass runs.
    account().no_uidl = 1;
    mailbox().first_index = 0;
    size_t first_relay = static_cast<size_t>(server.accepted()) + 1;
    server.AddSession(Then(Then(Login(1), Retrieve(1, Answer(c.message))), Quit()));
    Server::Script relay = {Server::S("220 relay\r\n"),
                            Server::C("EHLO " + testing::Host() + "\r\n"), Server::S("250 hi\r\n")};
    for (size_t i = 0; i < pieces.size(); ++i) relay = Then(relay, Transaction());
    server.AddSession(Then(relay, {Server::C("QUIT\r\n"), Server::S("221 bye\r\n")}));
    pass->RunAccountPass(0);
    ASSERT_TRUE(server.WaitDone());
    std::string received = server.Received(first_relay);
    std::vector<std::string> stored;
    // Each transaction's data, as the relay keeps it.
    size_t from = 0;
    while ((from = received.find("DATA\r\n", from)) != std::string::npos) {
      from += 6;
      size_t end = received.find("\r\n.\r\n", from);
      ASSERT_NE(end, std::string::npos);
      stored.push_back(Stored(received.substr(from, end + 5 - from)));
      from = end + 5;
    }
    ASSERT_EQ(stored.size(), pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
      std::string expected = pieces[i];
      // Composition writes CR LF; a piece cut from LF text may keep a bare LF.
      std::string normalised;
      for (size_t j = 0; j < expected.size(); ++j) {
        if (expected[j] == '\n' && (j == 0 || expected[j - 1] != '\r')) normalised += '\r';
        if (expected[j] == '\r' && (j + 1 >= expected.size() || expected[j + 1] != '\n')) {
          normalised += "\r\n";
          continue;
        }
        normalised += expected[j];
      }
      if (!normalised.ends_with("\r\n")) normalised += "\r\n";
      EXPECT_EQ(stored[i], normalised) << "piece " << i;
    }
  }
}

// Real mail holds NUL bytes; every byte received goes on, wherever they are.
TEST_F(DeliveryGuarantees, NulBytesAnywhereInAMessageAreForwardedByteForByte) {
  account().no_uidl = 1;
  const std::string original =
      "From: a@example.com\r\nSubject: nul\r\n\r\nfirst line\r\nsecond line\r\nlast\r\n";
  for (size_t at = 0; at < original.size(); ++at) {
    if (original[at] == '\r' || original[at] == '\n') continue;
    SCOPED_TRACE("NUL at " + std::to_string(at));
    std::string message = original;
    message.insert(at, 1, '\0');
    mailbox().first_index = 0;
    size_t relay = static_cast<size_t>(server.accepted()) + 1;
    server.AddSession(Then(Then(Login(1), Retrieve(1, Answer(message))), Quit()));
    server.AddSession(Relay());
    pass->RunAccountPass(0);
    ASSERT_TRUE(server.WaitDone());
    // What went out is what was composed, and the composition lost nothing.
    MessageRecord r;
    testing::LoadMessage(r, message);
    AnalysisContext context;
    ASSERT_TRUE(AnalyseMessage(r, account(), context));
    std::vector<std::string> pieces = ComposeForward(r, account());
    ASSERT_EQ(pieces.size(), 1u);
    std::string stored = Stored(server.DataOf(relay));
    EXPECT_EQ(stored, pieces[0]);
    size_t body = message.find("\r\n\r\n");
    EXPECT_NE(stored.find(message.substr(body)), std::string::npos);
    // The NUL goes on with the line it is in, wherever that is.
    EXPECT_EQ(std::count(stored.begin(), stored.end(), '\0'), 1);
    size_t line_start = message.rfind('\n', at);
    line_start = line_start == std::string::npos ? 0 : line_start + 1;
    std::string line = message.substr(line_start, message.find('\r', at) - line_start);
    if (at > body) {
      EXPECT_NE(stored.find(line), std::string::npos);
    }
  }
  EXPECT_EQ(engine->forwarded_count, static_cast<int>(original.size()) - 12);
  // The mobile form drops them as characters it cannot show, and loses no text.
  account().mobile_enabled = 1;
  mailbox().first_index = 0;
  size_t relay = static_cast<size_t>(server.accepted()) + 1;
  server.AddSession(Then(
      Then(Login(1), Retrieve(1, Answer(std::string("Subject: m\r\n\r\nbefore\0after\r\n", 29)))),
      Quit()));
  server.AddSession(Relay());
  pass->RunAccountPass(0);
  ASSERT_TRUE(server.WaitDone());
  std::string sent = Stored(server.DataOf(relay));
  EXPECT_EQ(sent.find('\0'), std::string::npos);
  EXPECT_NE(sent.find("beforeafter"), std::string::npos) << sent;
}

// A journal that cannot be written stops the pass before anything is deleted,
// with an entry that names the file and the cause.
TEST_F(DeliveryGuarantees, AJournalThatCannotBeWrittenStopsThePassBeforeAnyDeletion) {
  account().delete_after_forward = 1;
  WriteFile(root() + "/blocked", "x");
  std::string good_path = engine->journal().path();
  engine->journal().SetPath(root() + "/blocked/qlt3uidl.jnl");
  server.AddSession(Retrieving(2, {1, 2}));
  server.AddSession(Relay());  // the first goes out; nothing after it
  pass->RunAccountPass(0);
  ASSERT_TRUE(server.WaitDone());
  EXPECT_EQ(engine->forwarded_count, 1);
  std::vector<std::string> entries = Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_NE(entries.back().find(root() + "/blocked/qlt3uidl.jnl: Not a directory"),
            std::string::npos)
      << entries.back();
  EXPECT_GT(engine->history().error_count(), 0);
  // Once the journal can be written, the second is forwarded and both are deleted.
  engine->journal().SetPath(good_path);
  server.AddSession(Retrieving(2, {2}));
  server.AddSession(Relay());
  server.AddSession(
      Then(Login(2), Then({Server::C("UIDL\r\n"), Server::S(Listing(2)), Server::C("DELE 1\r\n"),
                           Server::S("+OK\r\n"), Server::C("DELE 2\r\n"), Server::S("+OK\r\n")},
                          Quit())));
  pass->RunAccountPass(0);
  ASSERT_TRUE(server.WaitDone());
  EXPECT_EQ(engine->forwarded_count, 2);
}

// Mail forwarded with deletion on is deleted, however the deleting session
// ends, across a restart too.
TEST_F(DeliveryGuarantees, ADeletionCutShortIsPaidByTheNextPass) {
  account().delete_after_forward = 1;
  server.AddSession(Retrieving(2, {1, 2}));
  server.AddSession(RelayOf(2));
  // Cut after the first DELE: the server deletes nothing without QUIT.
  server.AddSession(
      Then(Login(2), {Server::C("UIDL\r\n"), Server::S(Listing(2)), Server::C("DELE 1\r\n"),
                      Server::S("+OK\r\n"), Server::C("DELE 2\r\n"), Server::Drop()}));
  pass->RunAccountPass(0);
  ASSERT_TRUE(server.WaitDone());
  EXPECT_EQ(mailbox().owed.size(), 2u);

  // The program starts again: the journal still holds what is owed.
  ASSERT_TRUE(engine->SaveAll());
  ASSERT_TRUE(engine->SaveUidl());
  engine->LoadAll();
  EXPECT_EQ(mailbox().owed.size(), 2u);
  // A refused DELE stays owed; the other is settled.
  server.AddSession(Then(Login(2), {Server::C("UIDL\r\n"), Server::S(Listing(2)),
                                    Server::C("QUIT\r\n"), Server::S("+OK\r\n")}));
  server.AddSession(Then(
      Login(2), Then({Server::C("UIDL\r\n"), Server::S(Listing(2)), Server::C("DELE 1\r\n"),
                      Server::S("-ERR locked\r\n"), Server::C("DELE 2\r\n"), Server::S("+OK\r\n")},
                     Quit())));
  pass->RunAccountPass(0);
  ASSERT_TRUE(server.WaitDone());
  EXPECT_EQ(mailbox().owed, (std::unordered_set<std::string>{"id1"}));
  EXPECT_EQ(engine->forwarded_count, 2);
  // Mail that someone else deleted meanwhile is owed nothing any more.
  server.AddSession(Then(Login(0), Quit()));
  server.AddSession(
      Then(Login(0), Then({Server::C("UIDL\r\n"), Server::S("+OK\r\n.\r\n")}, Quit())));
  pass->RunAccountPass(0);
  ASSERT_TRUE(server.WaitDone());
  EXPECT_TRUE(mailbox().owed.empty());
}

// A store that cannot be trusted never makes the mailbox look new.
TEST_F(DeliveryGuarantees, LostIdsTakeTheMailOnTheServerAsHandled) {
  mailbox().uids = {"id1", "id2"};
  ASSERT_TRUE(engine->SaveAll());
  ASSERT_TRUE(engine->SaveUidl());
  ASSERT_TRUE(engine->SaveUidl());  // a second generation, so both are damaged below
  std::string store = engine->paths.UidlStorePath();
  WriteFile(store, "truncated");
  WriteFile(store + ".bak", "truncated too");
  engine->LoadAll();
  std::vector<std::string> entries = Entries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_NE(entries[entries.size() - 2].find(store), std::string::npos);
  EXPECT_TRUE(mailbox().ids_lost);
  // The mail there now is listed and taken as handled; nothing is forwarded.
  server.AddSession(Then(Login(2), Then({Server::C("UIDL\r\n"), Server::S(Listing(2))}, Quit())));
  pass->RunAccountPass(0);
  ASSERT_TRUE(server.WaitDone());
  EXPECT_EQ(engine->forwarded_count, 0);
  EXPECT_FALSE(mailbox().ids_lost);
  EXPECT_NE(Entries().back().find("2 mail(s) on the server now were taken as handled"),
            std::string::npos)
      << Entries().back();
  // A restart does not bring the loss back, and new mail is forwarded.
  engine->LoadAll();
  EXPECT_FALSE(mailbox().ids_lost);
  server.AddSession(Retrieving(3, {3}));
  server.AddSession(Relay());
  pass->RunAccountPass(0);
  ASSERT_TRUE(server.WaitDone());
  EXPECT_EQ(engine->forwarded_count, 1);
}

// A refusal is for good only for the settings it met: after a typo in the
// forwarding address is mended, the refused mail is tried once more; and on
// request, whatever the settings.
TEST_F(DeliveryGuarantees, RefusedMailIsTriedAgainOnceTheForwardingSettingsChange) {
  auto refusing = [](const char* rcpt) {
    return Server::Script{
        Server::S("220 relay\r\n"),        Server::C("EHLO " + testing::Host() + "\r\n"),
        Server::S("250 hi\r\n"),           Server::C("MAIL FROM: <me@example.org>\r\n"),
        Server::S("250 ok\r\n"),           Server::C(std::string("RCPT TO: <") + rcpt + ">\r\n"),
        Server::S("550 no such user\r\n"), Server::C("QUIT\r\n"),
        Server::S("221 bye\r\n")};
  };
  SetText(account().forward_to, "phnoe@example.net");  // the typo
  server.AddSession(Retrieving(1, {1}));
  server.AddSession(refusing("phnoe@example.net"));
  pass->RunAccountPass(0);
  ASSERT_TRUE(server.WaitDone());
  EXPECT_EQ(engine->forwarded_count, 0);
  // Not tried again while nothing changed, across a restart too.
  ASSERT_TRUE(engine->SaveAll());
  ASSERT_TRUE(engine->SaveUidl());
  engine->LoadAll();
  EXPECT_EQ(mailbox().refused.size(), 1u);
  server.AddSession(Then(Then(Login(1), {Server::C("UIDL\r\n"), Server::S(Listing(1))}), Quit()));
  pass->RunAccountPass(0);
  ASSERT_TRUE(server.WaitDone());
  // The address is mended: the next pass tries it, once.
  SetText(account().forward_to, "phone@example.net");
  server.AddSession(Retrieving(1, {1}));
  server.AddSession(Relay());
  pass->RunAccountPass(0);
  ASSERT_TRUE(server.WaitDone());
  EXPECT_EQ(engine->forwarded_count, 1);
  EXPECT_TRUE(mailbox().refused.empty());
  // Refused again under new settings, it waits for a request to try it.
  mailbox().uids.clear();
  SetText(account().forward_to, "other@example.net");
  server.AddSession(Retrieving(1, {1}));
  server.AddSession(refusing("other@example.net"));
  pass->RunAccountPass(0);
  ASSERT_TRUE(server.WaitDone());
  EXPECT_EQ(engine->RetryRefused(0, false), 0);
  EXPECT_EQ(engine->RetryRefused(0, true), 1);
  server.AddSession(Retrieving(1, {1}));
  server.AddSession(refusing("other@example.net"));
  pass->RunAccountPass(0);
  ASSERT_TRUE(server.WaitDone());
}

}  // namespace
}  // namespace quillet
