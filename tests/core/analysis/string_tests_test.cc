/*
 * Checks the byte-string tests used by the analysis code. These cover prefix and suffix tests that
 * either match exactly or lower-case only the text, a case-blind search compared with a
 * brute-force reference on random input, and squashed comparisons that skip blanks and quotes. An
 * absent string_view matches nothing. An empty pattern matches for the prefix and suffix tests but
 * not for ContainsNoCase.
 */
#include "analysis/string_tests.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet {
namespace {

TEST(StringTests, PrefixSuffixAndSearch) {
  const char* upper = "SUBJECT: Hello";
  EXPECT_TRUE(StartsWithNoCase(upper, "subject:"));
  EXPECT_FALSE(StartsWithNoCase(upper, "SUBJECT:"));  // the pattern is not lower-cased
  EXPECT_FALSE(StartsWithNoCase("Sub", "subject:"));
  EXPECT_TRUE(StartsWith("+OK ready", "+OK"));
  EXPECT_FALSE(StartsWith("+ok", "+OK"));
  EXPECT_TRUE(StartsWith("x", ""));
  EXPECT_FALSE(StartsWith(std::string_view(), ""));  // an absent text matches nothing
  EXPECT_TRUE(EndsWith("body\r\n.\r\n", ".\r\n"));
  EXPECT_FALSE(EndsWith(".\n", ".\r\n"));  // shorter than the pattern
  EXPECT_TRUE(EndsWith("abc", ""));
  const char* text = "Content-Type: TEXT/Html";
  EXPECT_EQ(FindNoCase(text, "text/html"), 14u);
  EXPECT_EQ(FindNoCase(text, "TEXT/HTML"), 14u);  // both sides lower-cased
  EXPECT_EQ(FindNoCase("ab", "abc"), kNotFound);
  EXPECT_EQ(FindNoCase(std::string_view(), "a"), kNotFound);
  EXPECT_FALSE(ContainsNoCase("abc", ""));
  EXPECT_TRUE(ContainsNoCase("aBc", "b"));
}

// The search agrees with the plainest one over texts made of a few letters in
// both cases, where first letters that lead nowhere are many.
TEST(StringTests, CaseBlindSearchAgreesWithThePlainestOne) {
  // The reference tries every start position and compares lower-cased bytes one by one, returning
  // the first full match.
  auto plain = [](std::string_view subject, std::string_view pattern) -> size_t {
    for (size_t s = 0; s + pattern.size() <= subject.size(); ++s) {
      size_t i = 0;
      while (i < pattern.size() && AsciiLower(subject[s + i]) == AsciiLower(pattern[i])) ++i;
      if (i == pattern.size()) return s;
    }
    return kNotFound;
  };
  const char letters[] = "aAbB:-";
  uint32_t seed = 7;
  // A fixed seed and a linear congruential step make the 2000 rounds repeat exactly. The letters
  // are taken from bits above the low eight, since the low bits of such a generator cycle quickly.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 2000; ++round) {
    std::string subject, pattern;
    // Subjects are 0 to 39 bytes and patterns 1 to 4, drawn from six symbols, so partial matches
    // that fail late are frequent.
    for (size_t n = next() % 40; n > 0; --n) subject += letters[(next() >> 8) % 6];
    for (size_t n = 1 + next() % 4; n > 0; --n) pattern += letters[(next() >> 8) % 6];
    ASSERT_EQ(FindNoCase(subject, pattern), plain(subject, pattern)) << subject << " / " << pattern;
  }
}

TEST(StringTests, SquashedTestsIgnoreBlanksAndQuotesUpTo254Bytes) {
  const char* line = "Content-Type: multipart/mixed;\r\n\tboundary=\"xyz\"";
  EXPECT_TRUE(StartsWithSquashed(line, "content-type:multipart/mixed;"));
  EXPECT_NE(FindSquashed(line, "boundary=xyz"), kNotFound);
  EXPECT_FALSE(StartsWithSquashed("ab", "abc"));
  // A 300-byte run ahead of the parameter puts it beyond the 254 bytes the squashed search looks
  // at, so it is not found. The short line finds it, with the quotes skipped.
  std::string long_line = "Content-Type: " + std::string(300, 'x') + " report-type=delivery-status";
  EXPECT_EQ(FindSquashed(long_line, "report-type=delivery-status"), kNotFound);
  std::string short_line = "Content-Type: multipart/report; report-type=\"delivery-status\"";
  EXPECT_NE(FindSquashed(short_line, "report-type=delivery-status"), kNotFound);
}

}  // namespace
}  // namespace quillet
