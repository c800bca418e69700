/*
 * Drives AnalyseMessage end to end. Raw message text is loaded into a MessageRecord and analysed
 * against an Account from testing::DefaultAccount, and the tests check the rewritten body, result
 * code, body type, encoding and charset. Fixture helpers switch on the mobile form or push the
 * size filter over its limit by setting a zero-kilobyte limit. The account and context persist
 * across Analyse calls within a test, so later checks see the switches set earlier.
 * PartClassification calls ParseMime and DescribePart directly, and the duplicate test injects a
 * seen_before callback into the context.
 */
#include "analysis/mime_walker.h"

#include <gtest/gtest.h>

#include "analysis/charset.h"
#include "analysis/mime_parser.h"
#include "support/message_fixture.h"

namespace quillet {
namespace {

using testing::LoadMessage;

class MimeWalkerTest : public ::testing::Test {
 protected:
  // Reloads r from the text on every call, so one test can analyse several messages in turn with
  // the same account and context.
  bool Analyse(const std::string& text) {
    LoadMessage(r, text);
    return AnalyseMessage(r, *a, context);
  }
  // Shows an absent body as (null), so the comparisons tell it apart from an empty one.
  std::string Body() const { return Present(r.body) ? std::string(r.body) : "(null)"; }
  void Mobile() { a->mobile_enabled = 1; }
  // A limit of 0 KB puts every message over the limit. With skip set, such a message is not
  // forwarded at all, which ComputerFormSinglePart shows as a false result with code 1.
  void OverLimit(bool skip = false) {
    a->size_filter = 1;
    a->size_limit_kb = 0;
    a->size_filter_skip = skip ? 1 : 0;
  }

  MessageRecord r;
  std::unique_ptr<Account> a = testing::DefaultAccount();
  AnalysisContext context;
};

// Builds a single-part message with the given disposition and type, whose body is body_length
// letters A.
std::string Attachment(const std::string& disposition, size_t body_length,
                       const std::string& type = "application/octet-stream") {
  return "Content-Type: " + type + "\r\nContent-Disposition: " + disposition + "\r\n\r\n" +
         std::string(body_length, 'A');
}

TEST_F(MimeWalkerTest, FileNameRuleThresholds) {
  // The cases pin where each replacement starts. Without a name, 20 bytes leave an empty line, 21
  // or more become (FILE_REMOVED), and a 4-byte body is kept as it is. With the six-byte name
  // ab.txt the thresholds move to 25 and 33, and the latter gives the removed-file block carrying
  // the name.
  Mobile();
  struct Case {
    std::string disposition;
    size_t length;
    std::string body;
  } cases[] = {
      {"attachment", 20, "\r\n"},
      {"attachment", 21, "(FILE_REMOVED)\r\n"},
      {"attachment", 4, "AAAA"},
      {"attachment; filename=\"ab.txt\"", 24, "\r\n"},
      {"attachment; filename=\"ab.txt\"", 25, "(FILE_REMOVED)\r\n"},
      {"attachment; filename=\"ab.txt\"", 32, "(FILE_REMOVED)\r\n"},
      {"attachment; filename=\"ab.txt\"", 33, "--REMOVED_FILE--\r\nab.txt\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Analyse(Attachment(c.disposition, c.length)), 1);
    EXPECT_EQ(Body(), c.body) << c.disposition << " " << c.length;
    // Every case ends with the same result code 7, whichever rewrite applied.
    EXPECT_EQ(r.resultCode, 7u);
  }
  // With omit_removed_file_info, even a 40-byte named attachment, past the 33-byte threshold,
  // leaves only an empty line.
  a->omit_removed_file_info = 1;
  Analyse(Attachment("attachment; filename=\"ab.txt\"", 40));
  EXPECT_EQ(Body(), "\r\n");
}

TEST_F(MimeWalkerTest, ImageRuleThresholds) {
  Mobile();
  // Images follow the same pattern with their own thresholds: 21 bytes leave an empty line, 22
  // give (IMAGE_REMOVED), and 4 are kept.
  for (auto [length, body] :
       {std::pair<size_t, std::string>{21, "\r\n"}, {22, "(IMAGE_REMOVED)\r\n"}, {4, "AAAA"}}) {
    EXPECT_EQ(Analyse("Content-Type: image/png\r\n\r\n" + std::string(length, 'A')), 1);
    EXPECT_EQ(Body(), body) << length;
    EXPECT_EQ(r.bodyType, length >= 5 ? 1u : 98u);  // a removed image leaves plain text
  }
}

TEST_F(MimeWalkerTest, ComputerFormSinglePart) {
  // Without the size filter nothing is rewritten.
  std::string html = "Content-Type: text/html\r\n\r\n<p>Hello<br>world</p>\r\n";
  EXPECT_EQ(Analyse(html), 1);
  EXPECT_EQ(Body(), "<p>Hello<br>world</p>\r\n");
  // With it, within the limit, HTML becomes text.
  a->size_filter = 1;
  a->size_limit_kb = 100;
  EXPECT_EQ(Analyse(html), 1);
  EXPECT_EQ(Body(), "\r\nHello\r\nworld\r\n");
  EXPECT_EQ(r.bodyType, 1u);
  EXPECT_EQ(r.resultCode, 0u);
  // Over the limit: attachments go, skip means not at all.
  OverLimit();
  // An unnamed 30-byte attachment over the limit is replaced in this form too, but with result
  // code 2 rather than the mobile form's 7.
  EXPECT_EQ(Analyse(Attachment("attachment", 30)), 1);
  EXPECT_EQ(Body(), "(FILE_REMOVED)\r\n");
  EXPECT_EQ(r.resultCode, 2u);
  OverLimit(true);
  // With skip set, AnalyseMessage returns false and the message is not forwarded.
  EXPECT_EQ(Analyse(Attachment("attachment", 30)), 0);
  EXPECT_EQ(r.resultCode, 1u);
}

// A text attachment over the limit is folded with the body's own length as
// its room: the folding stops six bytes short of it and ends with CR LF.
TEST_F(MimeWalkerTest, AFoldedTextAttachmentHasItsOwnLengthAsRoom) {
  OverLimit();
  // The attachment's own body is empty, so the part body is exactly this 122-byte line of 120 x
  // and CR LF.
  std::string line = std::string(120, 'x') + "\r\n";
  EXPECT_EQ(Analyse(Attachment("attachment", 0, "text/plain") + line), 1);
  EXPECT_EQ(r.resultCode, 2u);
  // The room is 122 - 6 = 116 bytes, filled by 89 x, CR LF and the remaining 25 x (89 + 2 + 25).
  // The closing CR LF brings the body to 118 bytes.
  EXPECT_EQ(Body(), std::string(89, 'x') + "\r\n" + std::string(116 - 91, 'x') + "\r\n");
  EXPECT_EQ(Body().size(), line.size() - 6 + 2);
}

// Mail as other readers take it: a part that opens without a header line is
// body, a type that cannot be read is plain text, an inline body is the body,
// a text type with a boundary is still text, and a rebuilt multipart keeps a
// part.
TEST_F(MimeWalkerTest, MalformedMailIsReadAsReadersReadIt) {
  Mobile();
  EXPECT_EQ(Analyse("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nno header here\r\n"
                    "--b\r\nContent-Type: <html>\r\n\r\nunreadable type\r\n--b--\r\n"),
            1);
  EXPECT_EQ(Body(), "no header here\r\nunreadable type\r\n");
  EXPECT_EQ(
      Analyse("Content-Type: text/plain; charset=iso-8859-1\r\nContent-Disposition: inline\r\n"
              "Content-Transfer-Encoding: quoted-printable\r\n\r\nM=FCller\r\n"),
      1);
  // The quoted-printable escape =FC is decoded into its single byte, and the inline part becomes
  // the body.
  EXPECT_EQ(Body(), "M\xFCller\r\n");
  EXPECT_EQ(Analyse("Content-Type: text/html; boundary=\"b\"\r\n\r\n--b\r\n<p>kept</p>\r\n"), 1);
  // A boundary parameter on a text type does not make the message multipart.
  EXPECT_EQ(r.isMultipart, 0);
  EXPECT_NE(Body().find("kept"), std::string::npos);
  a->mobile_enabled = 0;
  OverLimit();
  EXPECT_EQ(Analyse("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                    "Content-Type: text/plain\r\n\r\n\r\n--b--\r\n"),
            1);
  // Over the limit in the computer form the multipart is rebuilt, and the empty text part gets a
  // Content-Type with a quoted us-ascii charset added.
  EXPECT_EQ(Body(), "--b\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n\r\n\r\n--b--\r\n");
}

TEST_F(MimeWalkerTest, MobileFormHoldsBackOnlyCharsetsNobodyKnowsAndPartials) {
  Mobile();
  // An unknown charset holds the message back with a false result and code 8, and its name is
  // stored lower-cased in heldCharset.
  EXPECT_EQ(Analyse("Content-Type: text/plain; charset=\"X-Klingon\"\r\n\r\nhi\r\n"), 0);
  EXPECT_EQ(r.resultCode, 8u);
  EXPECT_EQ(r.heldCharset, "x-klingon");
  // Each of these known charsets is forwarded with its body unchanged.
  for (const char* known : {"utf-8", "utf-7", "windows-1252", "iso-2022-kr", "koi8-r"}) {
    EXPECT_EQ(Analyse(std::string("Content-Type: text/plain; charset=") + known + "\r\n\r\nhi\r\n"),
              1)
        << known;
    EXPECT_EQ(r.resultCode, 7u);
    EXPECT_EQ(Body(), "hi\r\n");
  }
  // A message/partial is not forwarded: false, with code 1.
  EXPECT_EQ(Analyse("Content-Type: message/partial; id=1\r\n\r\nhi\r\n"), 0);
  EXPECT_EQ(r.resultCode, 1u);
  // Base64 is decoded, so SGVsbG8= gives Hello with no line end, because the decoded bytes contain
  // none; bodyEncoding is set to 1.
  EXPECT_EQ(
      Analyse("Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\nSGVsbG8=\r\n"),
      1);
  EXPECT_EQ(Body(), "Hello");
  EXPECT_EQ(r.resultCode, 7u);
  EXPECT_EQ(r.bodyEncoding, 1u);
}

// Builds a multipart/alternative holding a plain and an HTML part, in the order asked for.
std::string Alternative(bool plain_first) {
  std::string plain =
      "--XyZ12\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nplain version\r\n";
  std::string html =
      "--XyZ12\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n<p>html version</p>\r\n";
  return "Content-Type: multipart/alternative; boundary=\"XyZ12\"\r\n\r\n" +
         (plain_first ? plain + html : html + plain) + "--XyZ12--\r\n";
}

TEST_F(MimeWalkerTest, MobileAlternativeTakesTheFirstTextAndPlainTextAfterHtml) {
  Mobile();
  EXPECT_EQ(Analyse(Alternative(true)), 1);
  EXPECT_EQ(Body(), "plain version\r\n");
  EXPECT_EQ(r.resultCode, 7u);
  // With HTML first, the HTML is turned into text and the plain part still follows it, so both
  // versions reach the body.
  EXPECT_EQ(Analyse(Alternative(false)), 1);
  EXPECT_EQ(Body(), "\r\nhtml version\r\nplain version\r\n");
}

TEST_F(MimeWalkerTest, ComputerMultipartIsRebuiltOnlyOverTheLimit) {
  std::string mixed =
      "Content-Type: multipart/mixed; boundary=\"B0undary\"\r\n\r\npreamble\r\n"
      "--B0undary\r\nContent-Type: text/plain\r\n\r\nsee the file\r\n"
      "--B0undary\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\n"
      "Content-Disposition: attachment; filename=\"r.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      std::string(3000, 'Q') + "\r\n--B0undary--\r\n";
  // With the size filter off, the computer form leaves the multipart alone: code 0 and the
  // 3000-byte base64 body still present.
  EXPECT_EQ(Analyse(mixed), 1);
  EXPECT_EQ(r.resultCode, 0u);
  EXPECT_NE(Body().find(std::string(3000, 'Q')), std::string::npos);  // unchanged
  OverLimit();
  // Over the limit, the preamble is dropped and the text part kept, and the PDF becomes a text
  // part naming r.pdf. Its 3000 body bytes are shown as Size = 3 KB.
  EXPECT_EQ(Analyse(mixed), 1);
  EXPECT_EQ(r.resultCode, 2u);
  EXPECT_EQ(Body(),
            "--B0undary\r\nContent-Type: text/plain\r\n\r\nsee the file\r\n"
            "--B0undary\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n"
            "\r\n--REMOVED FILE--\r\nr.pdf\r\nSize = 3 KB\r\n"
            "\r\n\r\n--B0undary--\r\n");
  EXPECT_EQ(r.bodyType, 98u);
  // A delivery report is never rewritten in the computer form.
  std::string report =
      "Content-Type: multipart/report; report-type=\"delivery-status\"; "
      "boundary=\"B0undary\"\r\n\r\n"
      "--B0undary\r\nContent-Type: text/plain\r\n\r\nx\r\n--B0undary--\r\n";
  // The zero-kilobyte limit from OverLimit is still set, so only no_filter_smtp_errors keeps this
  // report whole with code 0.
  a->no_filter_smtp_errors = 1;
  EXPECT_EQ(Analyse(report), 1);
  EXPECT_EQ(r.resultCode, 0u);
  EXPECT_NE(Body().find("--B0undary--"), std::string::npos);
}

TEST_F(MimeWalkerTest, PartClassification) {
  std::string long_header = "X-Pad: " + std::string(300, 'p') + "\r\n";
  std::string text =
      "Content-Type: multipart/mixed; boundary=\"outer1\"\r\n\r\n"
      "--outer1\r\nContent-Type: text/plain; Charset=iso-2022-jp\r\n\r\none\r\n"
      "--outer1\r\nContent-Disposition: inline\r\n" +
      long_header +
      "Content-Type: text/html\r\n\r\ntwo\r\n"
      "--outer1\r\nContent-Type: multipart/alternative; boundary=inner22\r\n\r\n"
      "--inner22\r\nContent-Type: text/plain\r\n\r\nthree\r\n--inner22--\r\n"
      "--outer1\r\nContent-Type: text/plain; charset=\"ISO-8859-1\"\r\n"
      "Content-Transfer-Encoding: Quoted-Printable\r\n\r\nfour\r\n"
      "--outer1--\r\nepilogue\r\n";
  LoadMessage(r, text);
  // substr(13) drops the 13-byte "Content-Type:" name, leaving the field body with its leading
  // space for ParseMime.
  MimeTree tree = ParseMime(r.contentType.substr(13), r.body);
  std::vector<const MimePart*> leaves;
  // The root and the alternative are multiparts, so the four leaves are the three outer text parts
  // plus the one nested text part.
  for (const MimePart& p : tree.parts)
    if (!p.is_multipart) leaves.push_back(&p);
  ASSERT_EQ(leaves.size(), 4u);
  PartInfo one = DescribePart(*leaves[0]);
  EXPECT_EQ(one.type, 1u);
  EXPECT_EQ(one.charset, 1u);  // parameter names are case-insensitive
  EXPECT_EQ(leaves[0]->body, "one\r\n");
  EXPECT_EQ(DescribePart(*leaves[1]).type, 2u);  // found however long the header before it
  EXPECT_EQ(leaves[2]->depth, 2);                // the unquoted nested boundary is split too
  EXPECT_EQ(leaves[2]->body, "three\r\n");
  PartInfo four = DescribePart(*leaves[3]);
  // The quoted ISO-8859-1 charset and the mixed-case Quoted-Printable encoding are both
  // recognised.
  EXPECT_EQ(four.charset, 3u);
  EXPECT_EQ(four.encoding, 3u);
  EXPECT_EQ(leaves[3]->body, "four\r\n");  // the closing line ends it; no epilogue part
}

TEST_F(MimeWalkerTest, MultipartWithoutUsableBoundaryIsNotForwarded) {
  Mobile();
  // An empty quoted boundary leaves nothing to split on, so the message is not forwarded: false,
  // with code 1.
  EXPECT_EQ(Analyse("Content-Type: multipart/mixed; boundary=\"\"\r\n\r\n--\r\nx\r\n"), 0);
  EXPECT_EQ(r.resultCode, 1u);
}

// Counts SeenBefore calls and answers with a fixed flag, so the test can check both the answer's
// effect and how often it was asked.
struct CountingHistory {
  bool SeenBefore(const MessageRecord&) {
    ++calls;
    return known;
  }
  int calls = 0;
  bool known = false;
};

TEST_F(MimeWalkerTest, TheDuplicateTestComesFirst) {
  CountingHistory history;
  context.seen_before = [&](const MessageRecord& m) { return history.SeenBefore(m); };
  history.known = true;
  // A message already seen stops with code 5 before any other test. Unseen, the same Returned mail
  // subject is still not forwarded, but with code 1, and each run asks the history once.
  EXPECT_EQ(Analyse("Subject: Returned mail: x\r\n\r\nbody\r\n"), 0);
  EXPECT_EQ(r.resultCode, 5u);
  history.known = false;
  EXPECT_EQ(Analyse("Subject: Returned mail: x\r\n\r\nbody\r\n"), 0);
  EXPECT_EQ(r.resultCode, 1u);
  EXPECT_EQ(history.calls, 2);
}

// With no Content-Type, the body charset is judged from the bytes alone: ASCII text gives 4 and
// the other cases give 3 or 1 as listed. Every case keeps body type 1.
TEST_F(MimeWalkerTest, BodyCharsetWithoutContentType) {
  struct Case {
    std::string body;
    uint32_t charset;
  } cases[] = {{"plain\r\n", 4},
               {"\xC0 la carte\r\n", 3},
               {"caf\xE9\r\n", 1} /* looks like a Shift_JIS pair */,
               {"\x1B$B$\"\x1B(B\r\n", 1},
               {"\x82\xA0\r\n", 1}};
  for (const Case& c : cases) {
    Analyse("Subject: x\r\n\r\n" + c.body);
    EXPECT_EQ(r.bodyCharset, c.charset) << c.body;
    EXPECT_EQ(r.bodyType, 1u);
  }
}

}  // namespace
}  // namespace quillet
