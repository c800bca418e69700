// Mail as it is written today, in UTF-8 and the other charsets of the world,
// forwarded in both forms and read back as a mail program reads it.
#include <gtest/gtest.h>

#include "analysis/mime_walker.h"
#include "compose/compose_forward.h"
#include "support/mail_reader.h"
#include "support/message_fixture.h"
#include "transport/digests.h"

namespace quillet {
namespace {

using testing::MailReader;

// Builds an RFC 2047 encoded word from raw bytes, without folding or a length limit. For example,
// "ab" gives "=?UTF-8?B?YWI=?=".
std::string B(std::string_view utf8) {
  return "=?UTF-8?B?" + Base64EncodeBytes(utf8.data(), utf8.size()) + "?=";
}

// Each test gets a fresh fixture and account. Changes to `a` accumulate within a test, so a form
// set by Mobile stays on for every later Forward.
class TodaysMail : public ::testing::Test {
 protected:
  void SetUp() override {
    SetText(a->mail_address, "me@home.example");
    SetText(a->forward_to, "phone@mobile.example");
    a->add_resent_headers = 0;
  }
  // Only turns the mobile form on; it never turns it off. A plain Mobile() after Mobile(true)
  // turns 8-bit off again.
  void Mobile(bool eight_bit = false) {
    a->mobile_enabled = 1;
    a->allow_8bit = eight_bit ? 1 : 0;
  }
  // The one piece the message is forwarded as.
  std::string Forward(const std::string& message) {
    // EXPECT rather than ASSERT, because ASSERT needs a void function. On failure, the resultCode
    // is shown and an empty piece is returned rather than indexing an empty vector.
    MessageRecord r;
    testing::LoadMessage(r, message);
    AnalysisContext context;
    EXPECT_TRUE(AnalyseMessage(r, *a, context)) << r.resultCode;
    std::vector<std::string> pieces = ComposeForward(r, *a);
    EXPECT_EQ(pieces.size(), 1u);
    return pieces.empty() ? std::string() : pieces[0];
  }
  // The first part of a forwarded multipart message.
  static std::string FirstPart(const std::string& piece) {
    MailReader reader(piece);
    std::string type = reader.Field("Content-Type");
    size_t at = type.find("boundary=\"");
    std::string boundary = type.substr(at + 10, type.find('"', at + 10) - at - 10);
    std::string body(reader.raw_body());
    // Starts just past the delimiter line. For example, a boundary "b1" found at 0 gives 0 + 2 + 4
    // = 6, the first byte after "--b1\r\n".
    size_t start = body.find("--" + boundary + "\r\n") + boundary.size() + 4;
    // Stops at the CR LF before the next delimiter, because that line end belongs to the
    // delimiter, not to the part.
    return body.substr(start, body.find("\r\n--" + boundary, start) - start);
  }

  std::unique_ptr<Account> a = testing::DefaultAccount();
};

const std::string kGreeting =
    "Hallo Anna, viele Gr\xC3\xBC\xC3\x9F"
    "e aus K\xC3\xB6ln!";
const std::string kJapanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xA7\xE3\x81\x99";
const std::string kSubject =
    "Gr\xC3\xBC\xC3\x9F"
    "e \xE2\x80\x93 " +
    kJapanese;

// Sender and subject go in as encoded words, and the body is declared UTF-8 8bit. The body is
// passed as given, so callers supply its CR LF line ends.
std::string Utf8Message(const std::string& body) {
  return "From: " + B("J\xC3\xBCrgen Gro\xC3\x9F") +
         " <j@example.de>\r\nTo: anna@example.org\r\n"
         "Subject: " +
         B(kSubject) +
         "\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
         body;
}

TEST_F(TodaysMail, Utf8SubjectAndBodyArriveReadable) {
  std::string body = kGreeting + "\r\n" + kJapanese + "\r\n";
  MailReader computer(Forward(Utf8Message(body)));
  EXPECT_EQ(computer.Charset(), "utf-8");
  // The expected text is the body with CR LF read as LF, plus one more line end.
  EXPECT_EQ(computer.Text(), kGreeting + "\n" + kJapanese + "\n\n");
  EXPECT_EQ(computer.Decoded("Subject"), kSubject);

  Mobile();
  MailReader mobile(Forward(Utf8Message(body)));
  // Characters without a JIS X 0208 form: UTF-8, in base64 for 7-bit mail.
  EXPECT_EQ(mobile.Charset(), "utf-8");
  EXPECT_EQ(mobile.TransferEncoding(), "base64");
  EXPECT_EQ(mobile.Text(), kGreeting + "\n" + kJapanese + "\n\n\n");
  EXPECT_EQ(mobile.Decoded("Subject"), kSubject);

  // Japanese alone goes the way Japanese phones take it.
  MailReader japanese(Forward(Utf8Message(kJapanese + "\r\n")));
  // The same sender and subject as above, but only kJapanese in the body, gives iso-2022-jp in
  // 7bit instead of UTF-8 in base64.
  EXPECT_EQ(japanese.Charset(), "iso-2022-jp");
  EXPECT_EQ(japanese.TransferEncoding(), "7bit");
  EXPECT_EQ(japanese.Text(), kJapanese + "\n\n\n");

  // With a shortened subject and the subject and sender in the body, the
  // UTF-8 is cut between characters and decodes whole.
  a->shorten_subject = 1;
  a->shorten_first_piece_subject = 1;
  a->subject_max_bytes = 10;
  a->add_subject_to_body = 1;
  a->add_sender_to_body = 1;
  MailReader shortened(Forward(Utf8Message(kJapanese + "\r\n")));
  // The subject is cut after 8 bytes: 1 + 1 + 2 + 2 + 1 + 1. The next character takes 3 more, and
  // 11 would pass the limit of 10.
  EXPECT_EQ(shortened.Decoded("Subject"),
            "Gr\xC3\xBC\xC3\x9F"
            "e ");
  // Unlike the kJapanese-only body above, this piece is UTF-8: the subject and sender lines added
  // to the body change the charset.
  EXPECT_EQ(shortened.Charset(), "utf-8");
  // The body's subject line drops the trailing space the shortened header keeps, while the sender
  // line keeps a space before its line end.
  EXPECT_EQ(shortened.Text(),
            "St:Gr\xC3\xBC\xC3\x9F"
            "e\nFm:J\xC3\xBCrgen Gro\xC3\x9F \n\n" +
                kJapanese + "\n\n\n");
}

TEST_F(TodaysMail, ALatinMessageWithARemovedAttachmentStaysLatin) {
  std::string message =
      "From: luis@example.es\r\nTo: ana@example.org\r\nSubject: Fiesta\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
      "Content-Type: text/plain; charset=iso-8859-1\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\nNos vemos el S=E1bado.\r\n--b1\r\n"
      "Content-Type: application/pdf; name=\"plan.pdf\"\r\n"
      "Content-Disposition: attachment; filename=\"plan.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b1--\r\n";
  // A limit of 0 KB removes the attachment however small it is. The computer form marks it
  // "--REMOVED FILE--", the mobile form "--REMOVED--".
  a->size_filter = 1;
  a->size_limit_kb = 0;
  std::string computer = Forward(message);
  // The expected bytes differ from the part's =E1, so Text gives converted text, not the raw part.
  EXPECT_EQ(MailReader(FirstPart(computer)).Text(),
            "Nos vemos el S\xC3\xA1"
            "bado.");
  EXPECT_NE(computer.find("--REMOVED FILE--\r\nplan.pdf"), std::string::npos);

  Mobile();
  MailReader ascii(Forward(message));
  EXPECT_EQ(ascii.Charset(), "us-ascii");  // folded to ASCII for 7-bit mail, as always
  EXPECT_EQ(ascii.Text(), "Nos vemos el Sabado.\n\n--REMOVED--\nplan.pdf\n\n\n");
  // With 8-bit allowed, the mobile form keeps the part's own label and sends it 8bit.
  Mobile(true);
  MailReader latin(Forward(message));
  EXPECT_EQ(latin.Charset(), "iso-8859-1");
  EXPECT_EQ(latin.TransferEncoding(), "8bit");
  EXPECT_EQ(latin.Text(),
            "Nos vemos el S\xC3\xA1"
            "bado.\n\n--REMOVED--\nplan.pdf\n\n\n");
}

// windows-1252 is Western Latin with signs in 0x80 to 0x9F: folded to ASCII
// for 7-bit phones like ISO-8859-1, its label kept in the computer form.
TEST_F(TodaysMail, AWindows1252MessageIsFoldedLikeLatin1) {
  std::string message =
      "From: luis@example.es\r\nSubject: Caf\xE9\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=windows-1252\r\n"
      "Content-Transfer-Encoding: 8bit\r\n\r\nUn caf\xE9 \x93"
      "fuerte\x94 \x96 2\x80\r\n";
  std::string computer = Forward(message);
  EXPECT_EQ(MailReader(computer).Charset(), "windows-1252");
  Mobile();
  MailReader ascii(Forward(message));
  EXPECT_EQ(ascii.Charset(), "us-ascii");
  // Each non-ASCII byte in the body becomes exactly one ASCII character, so the text keeps its
  // length before the added line ends.
  EXPECT_EQ(ascii.Text(), "Un cafe \"fuerte\" - 2C\n\n\n");
}

TEST_F(TodaysMail, AGb2312MessageKeepsItsCharactersInBothForms) {
  // The test expects reading the gb2312 body to give these UTF-8 bytes in every form.
  const std::string hello = "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C";
  std::string message =
      "From: li@example.cn\r\nTo: wang@example.org\r\nSubject: hi\r\n"
      "Content-Type: text/plain; charset=gb2312\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
      "\xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7\r\n";
  MailReader computer(Forward(message));
  EXPECT_EQ(computer.Charset(), "gb2312");
  EXPECT_EQ(computer.Text(), hello + "\n\n");

  Mobile();
  MailReader mobile(Forward(message));
  // Without 8-bit, the mobile form relabels the text UTF-8 and sends it in base64. With 8-bit
  // allowed below, it stays gb2312.
  EXPECT_EQ(mobile.Charset(), "utf-8");
  EXPECT_EQ(mobile.TransferEncoding(), "base64");
  EXPECT_EQ(mobile.Text(), hello + "\n\n\n");
  Mobile(true);
  MailReader eight_bit(Forward(message));
  EXPECT_EQ(eight_bit.Charset(), "gb2312");
  EXPECT_EQ(eight_bit.TransferEncoding(), "8bit");
  EXPECT_EQ(eight_bit.Text(), hello + "\n\n\n");
}

TEST_F(TodaysMail, AUtf8MultipartIsReadableInBothForms) {
  const std::string text =
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, Gr\xC3\xBC\xC3\x9F"
      "e";
  // The plain part comes in base64. The html part carries the same text unencoded and has no
  // transfer-encoding header.
  std::string body =
      "--alt\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n"
      "\r\n" +
      Base64EncodeBytes(text.data(), text.size()) +
      "\r\n--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>" + text +
      "</p>\r\n--alt--\r\n";
  std::string message =
      "From: a@example.org\r\nTo: b@example.org\r\nSubject: " + B(text) +
      "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n" +
      body;
  MailReader computer(Forward(message));
  // The computer form passes the multipart body through unchanged, with only a CR LF added at its
  // end.
  EXPECT_EQ(std::string(computer.raw_body()), body + "\r\n");  // forwarded as it came
  EXPECT_EQ(computer.Decoded("Subject"), text);

  Mobile();
  MailReader mobile(Forward(message));
  EXPECT_EQ(mobile.Charset(), "utf-8");
  // One copy of the text, not the plain and html text together.
  EXPECT_EQ(mobile.Text(), text + "\n\n");
}

// Pieces of UTF-8 text each decode whole: no character is cut in two,
// neither by folding nor by division, and together they hold all of it.
TEST_F(TodaysMail, DivisionNeverCutsACharacterInTwo) {
  Mobile();
  a->divide_enabled = 1;
  a->divide_bytes = 300;  // a folded line and a half, in base64
  a->divide_max_pieces = 100;
  std::string line;
  // kJapanese is 15 bytes, so each round adds 2 + 15 + 4 = 21 bytes. Twenty rounds make a 420-byte
  // line with no line end, which must be cut inside the line.
  for (int i = 0; i < 20; ++i) line += "\xC3\xBC" + kJapanese + "\xF0\x9F\x98\x80";  // no line end
  std::string text = line + "\r\nzwei\r\n";
  MessageRecord r;
  testing::LoadMessage(r, Utf8Message(text));
  AnalysisContext context;
  ASSERT_TRUE(AnalyseMessage(r, *a, context));
  std::vector<std::string> pieces = ComposeForward(r, *a);
  ASSERT_GE(pieces.size(), 3u);
  std::string joined;
  for (const std::string& piece : pieces) {
    MailReader reader(piece);
    EXPECT_EQ(reader.Charset(), "utf-8");
    std::string bytes = reader.Text();
    // A piece that began or ended inside a multi-byte sequence would fail this check.
    EXPECT_TRUE(IsValidUtf8(bytes)) << bytes;
    joined += bytes;
  }
  std::string letters;
  // Line ends are dropped before comparing, because folding and division add '\n' where they cut.
  // What is left must equal the original text, with nothing lost or doubled.
  for (char c : joined)
    if (c != '\n') letters += c;
  EXPECT_EQ(letters, line + "zwei");
}

TEST_F(TodaysMail, RepeatedCcLinesAreAllKept) {
  // Three Cc fields: one plain, one folded onto a continuation line, and one after Subject. Each
  // form must merge them into one field, in order, with the folding undone.
  std::string message =
      "From: a@example.org\r\nTo: b@example.org\r\nCc: c1@example.org\r\n"
      "Cc: \"Two\" <c2@example.org>,\r\n c3@example.org\r\nSubject: three\r\n"
      "Cc: c4@example.org\r\n\r\nbody\r\n";
  for (bool mobile : {false, true}) {
    SCOPED_TRACE(mobile ? "mobile" : "computer");
    // The computer form must run first, because Mobile() stays on for the rest of the test.
    if (mobile) Mobile();
    MailReader reader(Forward(message));
    ASSERT_EQ(reader.All("Cc").size(), 1u);
    EXPECT_EQ(reader.Field("Cc"),
              "c1@example.org, \"Two\" <c2@example.org>, c3@example.org, c4@example.org");
  }
}

// Text is found in every part the walker reaches: enclosed messages, text
// of other kinds than plain, nested multiparts with unquoted boundaries.
TEST_F(TodaysMail, TextInEveryReachablePartReachesAPhone) {
  Mobile();
  // The boundaries are unquoted, which FirstPart could not read. The text sits in a text/x-diff
  // part and in an enclosed message/rfc822.
  std::string message =
      "From: a@example.org\r\nSubject: x\r\nContent-Type: multipart/mixed; boundary=outer\r\n\r\n"
      "--outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n--inner\r\n"
      "Content-Type: text/x-diff\r\n\r\n-old line\r\n+new line\r\n--inner--\r\n--outer\r\n"
      "Content-Type: message/rfc822\r\n\r\nFrom: b@example.org\r\nSubject: inside\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\nthe enclosed text\r\n--outer--\r\n";
  std::string text = MailReader(Forward(message)).Text();
  // The text read is shown on failure.
  EXPECT_NE(text.find("+new line"), std::string::npos) << text;
  EXPECT_NE(text.find("the enclosed text"), std::string::npos) << text;
}

}  // namespace
}  // namespace quillet
