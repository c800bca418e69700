#include "analysis/header_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "support/message_fixture.h"

namespace quillet {
namespace {

using testing::LoadMessage;

class HeaderParserTest : public ::testing::Test {
 protected:
  void Parse(const std::string& text) { LoadMessage(r, text); }
  static std::string Or(std::string_view v) { return Present(v) ? std::string(v) : "(null)"; }
  MessageRecord r;
};

TEST_F(HeaderParserTest, SplitsHeaderAndBodyAndFindsTheFields) {
  Parse("From: a@x\r\nTo: b@y\r\nSUBJECT: Hi\r\nX-Mailer: M\r\n\r\nbody line\r\n.\r\n");
  EXPECT_EQ(Or(r.from), "From: a@x");
  EXPECT_EQ(Or(r.to), "To: b@y");
  EXPECT_EQ(Or(r.subject), "SUBJECT: Hi");
  EXPECT_EQ(Or(r.xMailer), "X-Mailer: M");
  // The retrieval has taken the POP3 framing off: a "." line is the message's own.
  EXPECT_EQ(Or(r.body), "body line\r\n.\r\n");
  EXPECT_FALSE(Present(r.cc));
  EXPECT_EQ(r.capacity, 1048576u - static_cast<uint32_t>(r.body.data() - r.text.data()));
}

TEST_F(HeaderParserTest, HeaderLineRules) {
  struct Case {
    const char* what;
    std::string text;
    std::string subject, from, to;
  } cases[] = {
      {"blank before colon joins the previous header", "To: t\r\nSubject : x\r\nFrom: f\r\n\r\n",
       "(null)", "From: f", "To: t\r\nSubject : x"},
      {"folded subject keeps its continuation", "Subject: one\r\n two\r\nFrom: f\r\n\r\n",
       "Subject: one\r\n two", "From: f", "(null)"},
      {"tab line with a colon is a new header", "To: t\r\n\tx:y\r\nFrom: f\r\n\r\n", "(null)",
       "From: f", "To: t"},
      {"quoted display name with a colon", "From: \"Doe, J: boss\" <j@x>\r\nTo: t\r\n\r\n",
       "(null)", "From: \"Doe, J: boss\" <j@x>", "To: t"},
      {"unbalanced quote in a subject hides nothing",
       "Subject: say \"hi\r\nFrom: f\r\nTo: t\r\n\r\n", "Subject: say \"hi", "From: f", "To: t"},
      {"unbalanced quote elsewhere hides the rest", "From: \"f\r\nSubject: s\r\nTo: t\r\n\r\n",
       "(null)", "From: \"f\r\nSubject: s\r\nTo: t", "(null)"},
      {"two To lines are merged, none dropped", "To: first\r\nTo: second,\r\n\r\n", "(null)",
       "(null)", "To: first,\r\n second"},
      {"the last of two From lines", "From: first\r\nFrom: second\r\n\r\n", "(null)",
       "From: second", "(null)"},
      {"no blank line: no body", "To: t\r\nFrom: f", "(null)", "From: f", "To: t"},
      {"lone LF line ends", "To: t\nFrom: f\nSubject: s\n\r\n\r\nbody", "Subject: s", "From: f",
       "To: t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parse(c.text);
    EXPECT_EQ(Or(r.subject), c.subject);
    EXPECT_EQ(Or(r.from), c.from);
    EXPECT_EQ(Or(r.to), c.to);
  }
}

// Mail that opens with text, not with a header field, has no header: all of
// it is body (blanks before the first name are taken as a slip).
TEST_F(HeaderParserTest, TextWithoutAHeaderFieldFirstIsAllBody) {
  Parse("Send submissions to\r\n\tlist@x.org\r\nvisit: http://x.org\r\n\r\nmore\r\n");
  EXPECT_EQ(Or(r.body),
            "Send submissions to\r\n\tlist@x.org\r\nvisit: http://x.org\r\n\r\nmore\r\n");
  EXPECT_FALSE(Present(r.subject));
  Parse(" From: a@x\r\nSubject: s\r\n\r\nbody");
  EXPECT_EQ(Or(r.subject), "Subject: s");
  EXPECT_EQ(Or(r.body), "body");
  Parse("From a@x Mon Dec  7 10:00:00 2026\r\nSubject: mailbox file\r\n\r\nbody");
  EXPECT_EQ(Or(r.subject), "Subject: mailbox file");
}

TEST_F(HeaderParserTest, BodyEndsAndMissingBlankLine) {
  Parse("To: t\r\n\r\nbody\r\n..\r\n");
  EXPECT_EQ(Or(r.body), "body\r\n..\r\n");
  Parse("To: t\r\nFrom: f\r\n");
  EXPECT_FALSE(Present(r.body));
  EXPECT_EQ(Or(r.from), "From: f\r\n");
}

// Real mail brings dozens of trace and signature lines before its sender.
TEST_F(HeaderParserTest, HeaderLinesUpToTheLimitAreRead) {
  auto header = [](int lines, const std::string& at_end) {
    std::string text;
    for (int i = 1; i < lines; ++i) text += "Received: by mx" + std::to_string(i) + "\r\n";
    return text + at_end;
  };
  Parse(header(80, "To: late\r\n\r\nbody"));
  EXPECT_EQ(Or(r.to), "To: late");
  Parse(header(kMaxHeaderLines, "To: last\r\n\r\nbody"));
  EXPECT_EQ(Or(r.to), "To: last");
  Parse(header(kMaxHeaderLines + 1, "To: one too many\r\n\r\nbody"));
  EXPECT_FALSE(Present(r.to));
  // The last line read ends at its own line end, though the lines after it are not read.
  Parse(header(kMaxHeaderLines, "Cc: last\r\nX-After: v\r\n\r\nbody"));
  EXPECT_EQ(Or(r.cc), "Cc: last");
}

// A sender that leaves out the empty line after the header: the first line
// that is neither a field nor a continuation starts the body.
TEST_F(HeaderParserTest, ALineThatIsNoFieldEndsTheHeader) {
  Parse(
      "Subject: s\r\nFrom: f\r\n folded\r\ncounter to RFC 2822, there's no separating newline "
      "here\r\nmore\r\n");
  EXPECT_EQ(Or(r.subject), "Subject: s");
  EXPECT_EQ(Or(r.from), "From: f\r\n folded");
  EXPECT_EQ(Or(r.body), "counter to RFC 2822, there's no separating newline here\r\nmore\r\n");
  Parse("Subject: lf\nFrom: f\n\nbody\n");
  EXPECT_EQ(Or(r.subject), "Subject: lf");
  EXPECT_EQ(Or(r.body), "body\n");
}

}  // namespace
}  // namespace quillet
