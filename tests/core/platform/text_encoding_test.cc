#include "platform/text_encoding.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(TextEncoding, ShiftJisToUtf8AndBack) {
  struct Case {
    std::string sjis, utf8;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"\x82\xA0\x82\xA2", "\xE3\x81\x82\xE3\x81\x84"},  // two hiragana
      {"\xB1", "\xEF\xBD\xB1"},                          // half-width katakana
      {"a\x81\x40z", "a\xE3\x80\x80z"},                  // ideographic space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SjisToUtf8(c.sjis), c.utf8);
    EXPECT_EQ(Utf8ToSjis(c.utf8), c.sjis);
  }
}

TEST(TextEncoding, BadBytesAreReplacedNotDropped) {
  EXPECT_EQ(SjisToUtf8("a\x82"), "a\xEF\xBF\xBD");  // lone lead byte at the end
  EXPECT_EQ(SjisToUtf8("\xA0x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(Utf8ToSjis("\xF0\x9F\x98\x80!"), "?!");  // no Shift_JIS form: one mark per character
}

TEST(TextEncoding, AnyCharsetTheSystemKnowsBecomesUtf8) {
  struct Case {
    const char* label;
    std::string text, utf8;
  } cases[] = {
      {"UTF-8", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"\"iso-8859-1\"", "caf\xE9", "caf\xC3\xA9"},
      {"iso-8859-1", "\x80", "\xE2\x82\xAC"},  // what such mail means by it
      {"windows-1251", "\xCF\xF0\xE8", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"KOI8-R", "\xF0\xD2\xC9", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"gb2312", "\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"big5", "\xA7\x41", "\xE4\xBD\xA0"},
      {"iso-2022-jp", "\x1B$B$3\x1B(B", "\xE3\x81\x93"},
      {"x-sjis", "\x82\xA0", "\xE3\x81\x82"},
      {"utf-8", "bad \xFF end", "bad \xEF\xBF\xBD end"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(IsKnownCharset(c.label)) << c.label;
    EXPECT_EQ(ToUtf8(c.text, c.label), c.utf8) << c.label;
  }
  for (const char* unknown : {"x-unknown", "unknown-8bit", "", "utf-8/translit", "\xE9"}) {
    EXPECT_FALSE(IsKnownCharset(unknown)) << unknown;
    EXPECT_EQ(ToUtf8("abc", unknown), "");
  }
}

TEST(TextEncoding, Utf8IsCheckedAndNeverCutInTwo) {
  EXPECT_TRUE(IsValidUtf8("plain"));
  EXPECT_TRUE(IsValidUtf8("\xE6\x97\xA5\xF0\x9F\x98\x80"));
  for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"})
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
  std::string text =
      "a\xE6\x97\xA5"
      "b";  // a, one three-byte character, b
  EXPECT_EQ(Utf8CutPoint(text, 1), 1u);
  EXPECT_EQ(Utf8CutPoint(text, 2), 1u);
  EXPECT_EQ(Utf8CutPoint(text, 3), 1u);
  EXPECT_EQ(Utf8CutPoint(text, 4), 4u);
  EXPECT_EQ(Utf8CutPoint(text, 9), text.size());
}

// What reaches a terminal is one line that cannot steer it; readable text
// is left as it is.
TEST(TextEncoding, TerminalSafeTextKeepsLettersAndDropsControls) {
  const std::string kReplacement = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xAE plain",
       "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xAE plain"},
      {"a\tb\r\nc", "a b  c"},
      {"\x1B]0;title\x07x", kReplacement + "]0;title" + kReplacement + "x"},
      {"\x1B[2J\x7F", kReplacement + "[2J" + kReplacement},
      {"\xC2\x9B"
       "2J \xC2\xA0",
       kReplacement + "2J \xC2\xA0"},  // C1 CSI; no-break space stays
      {"\x9B"
       "2J \xE6\x97",
       kReplacement + "2J " + kReplacement + kReplacement},
      {std::string("nul\0in", 6), "nul" + kReplacement + "in"},
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalSafe(c.in), c.out) << c.in;
}

TEST(TextEncoding, OnlyJisX0208TextTakesTheJapaneseRoad) {
  std::string sjis;
  // Kanji, kana and a wave dash written either way: all have a JIS X 0208 form.
  ASSERT_TRUE(Utf8ToJisX0208Sjis("\xE6\x97\xA5\xE3\x81\x82\xEF\xBD\x9E\xE3\x80\x9C", sjis));
  EXPECT_EQ(sjis, "\x93\xFA\x82\xA0\x81\x60\x81\x60");
  for (const char* other : {"caf\xC3\xA9",          // Latin with an accent
                            "\xEF\xBD\xB1",         // half-width katakana
                            "\xE2\x91\xA0",         // a circled digit (a vendor's row)
                            "\xF0\x9F\x98\x80"}) {  // an emoji
    EXPECT_FALSE(Utf8ToJisX0208Sjis(other, sjis)) << other;
  }
  EXPECT_TRUE(Utf8ToSjisExactly("\xE2\x91\xA0", sjis));  // it has a Shift_JIS form, though
  EXPECT_FALSE(Utf8ToSjisExactly("caf\xC3\xA9", sjis));
}

TEST(TextEncoding, LeadBytes) {
  for (int c : {0x81, 0x9F, 0xE0, 0xFC}) EXPECT_TRUE(IsSjisLeadByte(static_cast<unsigned char>(c)));
  for (int c : {0x80, 0xA0, 0xDF, 0xFD, 0x41})
    EXPECT_FALSE(IsSjisLeadByte(static_cast<unsigned char>(c)));
}

}  // namespace
}  // namespace quillet
