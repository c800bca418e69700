// Malformed and hostile messages: each is analysed in both forms, over the
// size limit so that every rewriting step runs, without crashing, without
// reading past the message (AddressSanitizer watches), and a rewritten body
// keeps to the room the buffer rule gives it.
#include <gtest/gtest.h>

#include "analysis/mime_walker.h"
#include "support/message_fixture.h"

namespace quillet {
namespace {

// Builds a multipart/mixed message with the given number of plain-text parts under the boundary
// bnd00, followed by its closing delimiter.
std::string ManyParts(int parts) {
  std::string text = "Content-Type: multipart/mixed; boundary=\"bnd00\"\r\n\r\n";
  for (int i = 0; i < parts; ++i)
    text += "--bnd00\r\nContent-Type: text/plain\r\n\r\npart " + std::to_string(i) + "\r\n";
  return text + "--bnd00--\r\n";
}

TEST(HostileInput, IsAnalysedSafelyAndQuickly) {
  std::string megabyte(1 << 20, 'x');
  // The 100,000-character payload goes far past any encoded-word limit.
  std::string huge_word = "=?ISO-2022-JP?B?" + std::string(100000, 'G') + "?=";
  // The length is given explicitly so that the NUL bytes stay in the string instead of ending it.
  std::string nuls("Subject: a\0b\r\nTo: x\0\r\n\r\nbo\0dy\r\n", 30);
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"no headers", "just some text without any header\r\nand more\r\n"},
      {"nothing", std::string(1, '\0')},
      {"a header of 1 MB", "Subject: " + megabyte + "\r\n\r\nbody\r\n"},
      {"colons everywhere", std::string(200000, ':') + "\r\n\r\nbody"},
      {"quotes everywhere", std::string(200000, '"') + ":\r\n\r\nbody"},
      {"10,000 parts", ManyParts(10000)},
      {"boundaries that never close",
       "Content-Type: multipart/mixed; boundary=\"open1\"\r\n\r\n--open1\r\nContent-Type: "
       "text/html\r\n"
       "<p>no blank line " +
           megabyte.substr(0, 5000) + "\r\n--open1\r\nContent-"},
      {"nested boundaries everywhere",
       "Content-Type: multipart/mixed; boundary=\"aaaaa\"\r\n\r\n" +
           [] {
             std::string s;
             // Each of the 200 parts declares a new multipart boundary and opens it without
             // closing it, so the nesting goes 200 levels deep.
             for (int i = 0; i < 200; ++i)
               s += "--aaaaa\r\nContent-Type: multipart/mixed; boundary=\"b" +
                    std::to_string(10000 + i) + "\"\r\n\r\n--b" + std::to_string(10000 + i) +
                    "\r\n";
             return s;
           }()},
      {"encoded words of 100 KB",
       "Subject: " + huge_word +
           "\r\nContent-Type: application/x\r\nContent-Disposition: attachment; "
           "filename=\"" +
           huge_word + "\"\r\n\r\n" + megabyte.substr(0, 3000)},
      {"lone ESC bytes",
       "Subject: \x1B$B\x1B\r\nContent-Type: text/html; "
       "charset=iso-2022-jp\r\n\r\n<p>\x1B$B$\x1B(\x1B"},
      {"invalid base64",
       "Content-Type: text/html\r\nContent-Transfer-Encoding: "
       "base64\r\n\r\n!!!!****====\x80\x81\r\n"},
      {"NUL bytes", nuls},
      {"one long Shift_JIS line", "Content-Type: text/plain; charset=shift_jis\r\n\r\n" +
                                      [] {
                                        std::string s;
                                        // This makes 100,000 Shift_JIS pairs, 200,000 bytes in
                                        // all, with no line break until the end.
                                        for (int i = 0; i < 100000; ++i) s += "\x82\xA0";
                                        return s + "\n";
                                      }()},
      {"many short lines of HTML", "Content-Type: text/html\r\n\r\n" +
                                       [] {
                                         std::string s;
                                         // This makes 50,000 short lines full of tags and an
                                         // entity, so the HTML steps run once per line.
                                         for (int i = 0; i < 50000; ++i) s += "<br><p>&amp;\r\n";
                                         return s;
                                       }()},
  };
  for (const Case& c : cases) {
    // Every case is analysed twice, as the computer form and as the mobile form.
    for (int mobile = 0; mobile <= 1; ++mobile) {
      SCOPED_TRACE(std::string(c.what) + (mobile ? " (mobile)" : " (computer)"));
      auto account = testing::DefaultAccount();
      account->mobile_enabled = static_cast<int16_t>(mobile);
      account->size_filter = 1;
      // A limit of 0 puts every message over the size limit, so every rewriting step runs.
      account->size_limit_kb = 0;
      account->citation_filter = 1;
      MessageRecord r;
      testing::LoadMessage(r, c.text);
      AnalysisContext context;
      // A nonzero result is taken as forwarded.
      bool forwarded = AnalyseMessage(r, *account, context);
      // The room check applies only when the body points into the rewritten buffer; otherwise the
      // original bytes are left untouched.
      if (forwarded && r.body.data() == r.rewritten.data()) {
        EXPECT_LT(r.body.size(), r.capacity);  // a rewritten body keeps to its room
      }
    }
  }
}

}  // namespace
}  // namespace quillet
