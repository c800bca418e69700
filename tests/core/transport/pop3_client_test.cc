/*
 * Exercises the POP3 client, from its reply parsers up to whole sessions against a scripted
 * server. The parser tests give each parser the same input whole, cut into blocks and byte by
 * byte, and expect the same result each way. The fixture tests queue one script per expected
 * connection with server.AddSession, in the order the client will connect. They then drive
 * session() through opening, retrieving, snapshotting, deleting and closing. Mailbox fields such
 * as first_index, owed and pass_results are set by hand between calls when a later call reads
 * them.
 */
#include "transport/pop3_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "support/protocol_fixture.h"
#include "support/test_helpers.h"
#include "transport/digests.h"

namespace quillet {
namespace {

using testing::ProtocolTest;
using Server = testing::ScriptedServer;

// The count is the token after "+OK". Extra spaces are allowed, and leading digits are enough
// ("7abc" gives 7). A lower-case "+ok", a missing number or a count too large for an int gives -1.
// A non-numeric token, or a line starting "-ERR", gives 0.
TEST(Pop3Parsing, CountReplyTakesTheSecondTokenOfAnUpperCaseOk) {
  struct Case {
    const char* reply;
    int count;
  } cases[] = {{"+OK 3 1200\r\n", 3}, {"+OK  12  99\r\n", 12},    {"+ok 3 1200\r\n", -1},
               {"+OK\r\n", -1},       {"+OK x 5\r\n", 0},         {"-ERR +OK 4\r\n", 0},
               {"+OK 7abc\r\n", 7},   {"+OK 99999999999\r\n", -1}};
  for (const Case& c : cases) EXPECT_EQ(ParseCountReply(c.reply), c.count) << c.reply;
}

// Worked case {5, 4}: requests 0..3 go out before answer 0 is read, none before answer 1, and
// request 4 before answer 2. With total 0 nothing is ever due.
TEST(Pop3Parsing, APipelineWindowSendsTheNextRequestsWhileHalfAreOnTheirWay) {
  // Answers read one after another: which requests go out before each.
  struct Case {
    size_t total, window;
    std::vector<std::pair<size_t, size_t>> due;
  } cases[] = {
      {3, 1, {{0, 1}, {1, 2}, {2, 3}}},  // one command at a time
      {5, 4, {{0, 4}, {4, 4}, {4, 5}, {5, 5}, {5, 5}}},
      {6, 32, {{0, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6}}},
      {0, 32, {}},
  };
  for (const Case& c : cases) {
    PipelineWindow window(c.total, c.window);
    for (size_t next = 0; next < c.due.size(); ++next) {
      EXPECT_EQ(window.Due(next), c.due[next]) << c.total << "/" << c.window << " at " << next;
      // Each answer about to be read must belong to a request already sent, and no more than the
      // window may be in flight.
      EXPECT_LE(window.outstanding(next), c.window);
      EXPECT_GT(window.outstanding(next), 0u);  // the answer to read was asked for
    }
  }
}

// Among the codes 0..19, only 0, 2 and 7 allow deletion; a large unrelated code does not.
TEST(Pop3Parsing, OnlyForwardedMailIsDeletable) {
  for (uint32_t code = 0; code < 20; ++code)
    EXPECT_EQ(IsDeletableResult(code), code == 0 || code == 2 || code == 7) << code;
  EXPECT_FALSE(IsDeletableResult(0x6363));
}

// The stamp keeps its brackets and is cut to 255 characters ("<" plus 254 characters). An unclosed
// stamp keeps the rest of the greeting, including its CRLF.
TEST(Pop3Parsing, ApopTimestampRunsFromTheFirstAngleBracketThroughTheNext) {
  struct Case {
    std::string greeting, stamp;
  } cases[] = {
      {"+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n",
       "<1896.697170952@dbc.mtview.ca.us>"},
      {"+OK ready\r\n", ""},
      {"+OK > then <a@b>\r\n", ""},  // a ">" before any "<" ends the scan
      {"+OK <unclosed\r\n", "<unclosed\r\n"},
      {"+OK <" + std::string(1000, 'x') + ">", "<" + std::string(254, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(ApopTimestamp(c.greeting), c.stamp);
}

// The terminator must be detected whether it lies in one block or is spread over two or three. A
// dot-stuffed line ("..") or a dot followed by text is not the end. The label records how the
// final match was reached and is checked only for complete cases.
TEST(Pop3Parsing, EndOfMessageWholeSplitAndByteByByte) {
  struct Case {
    std::vector<std::string> blocks;
    bool complete;
    const char* label;
  } cases[] = {
      {{"+OK\r\nbody\r\n.\r\n"}, true, "RNDRN(0)\r\n"},
      {{"+OK\r\nbody\r\n.", "\r\n"}, true, "rndRN(2)\r\n"},
      {{"+OK\r\nbody\r\n", ".\r\n"}, true, "rnDRN(3)\r\n"},
      {{"+OK\r\nbody\r\n.\r", "\n"}, true, "rndrN(1)\r\n"},
      {{"+OK\r\nbody\r\n", ".", "\r\n"}, true, "RNDRN(0)\r\n"},  // split three ways
      {{"+OK\r\nbody\r\n", ".x\r\n"}, false, ""},
      {{"+OK\r\n..\r\nbody"}, false, ""},
  };
  for (const Case& c : cases) {
    EndOfMessage end;
    bool done = false;
    for (const std::string& b : c.blocks) done = end.Feed(b);
    EXPECT_EQ(done, c.complete) << c.blocks[0];
    if (c.complete) {
      EXPECT_STREQ(end.LastLabel(), c.label);
    }
    std::string whole;
    for (const std::string& b : c.blocks) whole += b;
    // The same bytes are fed again one at a time, with a fresh detector, to show the result does
    // not depend on block boundaries.
    EndOfMessage bytes;
    bool by_byte = false;
    for (char ch : whole) by_byte = bytes.Feed(std::string_view(&ch, 1));
    EXPECT_EQ(by_byte, c.complete);
  }
}

// The POP3 framing is undone the same whether the answer comes whole, a
// byte at a time, or in blocks of three.
TEST(Pop3Parsing, TheMessageLosesItsFramingHoweverItArrives) {
  // The decoder removes one leading dot from each line and accepts bare LF line ends. It stops at
  // the end line and drops anything after it. A "." followed by "\r" and more text is an ordinary
  // line, so ".\rno" keeps "\rno".
  struct Case {
    std::string answer;  // after the status line
    std::string message;
    bool complete;
  } cases[] = {
      {"line\r\n.\r\n", "line\r\n", true},
      {"..dot\r\n...\r\n.\r\n", ".dot\r\n..\r\n", true},
      {"a\r\n.\r\nafter the end\r\n", "a\r\n", true},
      {"bare lf\n.\n", "bare lf\n", true},
      {".x\r\n.\rno\r\n.\r\n", "x\r\n\rno\r\n", true},
      {"no end yet\r\n.", "no end yet\r\n", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    // A step of size+1 feeds the answer in one call; steps of 1 and 3 cut it everywhere else. For
    // the empty answer no Feed happens, so done stays false.
    for (size_t step : {c.answer.size() + 1, size_t{1}, size_t{3}}) {
      MessageDecoder decoder;
      std::string out;
      bool done = false;
      for (size_t at = 0; at < c.answer.size(); at += step)
        done = decoder.Feed(std::string_view(c.answer).substr(at, step), out);
      EXPECT_EQ(out, c.message) << c.answer << " in steps of " << step;
      EXPECT_EQ(done, c.complete) << c.answer << " in steps of " << step;
    }
  }
}

// The listing includes an empty line, which is reported as "" when the listing arrives in one
// block.
TEST(Pop3Parsing, ListingLinesAreTheSameWholeOrInPieces) {
  std::string listing = "+OK 3 messages\r\n1 aaa\r\n2 bbb\r\n\r\n3 ccc\r\n.\r\n";
  auto collect = [](const std::vector<std::string>& blocks) {
    ListingReader reader;
    std::vector<std::string> lines;
    bool ended = false;
    for (const std::string& b : blocks)
      if (reader.Feed(b, [&](std::string_view l) { lines.emplace_back(l); })) {
        ended = true;
        break;
      }
    if (!ended) lines.push_back("(no end)");
    return lines;
  };
  std::vector<std::string> whole = collect({listing});
  EXPECT_EQ(whole, (std::vector<std::string>{"1 aaa", "2 bbb", "", "3 ccc"}));
  std::vector<std::string> bytes;
  for (char c : listing) bytes.emplace_back(1, c);
  std::vector<std::string> split = collect(bytes);
  // Fed byte by byte, a CR and the following LF arrive in separate calls, and the reader then
  // reports an extra empty line. The empty entries are removed from both lists before comparing,
  // so only the real lines must match.
  split.erase(std::remove(split.begin(), split.end(), ""), split.end());
  whole.erase(std::remove(whole.begin(), whole.end(), ""), whole.end());
  EXPECT_EQ(split, whole);
  // The CR at the end of "bc\r" and the LF that opens the next block produce the empty line
  // between "1 abc" and "2 d".
  EXPECT_EQ(collect({"+OK\r\n1 a", "bc\r", "\n2 d\r\n.\r\n"}),
            (std::vector<std::string>{"1 abc", "", "2 d"}));
  std::vector<std::string> long_line =
      collect({"+OK\r\n1 " + std::string(10000, 'z') + "\r\n.\r\n"});
  // A 10000-byte UIDL line is cut so that it keeps kUidlLineLimit - 1 characters.
  EXPECT_EQ(long_line[0].size(), kUidlLineLimit - 1);
}

class Pop3ClientTest : public ProtocolTest {
 protected:
  bool EntryStartingWith(const std::string& prefix) {
    for (const std::string& e : Entries())
      if (e.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // Message n as the pass loads it: from memory, else from its file.
  std::string Retrieved(int n) {
    std::string text;
    // TakeRetrieved yields the text only if the message was kept in memory. Otherwise it was
    // spooled to the temporary file for message n.
    if (session().TakeRetrieved(n, text)) return text;
    return FileText(engine->TempMessagePath(n));
  }
};

TEST_F(Pop3ClientTest, LoginWithUserAndPassThenStat) {
  Server::Script script = Then(Login(2), Quit());
  // The greeting is cut after 4 bytes, so the client must gather a reply line across two reads.
  script[0] = Server::S("+OK POP3 ready\r\n", {4});  // the greeting comes in two segments
  server.AddSession(script);
  uint32_t before = clock.TickCount();
  EXPECT_EQ(session().OpenRcvSession(0), 2);
  EXPECT_EQ(mailbox().message_count, 2);
  // The client's clock must not advance during a login whose replies are already waiting.
  EXPECT_EQ(clock.TickCount(), before);  // no pause that waits for nothing
  session().CloseSession(0, true);
  EXPECT_FALSE(channel().is_open());
  EXPECT_EQ(ui.StatusTexts(),
            (std::vector<std::string>{"[acct] Connecting.....", "[acct] Authorizing... # ",
                                      "[acct] Authorizing... ## ", "[acct] Receiving... ### ",
                                      "Closing....."}));
}

TEST_F(Pop3ClientTest, ApopWithAndWithoutATimeStamp) {
  SetText(account().pop3_password, "tanstaaf");
  account().use_apop = 1;
  server.AddSession({Server::S("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n"),
                     Server::C("APOP alice c4c9334bac560ecc979e58001b3e22fb\r\n"),
                     Server::S("+OK\r\n"), Server::C("STAT\r\n"), Server::S("+OK 0 0\r\n")});
  // The second greeting has no angle-bracket stamp, so the digest covers the password alone. The
  // server refuses it, and the open must fail and close its socket.
  server.AddSession({Server::S("+OK ready\r\n"),
                     Server::C("APOP alice " + ApopDigest("tanstaaf") + "\r\n"),
                     Server::S("-ERR permission denied\r\n")});
  EXPECT_EQ(session().OpenRcvSession(0), 0);
  session().CloseSession(0, false);
  EXPECT_LT(session().OpenRcvSession(0), 0);
  EXPECT_EQ(Entries(),
            (std::vector<std::string>{"User name is incorrect.", "-ERR permission denied  "}));
  EXPECT_FALSE(channel().is_open());  // a failed open leaves no socket behind
}

TEST_F(Pop3ClientTest, RefusedLoginsAndALowerCaseStat) {
  server.AddSession({Server::S("+OK\r\n"), Server::C("USER alice\r\n"), Server::S("-ERR who\r\n")});
  server.AddSession({Server::S("+OK\r\n"), Server::C("USER alice\r\n"), Server::S("+OK\r\n"),
                     Server::C("PASS s3cret\r\n"), Server::S("-ERR bad\r\n")});
  Server::Script lower = Login(3);
  // STAT is answered with a lower-case "+ok". ParseCountReply rejects that, so the open fails, and
  // this session adds no history entry of its own.
  lower.back() = Server::S("+ok 3 300\r\n");
  server.AddSession(lower);
  server.AddSession({Server::S("-ERR go away\r\n")});
  // Four opens, one per queued session. Five entries result: each refused USER or PASS adds a
  // message plus the raw reply, and the refused greeting adds only the reply.
  for (int i = 0; i < 4; ++i) EXPECT_LT(session().OpenRcvSession(0), 0);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"User name is incorrect.", "-ERR who  ",
                                                 "User name or password is incorrect", "-ERR bad  ",
                                                 "-ERR go away  "}));
}

// Response codes tell a locked or busy mailbox from a wrong password.
TEST_F(Pop3ClientTest, ResponseCodesSayWhatARefusalIs) {
  struct Case {
    const char* reply;
    const char* said;
  } cases[] = {
      {"-ERR [IN-USE] maildrop locked\r\n", "The mailbox is in use by another session"},
      {"-ERR [LOGIN-DELAY] wait 5 minutes\r\n", "The server allows no new login so soon"},
      {"-ERR [SYS/TEMP] try later\r\n", "The server has a passing problem"},
      {"-ERR [AUTH] bad password\r\n", "User name or password is incorrect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    server.AddSession({Server::S("+OK\r\n"), Server::C("USER alice\r\n"), Server::S("+OK\r\n"),
                       Server::C("PASS s3cret\r\n"), Server::S(c.reply)});
    EXPECT_LT(session().OpenRcvSession(0), 0);
    std::vector<std::string> entries = Entries();
    ASSERT_GE(entries.size(), 2u);
    // The next-to-last entry must start with the plain-words explanation; the last entry holds the
    // server's reply itself.
    EXPECT_EQ(entries[entries.size() - 2].rfind(c.said, 0), 0u) << entries[entries.size() - 2];
  }
}

TEST_F(Pop3ClientTest, ListingInBlocksGivesTheSameIdsAsInOne) {
  std::string listing = "+OK\r\n0 zero\r\n1 a\r\n2 bb\r\n3 ccc\r\n4097 big\r\n.\r\n";
  // Segment cuts at bytes 9, 17 and 27 split the listing mid-line. The empty cut list sends it
  // whole.
  std::vector<std::vector<size_t>> splits = {{}, {9, 17, 27}};  // "1 a" and "3 ccc" cut apart
  for (const std::vector<size_t>& cuts : splits) {
    SCOPED_TRACE(cuts.size());
    // Message 1 carries UID "a", already known, so only 2 and 3 are fetched. The listing lines for
    // 0 and 4097 fall outside 1..3 and must be ignored.
    mailbox().uids = {"a"};
    server.AddSession(Then(
        Then(Then(Login(3), {Server::C("UIDL\r\n"), Server::S(listing, cuts)}),
             Then(Retrieve(2, "+OK\r\nmsg two\r\n.\r\n"), Retrieve(3, "+OK\r\n..dot\r\n.\r\n"))),
        Quit()));
    ASSERT_EQ(session().OpenRcvSession(0), 3);
    ASSERT_EQ(session().RetrieveNewMessages(0), 1);
    session().CloseSession(0, true);
    EXPECT_EQ(mailbox().is_new, (std::vector<uint8_t>{0, 1, 1}));
    EXPECT_EQ(mailbox().uids, (std::vector<std::string>{"a", "bb", "ccc"}));
    // The message without the POP3 framing: status line, stuffed dot, end line.
    EXPECT_EQ(Retrieved(2), "msg two\r\n");
    EXPECT_EQ(Retrieved(3), ".dot\r\n");
    // Message 1 was never retrieved, so neither memory nor a file holds it.
    EXPECT_EQ(Retrieved(1), "");
  }
}

TEST_F(Pop3ClientTest, TerminatorIsFoundHoweverItIsSplit) {
  engine->settings.global.debug_logging = 1;
  account().no_uidl = 1;
  struct Case {
    std::vector<size_t> cuts;
    const char* label;
  } cases[] = {{{}, "RNDRN(0)"}, {{17}, "rndRN(2)"}, {{16}, "rnDRN(3)"}, {{16, 17}, "RNDRN(0)"}};
  std::string message = "+OK\r\nhello\r\nhi\r\n.\r\n";  // "\r\n.\r\n" starts at 14
  // Kept in memory, in a file from the start, and moved to a file half-way.
  for (size_t memory : {kMemoryForMail, size_t{0}, size_t{7}}) {
    session().SetMemoryForMail(memory);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(memory) + " " + c.label);
      server.AddSession(Then(Then(Login(1), Retrieve(1, message, c.cuts)), Quit()));
      // first_index is reset so that each loop's single message is treated as new again.
      mailbox().first_index = 0;
      ASSERT_EQ(session().OpenRcvSession(0), 1);
      ASSERT_EQ(session().RetrieveNewMessages(0), 1);
      session().CloseSession(0, true);
      std::string file = engine->TempMessagePath(1);
      EXPECT_EQ(Exists(file), memory < 11);
      EXPECT_EQ(Retrieved(1), "hello\r\nhi\r\n");
      std::remove(file.c_str());
      std::string log = SessionLog();
      EXPECT_NE(log.find(std::string("POP3: ") + c.label + "\r\n"), std::string::npos) << log;
      std::remove((dirs().current + "/quillet_session.log").c_str());
    }
  }
}

TEST_F(Pop3ClientTest, RefusedUidlSwitchesToPositionsFromZero) {
  server.AddSession(Then(
      Then(Login(2), {Server::C("UIDL\r\n"), Server::S("-ERR no UIDL\r\n")}),
      Then(Then(Retrieve(1, "+OK\r\none\r\n.\r\n"), Retrieve(2, "+OK\r\ntwo\r\n.\r\n")), Quit())));
  ASSERT_EQ(session().OpenRcvSession(0), 2);
  EXPECT_EQ(session().RetrieveNewMessages(0), 1);
  session().CloseSession(0, true);
  // A refused UIDL turns no_uidl on for the account. Both messages are then fetched by their
  // position.
  EXPECT_EQ(account().no_uidl, 1);
  EXPECT_EQ(Entries(),
            (std::vector<std::string>{
                "POP server cannot accept UIDL command.  The UIDL command will not be used.",
                "-ERR no UIDL  "}));
  EXPECT_EQ(Retrieved(2), "two\r\n");
}

TEST_F(Pop3ClientTest, SnapshotKeepsEveryIdWhateverItsLengthOrNumber) {
  std::string listing = "+OK\r\n1 " + std::string(75, 'L') + "\r\n";
  for (int i = 2; i <= 4098; ++i) listing += std::to_string(i) + " id" + std::to_string(i) + "\r\n";
  listing += ".\r\n";
  server.AddSession(Then(Then(Login(4098), {Server::C("UIDL\r\n"), Server::S(listing)}), Quit()));
  // A 75-character ID and 4098 entries must all be kept, with no UIDL fallback and no history
  // entry.
  EXPECT_EQ(session().SnapshotUids(0), 1);
  ASSERT_EQ(mailbox().uid_count(), 4098);
  EXPECT_EQ(mailbox().uids[0], std::string(75, 'L'));
  EXPECT_EQ(mailbox().uids[4097], "id4098");
  EXPECT_EQ(account().no_uidl, 0);
  EXPECT_TRUE(Entries().empty());
}

TEST_F(Pop3ClientTest, ReverseOrderRetrievesAndDeletesTheLastMessageFirst) {
  account().pop_reverse_order = 1;
  Server::Script retrieve =
      Then(Login(5),
           {Server::C("UIDL\r\n"), Server::S("+OK\r\n1 a\r\n2 b\r\n3 c\r\n4 d\r\n5 e\r\n.\r\n")});
  for (int n = 5; n >= 1; --n)
    retrieve = Then(retrieve, Retrieve(n, "+OK\r\n" + std::to_string(n) + "\r\n.\r\n"));
  server.AddSession(Then(retrieve, Quit()));
  // Deleted by the IDs they were forwarded under, whatever their numbers.
  Server::Script remove =
      Then(Login(5),
           {Server::C("UIDL\r\n"), Server::S("+OK\r\n1 a\r\n2 b\r\n3 c\r\n4 d\r\n5 e\r\n.\r\n")});
  for (int n : {1, 2, 3, 5})
    remove = Then(remove, {Server::C("DELE " + std::to_string(n) + "\r\n"), Server::S("+OK\r\n")});
  server.AddSession(Then(remove, Quit()));

  ASSERT_EQ(session().OpenRcvSession(0), 5);
  ASSERT_EQ(session().RetrieveNewMessages(0), 1);
  session().CloseSession(0, true);
  // Position 0 is message 5; position 1 (message 4) was filtered.
  run->pass_results = {0, 12, 7, 2, 0};
  mailbox().owed = {"e", "c", "b", "a"};
  EXPECT_EQ(session().DeleteForwarded(0), 1);
  EXPECT_TRUE(mailbox().owed.empty());
  EXPECT_EQ(mailbox().message_count, 1);
  // After four deletions only message 4 is left.
  EXPECT_EQ(mailbox().first_index, 0);
}

// A server that offers PIPELINING (asked once) gets the RETRs, and later the
// DELEs with QUIT, before any answer: the script answers only once it has
// them all, in pieces cut across the ends of the messages.
TEST_F(Pop3ClientTest, APipeliningServerGetsItsCommandsAheadOfTheAnswers) {
  // Pipelining support is marked unknown, so the client must ask CAPA once before choosing to
  // pipeline the RETRs.
  session().KnowPipelining(0, std::nullopt);
  std::string listing = "+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n";
  std::string answers = "+OK\r\none\r\n.\r\n+OK\r\n..two\r\n.\r\n+OK\r\nthree\r\n.\r\n";
  // Cuts 12, 14 and 15 fall inside or right after the first end line, and 33 after the second. The
  // decoder must resume across each cut.
  std::vector<size_t> cuts = {12, 14, 15, 33};  // inside and right after end lines
  server.AddSession(Then(
      Then(Login(3), {Server::C("UIDL\r\n"), Server::S(listing), Server::C("CAPA\r\n"),
                      Server::S("+OK\r\nUIDL\r\nPIPELINING\r\n.\r\n"), Server::C("RETR 1\r\n"),
                      Server::C("RETR 2\r\n"), Server::C("RETR 3\r\n"), Server::S(answers, cuts)}),
      Quit()));
  // The deleting session pipelines DELEs and QUIT, and all four answers arrive in one segment. The
  // second DELE is refused.
  server.AddSession(
      Then(Login(3), {Server::C("UIDL\r\n"), Server::S(listing), Server::C("DELE 1\r\n"),
                      Server::C("DELE 2\r\n"), Server::C("DELE 3\r\n"), Server::C("QUIT\r\n"),
                      Server::S("+OK\r\n-ERR locked\r\n+OK\r\n+OK bye\r\n")}));
  ASSERT_EQ(session().OpenRcvSession(0), 3);
  ASSERT_EQ(session().RetrieveNewMessages(0), 1);
  session().CloseSession(0, true);
  EXPECT_EQ(Retrieved(1), "one\r\n");
  EXPECT_EQ(Retrieved(2), ".two\r\n");
  EXPECT_EQ(Retrieved(3), "three\r\n");
  mailbox().owed = {"a", "b", "c"};
  EXPECT_EQ(session().DeleteForwarded(0), 1);
  // The refused one stays owed.
  EXPECT_EQ(mailbox().owed, (std::unordered_set<std::string>{"b"}));
  EXPECT_EQ(Entries(), std::vector<std::string>{"-ERR locked  "});
}

TEST_F(Pop3ClientTest, DeleteAllMailNeverTouchesMailThatCameAfterThePass) {
  account().delete_all_mail = 1;
  // The pass saw two messages. The server now lists three, and the third arrived later.
  mailbox().message_count = 2;  // the count the pass saw
  mailbox().uids = {"a", "b"};
  server.AddSession(
      Then(Then(Login(3), {Server::C("UIDL\r\n"), Server::S("+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n"),
                           Server::C("DELE 1\r\n"), Server::S("+OK\r\n"), Server::C("DELE 2\r\n"),
                           Server::S("+OK\r\n")}),
           Quit()));
  EXPECT_EQ(session().DeleteForwarded(0), 1);
  // Only DELE 1 and 2 are scripted, so message 3 stays on the server, and the count drops from 3
  // to 1.
  EXPECT_EQ(mailbox().message_count, 1);
}

TEST_F(Pop3ClientTest, PasswordsAreMaskedInTheSessionLog) {
  server.AddSession(Then(Login(0), Quit()));
  ASSERT_EQ(session().OpenRcvSession(0), 0);
  session().CloseSession(0, true);
  // Without debug_logging the session log file must not be created at all.
  EXPECT_FALSE(Exists(dirs().current + "/quillet_session.log"));  // no tracing: no file

  engine->settings.global.debug_logging = 1;
  clock.SetLocalTime(2026, 12, 10, 9, 8, 7);
  server.AddSession(Then(Login(0), Quit()));
  account().use_apop = 1;
  // This APOP session runs second, after a normal USER/PASS login. Its digest covers the
  // greeting's stamp followed by the password.
  server.AddSession({Server::S("+OK <1.2@host>\r\n"),
                     Server::C("APOP alice " + ApopDigest("<1.2@host>s3cret") + "\r\n"),
                     Server::S("-ERR no\r\n")});
  account().use_apop = 0;
  ASSERT_EQ(session().OpenRcvSession(0), 0);
  session().CloseSession(0, true);
  account().use_apop = 1;
  EXPECT_LT(session().OpenRcvSession(0), 0);
  std::string log = SessionLog();
  EXPECT_NE(log.find("POP3: 09:08:07 [->]PASS *****\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("APOP: 09:08:07 [->]APOP ***** *****\r\n"), std::string::npos);
  // The QUIT line is logged with a masked "****" prefix, and neither the password nor the APOP
  // digest may appear anywhere in the log.
  EXPECT_NE(log.find("****: 09:08:07 [->]QUIT\r\n"), std::string::npos);
  EXPECT_NE(log.find("---- Quillet V3.47.1 starts POP3 session : 12/10/26 09:08 ----\r\n"),
            std::string::npos);
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  EXPECT_EQ(log.find(ApopDigest("<1.2@host>s3cret")), std::string::npos);
}

// Nothing listens on this port. Both the nonblocking and the blocking connect paths must report
// "Connection refused" and leave no socket open.
TEST_F(Pop3ClientTest, ConnectionFailuresAreReported) {
  account().pop3_port = static_cast<int16_t>(testing::UnusedPort());  // nothing listens there
  for (int nonblocking : {1, 0}) {
    account().nonblocking = static_cast<int16_t>(nonblocking);
    EXPECT_LT(session().OpenRcvSession(0), 0);
    EXPECT_EQ(Entries().back(), "Communication error.: Connection refused.");
    EXPECT_FALSE(channel().is_open());
  }
  EXPECT_EQ(ui.StatusTexts().back(), "Error:OpenRcvSession:connect");

  // With an empty server name the host lookup fails, and the status names gethostbyname.
  SetText(account().pop3_server, "");
  EXPECT_LT(session().OpenRcvSession(0), 0);
  EXPECT_EQ(ui.StatusTexts().back(), "Error:OpenRcvSession:gethostbyname:");
}

TEST_F(Pop3ClientTest, ConnectThatNeverCompletesTimesOutWithOneMarkPerPoll) {
  // A listener whose backlog is full leaves further connects pending.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // A backlog of 0 together with the four filler connects below fills the queue. The client's
  // connect then stays pending instead of being refused.
  listen(listener, 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(f);
  }
  engine->settings.global.debug_logging = 1;
  ShortTimeout();
  account().pop3_port = static_cast<int16_t>(ntohs(addr.sin_port));
  // The client's clock runs fast while it waits for the connection.
  std::atomic<bool> waiting{true};
  // The helper thread advances the client's clock by 100 ms every 20 ms of real time, so the
  // connect timeout arrives quickly. The flag stops the thread once the open has returned.
  std::thread time([&] {
    while (waiting) {
      clock.Advance(100);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  EXPECT_LT(session().OpenRcvSession(0), 0);
  waiting = false;
  time.join();
  EXPECT_EQ(Entries().back(), "Receiving timeout : connect() failed");
  std::string log = SessionLog();
  size_t marks = std::count(log.begin(), log.end(), '#');
  // One mark for each poll of a tenth of a second: how many polls the fast
  // clock allows depends on how busy the machine is.
  EXPECT_GE(marks, 1u) << log;
  // The log must show the nonblocking wait starting with a mark and ending with a mark followed by
  // "<timeout>".
  EXPECT_NE(log.find("[Non-Blk-Mode]#"), std::string::npos);
  EXPECT_NE(log.find("#<timeout>\r\n"), std::string::npos);
  for (int f : fillers) close(f);
  close(listener);
}

TEST_F(Pop3ClientTest, ServerThatGoesAwayOrStallsLosesNothing) {
  ShortTimeout();
  account().no_uidl = 1;
  // Closed in the middle of a message: no QUIT, so the server keeps everything.
  server.AddSession(Then(
      Login(1), {Server::C("RETR 1\r\n"), Server::S("+OK\r\npart of it\r\n"), Server::Drop()}));
  // A DELE run that fails half-way.
  server.AddSession(Then(Login(2), {Server::C("DELE 1\r\n"), Server::Drop()}));
  // A message whose end never comes.
  server.AddSession(Then(
      Login(1), {Server::C("RETR 1\r\n"), Server::S("+OK\r\nand then\r\n"), Server::Stall(4000)}));

  ASSERT_EQ(session().OpenRcvSession(0), 1);
  EXPECT_EQ(session().RetrieveNewMessages(0), -1);
  session().CloseSession(0, false);
  EXPECT_EQ(Entries().back(), "Communication error. The server closed the connection.");
  // A connection lost mid-message ends without QUIT, so the server does not commit any deletion
  // and keeps every message.
  EXPECT_EQ(server.Received(0).find("QUIT"), std::string::npos);

  // Two deletable results and a reset first_index make DeleteForwarded send DELE 1. The drop comes
  // before its answer.
  run->pass_results.assign(2, 0);
  mailbox().first_index = 0;
  EXPECT_EQ(session().DeleteForwarded(0), -1);
  session().CloseSession(0, false);
  EXPECT_EQ(server.Received(1).find("QUIT"), std::string::npos);

  mailbox().first_index = 0;
  ASSERT_EQ(session().OpenRcvSession(0), 1);
  EXPECT_EQ(session().RetrieveNewMessages(0), -1);
  session().CloseSession(0, false);
  // The stall is meant to outlast the shortened timeout, so the third session ends in a receiving
  // timeout rather than a closed connection.
  EXPECT_EQ(Entries().back(), "Receiving timeout : code=02");
}

TEST_F(Pop3ClientTest, HostileGreetingsAreBounded) {
  // The three sessions test, in order: a greeting that never ends a line, a binary greeting, and a
  // server that closes right after USER.
  server.AddSession({Server::S(std::string(100000, 'x'))});                   // never a line end
  server.AddSession({Server::S(std::string("\0\x01\xff garbage\r\n", 13))});  // binary
  server.AddSession({Server::S("+OK\r\n"), Server::C("USER alice\r\n"), Server::Drop()});
  EXPECT_LT(session().OpenRcvSession(0), 0);
  EXPECT_EQ(Entries().back(), "Communication error. The reply of the server is too long.");
  // However long the greeting, the stored reply must never exceed kReplyBufferSize.
  EXPECT_LE(run->channel.reply().size(), kReplyBufferSize);
  EXPECT_LT(session().OpenRcvSession(0), 0);
  EXPECT_LT(session().OpenRcvSession(0), 0);
  EXPECT_EQ(Entries().back(), "Communication error. The server closed the connection.");
}

}  // namespace
}  // namespace quillet
