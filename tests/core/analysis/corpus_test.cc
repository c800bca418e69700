// Realistic messages analysed as a computer-form and a mobile-form account,
// compared with reviewed expected files. QUILLET_UPDATE_EXPECTED=1 rewrites
// the expected files (review the difference before committing it).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "analysis/charset.h"
#include "analysis/mime_walker.h"
#include "platform/text_encoding.h"
#include "support/message_fixture.h"
#include "support/test_helpers.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  return testing::ReadText(p.string());
}
using testing::Escaped;

// Turns bytes into UTF-8 for the expected files. JIS escapes are first converted to Shift_JIS. The
// Latin charset is then mapped byte for byte to code points, and anything else is converted from
// Shift_JIS.
std::string Readable(std::string_view bytes, uint32_t charset) {
  std::string sjis = HasJisEscape(bytes) ? JisToSjisPlain(bytes) : std::string(bytes);
  if (charset == kCharsetLatin) {
    std::string utf8;
    for (unsigned char c : sjis) {
      if (c < 0x80) {
        utf8 += static_cast<char>(c);
      } else {
        // Each byte from 0x80 up becomes two UTF-8 bytes; for example, 0xE9 gives 0xC3 0xA9.
        utf8 += static_cast<char>(0xC0 | (c >> 6));
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return utf8;
  }
  return SjisToUtf8(sjis);
}

// The delimiter lines of the top-level multipart, closing line included, when
// the analysis rebuilt its body; 0 otherwise.
int RebuiltParts(const MessageRecord& r, std::string_view original) {
  // A count is made only for multipart mail whose body now points into the rewritten buffer, which
  // means the analysis rebuilt it.
  if (r.isMultipart == 0 || r.body.data() != r.rewritten.data()) return 0;
  // The Content-Type value after the colon is parsed against the original body; parts[0] is the
  // top-level multipart.
  MimeTree tree = ParseMime(r.contentType.substr(r.contentType.find(':') + 1), original);
  std::string delimiter = "--" + tree.parts[0].boundary;
  int lines = 0;
  // The loop steps from one line start to the next.
  for (size_t at = 0; at < original.size(); at = original.find('\n', at) + 1) {
    // Any line beginning with the delimiter is counted, so the closing "--boundary--" line counts
    // as well.
    if (original.substr(at).starts_with(delimiter)) ++lines;
    // Without this break, npos + 1 would wrap to 0 and the scan would start over.
    if (original.find('\n', at) == std::string_view::npos) break;
  }
  return lines;
}

std::string Describe(const std::string& message, const Account& account) {
  MessageRecord r;
  testing::LoadMessage(r, message);
  // The original body is kept before analysis, because AnalyseMessage can point r.body at the
  // rewritten buffer.
  std::string_view original = r.body;
  std::string subject = "(none)";
  if (Present(r.subject)) {
    std::string decoded;
    // The subject is decoded before analysis so that it shows as readable text whatever its
    // encoding.
    uint32_t code = DecodeHeaderText(r.subject, decoded, true);
    subject = Readable(decoded, code);
  }
  AnalysisContext context;
  int result = AnalyseMessage(r, account, context);
  std::ostringstream out;
  out << "result: " << result << "\nresultCode: " << r.resultCode << "\nbodyType: " << r.bodyType
      << "\nbodyCharset: " << r.bodyCharset << "\nbodyEncoding: " << r.bodyEncoding
      << "\nparts: " << RebuiltParts(r, original) << "\nsubject: " << subject << "\n";
  std::string body(r.body);
  // The body is shown both as readable text and as escaped bytes, so a change in either shows up
  // in the comparison.
  out << "--- body as text ---\n" << Readable(body, r.bodyCharset);
  if (!body.ends_with("\n")) out << "\n";
  out << "--- body bytes ---\n" << Escaped(body);
  // A newline is added only when it is missing, so that each section starts on its own line.
  if (!body.empty() && !Escaped(body).ends_with("\n")) out << "\n";
  return out.str();
}

// The computer form turns the size filter on with a 1 KB limit.
std::unique_ptr<Account> ComputerAccount() {
  auto a = testing::DefaultAccount();
  a->size_filter = 1;
  a->size_limit_kb = 1;
  return a;
}

// The mobile form wraps at 40 bytes and turns the citation filter on.
std::unique_ptr<Account> MobileAccount() {
  auto a = testing::DefaultAccount();
  a->mobile_enabled = 1;
  a->wrap_enabled = 1;
  a->wrap_bytes = 40;
  a->citation_filter = 1;
  return a;
}

TEST(Corpus, AnalysedMessagesMatchTheReviewedFiles) {
  std::vector<std::string> messages = testing::CorpusMessages();
  // A corpus message added or removed without this count being updated makes the test fail.
  EXPECT_EQ(messages.size(), 8u);
  for (const std::string& path : messages) {
    std::string message = ReadAll(path);
    // The last four characters, the extension, are dropped to name the two expected files. Each
    // call builds a fresh account.
    EXPECT_TRUE(testing::MatchesExpectedFile(path.substr(0, path.size() - 4) + ".computer.expected",
                                             Describe(message, *ComputerAccount())));
    EXPECT_TRUE(testing::MatchesExpectedFile(path.substr(0, path.size() - 4) + ".mobile.expected",
                                             Describe(message, *MobileAccount())));
  }
}

}  // namespace
}  // namespace quillet
