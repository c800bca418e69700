/*
 * Checks three parsers. ParseContentField splits a field body into a lower-cased value and its
 * parameters. FindHeaderField returns the last occurrence of a named field in a header block.
 * ParseMime turns a body and its Content-Type field body into a MimeTree: a flat list of parts,
 * each pointing to its parent by index and carrying a depth. The Bodies helper keeps only leaf
 * parts, so the tree tests compare the text of real parts. The limit tests build bodies exactly
 * at, and one past, kMaxMimeParts and kMaxMimeDepth.
 */
#include "analysis/mime_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

// Each case gives the field text, the value expected after lower-casing, one parameter name and
// its decoded value. The cases cover quoted pairs with backslash escapes, a folded line, a comment
// in parentheses, percent-encoded name* values, numbered pieces joined even when listed out of
// order, a repeated name where the first one wins, and nameless or valueless parameters that are
// dropped.
TEST(ContentField, TokensQuotedStringsCommentsAndContinuations) {
  struct Case {
    const char* text;
    const char* value;
    const char* name;
    const char* expected;  // null: absent
  } cases[] = {
      {" text/plain; charset=us-ascii", "text/plain", "charset", "us-ascii"},
      {" TEXT/Plain; CHARSET=\"ISO-8859-1\"", "text/plain", "charset", "ISO-8859-1"},
      {" multipart/mixed;\r\n\tboundary=\"a;b=c \\\"d\\\"\"", "multipart/mixed", "boundary",
       "a;b=c \"d\""},
      {" multipart/mixed; boundary=abc; charset=x", "multipart/mixed", "boundary", "abc"},
      {" text/plain (a comment; here); format=flowed", "text/plain", "format", "flowed"},
      {" attachment; filename*=utf-8''%E2%82%AC%20rate.pdf", "attachment", "filename",
       "\xE2\x82\xAC rate.pdf"},
      {" attachment; filename*0=\"long \"; filename*1=\"name.txt\"", "attachment", "filename",
       "long name.txt"},
      {" attachment; filename*1=b; filename*0*=us-ascii'en'a%2E", "attachment", "filename", "a.b"},
      {" inline; name=\"first\"; name=\"second\"", "inline", "name", "first"},
      {" text/plain; =x; charset", "text/plain", "charset", nullptr},
      {"", "", "charset", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ContentField field = ParseContentField(c.text);
    EXPECT_TRUE(field.present);
    EXPECT_EQ(field.value, c.value);
    // Parameter gives null for an absent name, which the null expected entries check apart from an
    // empty value.
    const std::string* got = field.Parameter(c.name);
    if (c.expected == nullptr) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(*got, c.expected);
    }
  }
  // ParameterCharset reports the charset named in an extended parameter in lower case, so UTF-8
  // comes back as utf-8.
  EXPECT_EQ(ParseContentField(" attachment; filename*=UTF-8''x").ParameterCharset("filename"),
            "utf-8");
  // A default string_view has no data, unlike the empty literal in the table, and only it yields a
  // field that is not present.
  EXPECT_FALSE(ParseContentField(std::string_view()).present);
}

// The block holds Content-Type twice; the second has a lower-case name, a space before the colon
// and a folded second line. The result is the raw text after the last one's colon, continuation
// included.
TEST(HeaderFields, LastOccurrenceWithContinuationLines) {
  std::string_view header =
      "Content-Type: text/plain\r\nX-Other: x\r\ncontent-type : text/html;\r\n charset=utf-8\r\n"
      "Content-Transfer-Encoding: base64";
  EXPECT_EQ(FindHeaderField(header, "content-type"), " text/html;\r\n charset=utf-8");
  EXPECT_EQ(FindHeaderField(header, "content-transfer-encoding"), " base64");
  // An absent field comes back with null data, not just an empty view.
  EXPECT_EQ(FindHeaderField(header, "content-disposition").data(), nullptr);
  EXPECT_EQ(FindHeaderField(header, "x-oth").data(), nullptr);  // a whole name only
}

// Skips multipart containers, opened message parts and the root, whose parent is below zero,
// leaving only leaf text.
std::vector<std::string> Bodies(const MimeTree& tree) {
  std::vector<std::string> out;
  for (const MimePart& p : tree.parts)
    if (!p.is_multipart && !p.is_message && p.parent >= 0) out.emplace_back(p.body);
  return out;
}

TEST(MimeParser, BoundariesOnlyAtTheStartOfALineAfterTwoDashes) {
  // Only a line starting with --b1 followed by a line end or trailing blanks opens a part.
  // Mentions in the preamble or mid-line, and --b1x, stay body text. Each body keeps the CR LF
  // before the next delimiter, and --b1-- ends parsing, so the later --b1 opens nothing.
  std::string body =
      "preamble mentions --b1 and b1\r\n"
      "--b1\r\nContent-Type: text/plain\r\n\r\nsee b1 and x--b1 here\r\n"
      "--b1x\r\nnot a delimiter\r\n"
      "--b1 \r\n\r\nheaderless part\r\n"
      "--b1--\r\nepilogue\r\n--b1\r\nafter the end\r\n";
  MimeTree tree = ParseMime(" multipart/mixed; boundary=b1", body);
  EXPECT_EQ(Bodies(tree),
            (std::vector<std::string>{"see b1 and x--b1 here\r\n--b1x\r\nnot a delimiter\r\n",
                                      "headerless part\r\n"}));
  // parts[0] is the root and parts[1] the first part, so parts[2] is the headerless one. Its
  // delimiter is followed straight by an empty line, so its header is empty.
  EXPECT_EQ(tree.parts[2].header, "");
}

TEST(MimeParser, NestedBoundariesAreKeptApartAndMessagesOpened) {
  // The inner boundary outer-inner begins with the outer one, so only a whole-line match stops
  // inner delimiters from closing the outer part. The message/rfc822 part is parsed again as a
  // message with its own header.
  std::string body =
      "--outer\r\nContent-Type: multipart/alternative; boundary=outer-inner\r\n\r\n"
      "--outer-inner\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
      "--outer-inner\r\nContent-Type: text/html\r\n\r\n<b>html</b>\r\n"
      "--outer-inner--\r\n"
      "--outer\r\nContent-Type: message/rfc822\r\n\r\n"
      "Subject: inner\r\nContent-Type: text/plain\r\n\r\nforwarded text\r\n"
      "--outer--\r\n";
  MimeTree tree = ParseMime(" multipart/mixed; boundary=\"outer\"", body);
  EXPECT_EQ(Bodies(tree),
            (std::vector<std::string>{"plain\r\n", "<b>html</b>\r\n", "forwarded text\r\n"}));
  // Six parts in order: the root, the alternative (1), its plain and HTML parts (2, 3), the
  // message part (4), and the forwarded text (5) one level below it.
  ASSERT_EQ(tree.parts.size(), 6u);
  EXPECT_TRUE(tree.parts[1].is_multipart);
  EXPECT_EQ(tree.parts[2].parent, 1);
  EXPECT_TRUE(tree.parts[4].is_message);
  EXPECT_EQ(tree.parts[5].parent, 4);
  EXPECT_EQ(tree.parts[5].depth, 2);
}

// Each of the count parts has an empty header and the body "part i", under boundary p, closed by
// --p--.
std::string Parts(int count) {
  std::string body;
  for (int i = 0; i < count; ++i) body += "--p\r\n\r\npart " + std::to_string(i) + "\r\n";
  return body + "--p--\r\n";
}

TEST(MimeParser, PartLimitAtAndOnePastIt) {
  // At exactly the limit, truncated stays false. One part more sets it and drops the extra part,
  // keeping the earliest ones, so with the limit of 100 the kept bodies end at part 99.
  std::string hundred = Parts(kMaxMimeParts), one_more = Parts(kMaxMimeParts + 1);
  MimeTree at = ParseMime(" multipart/mixed; boundary=p", hundred);
  EXPECT_FALSE(at.truncated);
  EXPECT_EQ(Bodies(at).size(), static_cast<size_t>(kMaxMimeParts));
  MimeTree past = ParseMime(" multipart/mixed; boundary=p", one_more);
  EXPECT_TRUE(past.truncated);
  EXPECT_EQ(Bodies(past).size(), static_cast<size_t>(kMaxMimeParts));
  EXPECT_EQ(Bodies(past).back(), "part 99\r\n");
}

// Multiparts nested `depth` deep, the innermost holding one text part.
std::string Nested(int depth) {
  // Level i opens a multipart whose boundary is n(i+1) and prepends its close line, so closes come
  // out innermost first. For depth 2 the text sits under --n2, followed by --n2--, --n1-- and then
  // --n0--.
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "--n" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=n" +
            std::to_string(i + 1) + "\r\n\r\n";
    close = "--n" + std::to_string(i + 1) + "--\r\n" + close;
  }
  return open + "--n" + std::to_string(depth) + "\r\n\r\ndeep text\r\n" + close + "--n0--\r\n";
}

TEST(MimeParser, DepthLimitAtAndOnePastIt) {
  // The message is depth 0; its parts reach depth kMaxMimeDepth.
  std::string deepest = Nested(kMaxMimeDepth - 1), deeper = Nested(kMaxMimeDepth);
  MimeTree at = ParseMime(" multipart/mixed; boundary=n0", deepest);
  EXPECT_EQ(Bodies(at), std::vector<std::string>{"deep text\r\n"});
  MimeTree past = ParseMime(" multipart/mixed; boundary=n0", deeper);
  EXPECT_TRUE(Bodies(past).empty());  // the deepest multipart stays one opaque part
  EXPECT_EQ(past.parts.back().depth, kMaxMimeDepth);
  EXPECT_TRUE(past.parts.back().is_multipart);
}

TEST(MimeParser, ABoundaryHiddenByAMissingSemicolonIsStillFound) {
  // The boundary parameter is still read from the field and splits the body even though no
  // semicolon separates it from the value.
  MimeTree tree = ParseMime(" multipart/mixed boundary=\"zz\"", "--zz\r\n\r\ntext\r\n--zz--\r\n");
  EXPECT_EQ(Bodies(tree), std::vector<std::string>{"text\r\n"});
}

}  // namespace
}  // namespace quillet
