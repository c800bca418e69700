/*
 * Checks how an analysed message becomes the pieces that are forwarded. ComposeForward builds each
 * piece's header block and body from the MessageRecord and the Account, while
 * RewriteAddressHeader, CompactReplyPrefixes, BreakEmptyLines and PrepareMobileBody are also
 * tested on their own. The fixture runs in a sandbox and sets the account's own address and two
 * forwarding targets. Its Compose helper analyses first, then checks that the piece count equals
 * r.pieceCount. Tests change account fields between calls, and the division test also reads the
 * mail counter that composing advances.
 */
#include "compose/compose_forward.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "analysis/charset.h"
#include "analysis/mime_walker.h"
#include "compose/address.h"
#include "support/message_fixture.h"
#include "support/sandbox.h"
#include "transport/digests.h"

namespace quillet {
namespace {

using testing::LoadMessage;

class ComposeTest : public testing::SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    SetText(a->mail_address, "me@home.example");
    // The two targets are separated by a run of spaces with one trailing space, and the plain test
    // shows them joined as "a, b" in Resent-To.
    SetText(a->forward_to, "phone@mobile.example  pc@work.example ");
  }
  // Analyses and composes; returns the piece texts.
  std::vector<std::string> Compose(const std::string& message) {
    LoadMessage(r, message);
    AnalysisContext context;
    EXPECT_TRUE(AnalyseMessage(r, *a, context));
    std::vector<std::string> pieces = ComposeForward(r, *a);
    EXPECT_EQ(pieces.size(), static_cast<size_t>(r.pieceCount));
    return pieces;
  }
  static std::string BodyOf(const std::string& piece) {
    // Takes everything after the first CR LF CR LF, the end of the header block.
    return piece.substr(piece.find("\r\n\r\n") + 4);
  }
  static std::string SubjectOf(const std::string& piece) {
    // Finds Subject either at the very start of the piece or just after a line end, then returns
    // its value up to the next CR LF; 9 is the length of "Subject: ".
    size_t at = piece.rfind("Subject: ", 0) == 0 ? 0 : piece.find("\r\nSubject: ") + 2;
    return piece.substr(at + 9, piece.find("\r\n", at) - at - 9);
  }
  // Mobile form without the Resent- headers, so the subject and body checks see only the mobile
  // rewriting.
  void MobileOptions() {
    a->mobile_enabled = 1;
    a->add_resent_headers = 0;
  }

  MessageRecord r;
  std::unique_ptr<Account> a = testing::DefaultAccount();
};

// Carries every header the composer reorders, plus Received, which it drops, and an X-Mailer,
// which it replaces.
const char kFullMessage[] =
    "Received: from mx\r\nDate: Mon, 7 Dec 2026 10:00:00 +0900\r\nFrom: Ann <ann@example.com>\r\n"
    "To: bob@example.org\r\nCc: carol@example.org\r\nReply-To: ann@home.example\r\n"
    "Subject: Hello there\r\nMessage-ID: <m1@example.com>\r\nMIME-Version: 1.0\r\n"
    "In-Reply-To: <m0@example.com>\r\nReferences: <m0@example.com>\r\nX-Priority: 3\r\n"
    "Priority: normal\r\nX-MSMail-Priority: Normal\r\nX-Mailer: Other 1.0\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
    "Body line.\r\n";

TEST_F(ComposeTest, PlainAccountWritesTheHeaderBlockInItsOrder) {
  std::vector<std::string> pieces = Compose(kFullMessage);
  ASSERT_EQ(pieces.size(), 1u);
  // The order differs from the input. Resent-Date repeats Date first, the three priority headers
  // come out reversed, and Resent-From and Resent-To precede Subject. The charset gains quotes,
  // and the body gains a trailing CR LF.
  EXPECT_EQ(pieces[0],
            "Resent-Date: Mon, 7 Dec 2026 10:00:00 +0900\r\n"
            "Date: Mon, 7 Dec 2026 10:00:00 +0900\r\n"
            "To: bob@example.org\r\n"
            "From: Ann <ann@example.com>\r\n"
            "Reply-To: ann@home.example\r\n"
            "Cc: carol@example.org\r\n"
            "X-MSMail-Priority: Normal\r\nPriority: normal\r\nX-Priority: 3\r\n"
            "MIME-Version: 1.0\r\nIn-Reply-To: <m0@example.com>\r\nReferences: <m0@example.com>\r\n"
            "Message-ID: <m1@example.com>\r\n"
            "Resent-From: me@home.example\r\n"
            "Resent-To: phone@mobile.example, pc@work.example\r\n"
            "Subject: Hello there\r\n"
            "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "X-Mailer: Quillet V3.47.1 \r\n"
            "\r\n"
            "Body line.\r\n\r\n");
}

TEST_F(ComposeTest, HeaderOptions) {
  a->add_resent_headers = 0;
  a->omit_date = 1;
  a->omit_message_id = 1;
  a->destination_in_to = 1;
  a->from_is_own_address = 1;
  // Without Resent headers, Date or Message-ID, To becomes only the first forwarding target and
  // From the account's own address in angle brackets.
  std::string piece = Compose(kFullMessage)[0];
  EXPECT_EQ(piece.find("Date:"), std::string::npos);
  EXPECT_EQ(piece.find("Message-ID"), std::string::npos);
  EXPECT_EQ(
      piece.rfind(
          "To: phone@mobile.example\r\nFrom: <me@home.example>\r\nReply-To: ann@home.example\r\n",
          0),
      0u);
  // The sender goes into the body above a rule.
  EXPECT_EQ(BodyOf(piece), "From:Ann <ann@example.com>\r\n-----\r\nBody line.\r\n\r\n");
  a->mobile_enabled = 1;
  a->minimum_headers = 1;
  // In the mobile form, minimum_headers also drops Cc and MIME-Version.
  piece = Compose(kFullMessage)[0];
  EXPECT_EQ(piece.find("Cc:"), std::string::npos);
  EXPECT_EQ(piece.find("MIME-Version"), std::string::npos);
}

TEST_F(ComposeTest, OwnDomainCompletesAddresses) {
  // An address without a domain gets the given domain. A display name is quoted before the
  // bracketed address, a parenthesised comment becomes the quoted name, and the rewritten list
  // ends with ", ".
  EXPECT_EQ(RewriteAddressHeader("To: a@x.org, b", 100, "home.example", "To:"),
            "To: a@x.org,b@home.example, ");
  EXPECT_EQ(RewriteAddressHeader("To: Taro <taro>", 100, "home.example", "To:"),
            "To:\"Taro \"<taro@home.example>, ");
  EXPECT_EQ(RewriteAddressHeader("Cc: \"Doe, J\" <j>", 100, "d.example", "Cc:"),
            "Cc:\"Doe, J\"<j@d.example>, ");
  EXPECT_EQ(RewriteAddressHeader("To: x (Ex Ample)", 100, "d.example", "To:"),
            "To:\"Ex Ample\" <x@d.example>, ");
  std::string text = "a\r\n\r\nb";
  // The CR LF CR LF pair becomes two spaces and one CR LF, so no empty line remains: "a\r\n\r\nb"
  // gives "a  \r\nb".
  BreakEmptyLines(text);
  EXPECT_EQ(text, "a  \r\nb");
  a->add_own_domain = 1;
  // With add_own_domain the composer applies the same completion to To and From.
  std::string piece = Compose("To: bob\r\nFrom: ann\r\nSubject: s\r\n\r\nx\r\n")[0];
  EXPECT_NE(piece.find("To:bob@home.example, \r\nFrom:ann@home.example, \r\n"), std::string::npos)
      << piece;
}

TEST_F(ComposeTest, ShortenedSubjectsCompactReplyPrefixes) {
  MobileOptions();
  a->shorten_subject = 1;
  // Reply prefixes become < and forward prefixes >, whatever their case and with their spaces
  // removed, ahead of the rest of the subject.
  EXPECT_EQ(SubjectOf(Compose("Subject: Re: Fw: Hello\r\n\r\nx\r\n")[0]), "<>Hello");
  a->shorten_first_piece_subject = 1;
  a->subject_max_bytes = 8;
  EXPECT_EQ(SubjectOf(Compose("Subject: Re: A rather long subject\r\n\r\nx\r\n")[0]),
            "<A rather");  // N + 1
  std::string compact = "RE: re:FWD: fw:Lunch";
  CompactReplyPrefixes(compact);
  EXPECT_EQ(compact, "<<>>Lunch");
  // A Japanese subject is cut without splitting a character and sent encoded.
  a->subject_max_bytes = 5;
  std::string jis = "\x1B$B$\"$$$&$($*\x1B(B";  // five hiragana
  std::string piece = Compose("Subject: =?ISO-2022-JP?B?" +
                              Base64EncodeBytes(jis.data(), jis.size()) + "?=\r\n\r\nx\r\n")[0];
  // The expected subject is six bytes of whole two-byte units for a limit of 5, one over, as in
  // the case above, and is then encoded by EncodeHeaderJis.
  EXPECT_EQ(SubjectOf(piece), EncodeHeaderJis("\x82\xA0\x82\xA2\x82\xA4", 2));
}

TEST_F(ComposeTest, DivisionNumbersThePiecesAndStopsAtTheMaximum) {
  MobileOptions();
  a->divide_enabled = 1;
  a->divide_bytes = 100;
  // Pieces of 100 bytes, at most three, each with the mail number in the subject.
  a->divide_max_pieces = 3;
  a->number_in_subject = 1;
  a->mail_number = 6;  // this message takes number 7
  std::string body;
  for (int i = 0; i < 20; ++i)
    body += "Line number " + std::to_string(i) + " of the long message.\r\n";
  std::vector<std::string> pieces = Compose("Subject: Report\r\n\r\n" + body);
  ASSERT_EQ(pieces.size(), 3u);
  // The mail number 7 is written as 07, followed by the piece number and ")".
  EXPECT_EQ(SubjectOf(pieces[0]), "071)Report");
  EXPECT_EQ(SubjectOf(pieces[1]), "072)Report");
  EXPECT_EQ(SubjectOf(pieces[2]), "073)Report");
  // The counter advances once for the message, not once per piece.
  EXPECT_EQ(a->mail_number, 7);
  for (const std::string& p : pieces) EXPECT_LE(BodyOf(p).size(), 100u);
  EXPECT_EQ(BodyOf(pieces[0]), body.substr(0, 72));  // two 36-byte lines fit, a third not
  EXPECT_EQ(pieces[2].find("Line number 6 "),
            std::string::npos);  // beyond the third piece: dropped
  // Without the number switch the prefix is the piece number alone.
  a->number_in_subject = 0;
  EXPECT_EQ(SubjectOf(Compose("Subject: Report\r\n\r\n" + body)[1]), "2)Report");
  // A line longer than a piece never fits: headers only, up to the maximum.
  pieces = Compose("Subject: s\r\n\r\n" + std::string(300, 'x'));  // no line end: never folded
  ASSERT_EQ(pieces.size(), 3u);
  // The unbroken 300-byte body never fits, so each of the three pieces has an empty body.
  EXPECT_EQ(BodyOf(pieces[1]), "");
}

TEST_F(ComposeTest, InfoLinesOpenTheBody) {
  MobileOptions();
  a->add_subject_to_body = 1;
  a->add_sender_to_body = 1;
  a->shorten_subject = 1;
  std::string body = BodyOf(
      Compose("From: \"Ann Lee\" <ann@example.com>\r\nSubject: Re: Fw: Hello\r\n\r\nx\r\n")[0]);
  // The St: line with the shortened subject and the Fm: line with the display name come first,
  // then an empty line and the body.
  EXPECT_EQ(body, "St:<>Hello\r\nFm:Ann Lee \r\n\r\nx\r\n\r\n\r\n");
  body = BodyOf(Compose("From: <ann@example.com>\r\nSubject: s\r\n\r\nx\r\n")[0]);
  EXPECT_NE(body.find("Fm:ann@example.com\r\n"), std::string::npos);  // no name: the address
  body = BodyOf(Compose("From: ann@example.com (Ann)\r\nSubject: s\r\n\r\nx\r\n")[0]);
  // The parenthesised name comment ends up on a line of its own.
  EXPECT_NE(body.find("\r\n(Ann)\r\n"), std::string::npos);
  // A Latin name is folded to ASCII, not taken for Shift_JIS.
  body = BodyOf(Compose(
      "From: =?iso-8859-1?Q?Fran=E7ois?= <f@example.fr>\r\nSubject: caf=E9\r\n\r\nx\r\n")[0]);
  EXPECT_NE(body.find("Fm:Francois \r\n"), std::string::npos) << body;
}

TEST_F(ComposeTest, MobileBodyPreparation) {
  // Each case starts from a fresh default account, so one case's switches never reach the next,
  // then sets its own fields and runs PrepareMobileBody on the body alone.
  MobileOptions();
  struct Case {
    const char* what;
    std::function<void(Account&)> set;
    std::string body;
    std::string prepared;
  } cases[] = {
      {"citations removed", [](Account& x) { x.citation_filter = 1; },
       "Hi\r\n> one\r\n> two\r\nBye\r\n", "Hi\r\nBye\r\n\r\n"},
      {"first citation kept",
       [](Account& x) {
         x.citation_filter = 1;
         // Only the first line of the citation run is kept, and lines starting with | count as
         // citations too.
         x.citation_keep_first = 1;
       },
       "Hi\r\n> one\r\n> two\r\n| three\r\nBye\r\n", "Hi\r\n> one\r\nBye\r\n\r\n"},
      {"original message with n = 2",
       [](Account& x) {
         // With a line count, the marker becomes -ORG_MSG- and that many following lines (From,
         // Sent) are removed while later lines stay. With no count, the marker and everything
         // below become -ORG_MSG_RMVD-.
         x.cut_after_original = 1;
         x.cut_after_original_lines = 2;
       },
       "Hi\r\n-----Original Message-----\r\nFrom: x\r\nSent: y\r\nkeep\r\n",
       "Hi\r\n-ORG_MSG-\r\nkeep\r\n\r\n"},
      {"original message and all below", [](Account& x) { x.cut_after_original = 1; },
       "Hi\r\n--- Original message ---\r\nold\r\n", "Hi\r\n-ORG_MSG_RMVD-\r\n"},
      {"own keyword",
       [](Account& x) {
         x.cut_after_keyword = 1;
         // The keyword text holds two keywords, the second quoted to keep its space. The body ends
         // just before the first line containing either one.
         SetText(x.cut_keyword, "--sig \"Sent from\"");
       },
       "Hi\r\nthere\r\nSent from my phone\r\nx\r\n", "Hi\r\nthere\r\n"},
      {"spaces", [](Account& x) { x.remove_spaces = 1; }, " a  b\r\n  c\r\n", "a b\r\nc\r\n\r\n"},
      {"seven identical letters become five", [](Account& x) { x.remove_repeated_chars = 1; },
       "Nooooooo!\r\n", "Nooooo!\r\n\r\n"},
      {"tabs and blank lines",
       [](Account& x) {
         // Tabs are deleted rather than replaced, and a line holding only spaces counts as blank.
         x.remove_tabs = 1;
         x.remove_blank_lines = 1;
       },
       "a\tb\r\n\r\n   \r\nc\r\n", "ab\r\nc\r\n"},
      {"Latin folded to ASCII", [](Account&) {}, "caf\xE9\r\n", "cafe\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    a = testing::DefaultAccount();
    MobileOptions();
    c.set(*a);
    LoadMessage(r, "Content-Type: text/plain; charset=iso-8859-1\r\n\r\n" + c.body);
    r.bodyCharset = 3;  // as the analysis leaves a Latin body
    EXPECT_EQ(PrepareMobileBody(r, *a), c.prepared);
  }
}

TEST_F(ComposeTest, JapaneseBodyIsSentAsIso2022Jp) {
  MobileOptions();
  std::string jis = "\x1B$B$\"$$\x1B(B";
  std::vector<std::string> pieces =
      Compose("Content-Type: text/plain; charset=iso-2022-jp\r\n\r\n" + jis + "\r\n");
  EXPECT_NE(pieces[0].find("Content-Type: text/plain; charset=\"iso-2022-jp\"\r\n"),
            std::string::npos);
  // The closing escape sequence ending in (B is written ending in (J, and line ends are appended
  // after the text.
  EXPECT_EQ(BodyOf(pieces[0]), "\x1B$B$\"$$\x1B(J\r\n\r\n\r\n");
  // Many switches between the two sets make JIS much longer; nothing is lost.
  std::string mixed;
  for (int i = 0; i < 50; ++i) mixed += "\x1B$B$\"\x1B(B1";
  pieces = Compose("Content-Type: text/plain; charset=iso-2022-jp\r\n\r\n" + mixed);
  // Each repeated unit keeps its escape, its character and the digit 1.
  EXPECT_NE(BodyOf(pieces[0]).find(std::string("\x1B$B$\"\x1B(J1\r\n")), std::string::npos);
}

TEST_F(ComposeTest, AMessageWithoutABlankLineKeepsTheHeaderBlockWhole) {
  a->add_resent_headers = 0;
  std::string piece = Compose("From: a@x\r\nSubject: last line\r\n")[0];
  // With no blank line, the whole message is header. The only CR LF CR LF is the one the composer
  // adds after its X-Mailer line, whose CR LF sits 26 bytes in, and Subject runs straight into the
  // added Content-Type.
  EXPECT_EQ(piece.find("\r\n\r\n"), piece.find("X-Mailer: Quillet V3.47.1 \r\n\r\n") + 26);
  EXPECT_NE(piece.find("Subject: last line\r\nContent-Type"), std::string::npos);
}

}  // namespace
}  // namespace quillet
