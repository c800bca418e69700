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

TEST(StringTests, SquashedTestsIgnoreBlanksAndQuotesUpTo254Bytes) {
  const char* line = "Content-Type: multipart/mixed;\r\n\tboundary=\"xyz\"";
  EXPECT_TRUE(StartsWithSquashed(line, "content-type:multipart/mixed;"));
  EXPECT_NE(FindSquashed(line, "boundary=xyz"), kNotFound);
  EXPECT_FALSE(StartsWithSquashed("ab", "abc"));
  std::string long_line = "Content-Type: " + std::string(300, 'x') + " report-type=delivery-status";
  EXPECT_EQ(FindSquashed(long_line, "report-type=delivery-status"), kNotFound);
  std::string short_line = "Content-Type: multipart/report; report-type=\"delivery-status\"";
  EXPECT_NE(FindSquashed(short_line, "report-type=delivery-status"), kNotFound);
}

}  // namespace
}  // namespace quillet
