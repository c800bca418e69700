/*
 * Converts mail header and body text among ISO-2022-JP, Shift_JIS, quoted-printable, base64, Latin
 * and UTF-8. DecodeHeaderText finds the first charset row of kRows whose marker appears in the
 * text and hands the whole text to one decoder (DecodeTokenB, DecodeStripQ or DecodeLatin), which
 * writes Shift_JIS or the charset's own bytes. The second namespace block walks real RFC 2047
 * words with NextEncodedWord and ForEachWord to build UTF-8, history or mobile forms, and falls
 * back to DecodeHeaderText first where the Japanese path is wanted. The JIS and Shift_JIS pair
 * helpers are exact inverses on valid pairs.
 */
#include "analysis/charset.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "analysis/string_tests.h"
#include "platform/text_encoding.h"
#include "transport/digests.h"

namespace quillet {
namespace {

// Fullwidth question mark, for a JIS pair that has no Shift_JIS code.
constexpr char kReplacement[] = "\x81\x48";

// Maps one JIS X 0208 pair to its Shift_JIS pair. Example: JIS 0x30 0x21 gives s1 = 15 / 2 + 0x81
// = 0x88, and since 0x30 is even, s2 = 0x21 + 0x7E = 0x9F, so 0x88 0x9F. Lead bytes past 0x9F jump
// by 0x40 into the 0xE0 range, and for odd rows trail bytes from 0x60 up skip 0x7F.
void AppendSjisPair(std::string& out, int j1, int j2) {
  int s1 = (j1 - 0x21) / 2 + 0x81;
  if (s1 > 0x9F) s1 += 0x40;
  int s2;
  if (j1 % 2 != 0) {
    s2 = j2 + 0x1F;
    if (j2 >= 0x60) s2 += 1;
  } else {
    s2 = j2 + 0x7E;
  }
  out += static_cast<char>(s1);
  out += static_cast<char>(s2);
}

bool InJisRange(unsigned char c) {
  return c >= 0x21 && c <= 0x7E;
}

// Base64 payload to bytes; a NUL in them is dropped, as in any shown text.
std::string DecodeWord(std::string_view payload) {
  // Every four base64 digits yield at most three bytes; the extra three cover a final partial
  // group.
  std::vector<uint8_t> bytes(payload.size() / 4 * 3 + 3);
  size_t n = Base64Decode(payload, bytes.data(), bytes.size());
  std::string out(reinterpret_cast<char*>(bytes.data()), n);
  DropNuls(out);
  return out;
}

// One charset the header decoder knows, with the marker spellings that pick it, the encoded-word
// prefixes it strips, and the code it returns.
struct Row {
  // Up to two spellings; a null entry is unused. Markers and prefixes must be lower case, because
  // the text is lowered before it is compared.
  const char* markers[2];
  bool b_form;  // token B form, else strip-and-Q form
  const char* prefixes[2];
  uint32_t result;
  // When set, decoded bytes are ISO-2022-JP and go through JisToSjis.
  bool jis;
};

// Order matters: the first row with a marker in the text wins, and each B row comes before its Q
// row, so a text holding both forms of one charset is decoded as B.
const Row kRows[] = {
    {{"iso-2022-jp?b", nullptr}, true, {"?iso-2022-jp?b?", nullptr}, kCharsetSjis, true},
    {{"iso-2022-jp?q", nullptr}, false, {"=?iso-2022-jp?q?", nullptr}, kCharsetSjis, true},
    {{"shift-jis?b", "shift_jis?b"}, true, {"?shift-jis?b?", "?shift_jis?b?"}, kCharsetSjis, false},
    {{"shift-jis?q", "shift_jis?q"},
     false,
     {"=?shift-jis?q?", "=?shift_jis?q?"},
     kCharsetSjis,
     false},
    {{"big5?b", nullptr}, true, {"?big5?b?", nullptr}, kCharsetBig5, false},
    {{"big5?q", nullptr}, false, {"=?big5?q?", nullptr}, kCharsetBig5, false},
    {{"gb2312?b", nullptr}, true, {"?gb2312?b?", nullptr}, kCharsetGb2312, false},
    {{"gb2312?q", nullptr}, false, {"=?gb2312?q?", nullptr}, kCharsetGb2312, false},
    {{"hz-gb-2312?b", nullptr}, true, {"?hz-gb-2312?b?", nullptr}, kCharsetGb2312, false},
    {{"hz-gb-2312?q", nullptr}, false, {"=?hz-gb-2312?q?", nullptr}, kCharsetGb2312, false},
};

// Case-insensitive prefix test at `at`; it expects `at` to be no greater than the text size.
bool StartsNoCase(std::string_view text, size_t at, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (text.size() - at < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (AsciiLower(text[at + i]) != prefix[i]) return false;
  return true;
}

// Case-insensitive substring search for a lower-case marker. An empty marker always matches.
bool HasMarker(std::string_view text, const char* marker) {
  size_t n = std::strlen(marker);
  if (n == 0) return true;
  // Only where the first character matches is the rest compared.
  char first = marker[0];
  char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(first)));
  for (size_t i = 0; i + n <= text.size(); ++i) {
    if (text[i] != first && text[i] != upper) continue;
    size_t j = 1;
    while (j < n && AsciiLower(text[i + j]) == marker[j]) ++j;
    if (j == n) return true;
  }
  return false;
}

// Splits the text into tokens at '=', CR, LF and tab. Because the '=' of "=?" is a separator, a
// word token starts with '?', which is why these prefixes lack the '='. Word tokens are
// base64-decoded; other tokens are copied. Output is appended to `out`.
uint32_t DecodeTokenB(std::string_view text, const Row& row, bool drop_blanks, std::string& out) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() &&
           (text[i] == '=' || text[i] == '\r' || text[i] == '\n' || text[i] == '\t'))
      ++i;
    size_t start = i;
    while (i < text.size() && text[i] != '=' && text[i] != '\r' && text[i] != '\n' &&
           text[i] != '\t')
      ++i;
    // Only reached when the separators ran to the end of the text.
    if (i == start) break;
    std::string_view token = text.substr(start, i - start);
    const char* prefix = nullptr;
    for (const char* p : row.prefixes)
      if (p != nullptr && StartsNoCase(token, 0, p)) prefix = p;
    if (prefix != nullptr) {
      std::string payload(token.substr(std::strlen(prefix)));
      // Caps one word's payload so that the decoding buffer stays bounded.
      if (payload.size() > kEncodedWordLimit - 4) payload.resize(kEncodedWordLimit - 4);
      if (row.jis && HasJisEscape(payload)) {
        // Already JIS bytes: taken as they are.
        while (!payload.empty() && (payload.back() == '=' || payload.back() == '?'))
          payload.pop_back();
        out += JisToSjis(payload);
        continue;
      }
      // The closing "?=" was split at '=', so the payload ends in '?'. That '?' becomes one pad
      // character.
      if (!payload.empty() && payload.back() == '?') payload.back() = '=';
      // Indexed by the length mod 4. Example: "GyRC=" has 5 characters, 5 % 4 = 1, so "===" is
      // added to make 8.
      static const char* const kPadding[] = {"", "===", "==", "="};
      payload += kPadding[payload.size() % 4];
      std::string decoded = DecodeWord(payload);
      out += row.jis ? JisToSjis(decoded) : decoded;
      continue;
    }
    // A bare "?" is what is left of a closing "?=" after the split; it carries no text.
    if (token == "?" || (row.jis && token == "? ")) continue;
    if (drop_blanks && token == " ") continue;
    out += row.jis ? JisToSjis(token) : std::string(token);
  }
  return row.result;
}

// Removes every prefix and every "?=" anywhere in the text, then quoted-printable decodes what is
// left as one string. `out` is replaced, not appended to.
uint32_t DecodeStripQ(std::string_view text, const Row& row, std::string& out) {
  std::string stripped;
  size_t i = 0;
  while (i < text.size()) {
    const char* prefix = nullptr;
    for (const char* p : row.prefixes)
      if (p != nullptr && StartsNoCase(text, i, p)) prefix = p;
    if (prefix != nullptr) {
      i += std::strlen(prefix);
    } else if (text.substr(i, 2) == "?=") {
      i += 2;
    } else {
      stripped += text[i++];
    }
  }
  std::string decoded = DecodeQuotedPrintable(stripped);
  out = row.jis ? JisToSjis(decoded) : decoded;
  return row.result;
}

// Q prefixes are simply dropped and their text joins `pending`. A B word first flushes `pending`
// through quoted-printable decoding, then base64-decodes its own payload up to "?=" (or the end),
// capped at kEncodedWordLimit bytes.
uint32_t DecodeLatin(std::string_view text, std::string& out) {
  static const char* const kQ[] = {"=?iso-8859-1?q?", "=?iso-8859-2?q?"};
  static const char* const kB[] = {"=?iso-8859-1?b?", "=?iso-8859-2?b?"};
  std::string pending;
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    bool skipped = false;
    for (const char* p : kQ) {
      if (!skipped && StartsNoCase(text, i, p)) {
        i += std::strlen(p);
        skipped = true;
      }
    }
    for (const char* p : kB) {
      if (!skipped && StartsNoCase(text, i, p)) {
        i += std::strlen(p);
        size_t end = text.find("?=", i);
        if (end == std::string_view::npos) end = text.size();
        out += DecodeQuotedPrintable(pending);
        pending.clear();
        out += DecodeWord(text.substr(i, std::min(end - i, kEncodedWordLimit)));
        i = end;
        skipped = true;
      }
    }
    if (skipped) continue;
    if (text.substr(i, 2) == "?=") {
      i += 2;
      continue;
    }
    pending += text[i++];
  }
  out += DecodeQuotedPrintable(pending);
  return kCharsetLatin;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Shift_JIS lead and trail to the JIS pair.
void SjisPairToJis(unsigned char s1, unsigned char s2, std::string& out) {
  // Inverse of AppendSjisPair. Example: 0x88 0x9F gives row 0x88 and j1 = 2 * 7 + 0x21 = 0x2F;
  // since the trail is at least 0x9F, j1 becomes 0x30 and j2 = 0x21.
  int row = s1 >= 0xE0 ? s1 - 0x40 : s1;
  int j1 = 2 * (row - 0x81) + 0x21;
  int j2;
  if (s2 >= 0x9F) {
    j1 += 1;
    j2 = s2 - 0x7E;
  } else {
    j2 = s2 - 0x1F;
    if (s2 >= 0x80) j2 -= 1;
  }
  out += static_cast<char>(j1);
  out += static_cast<char>(j2);
}

// Indexed by byte - 0x80, so it holds exactly 128 entries; the assert counts those plus the
// terminating NUL.
constexpr char kLatinTable[] =
    "C*,f,.++^%S<E*Z*"
    "*`'\"\"*--~*s>e*zY"
    "*iCL*Y|*\"*a<*-*~"
    "o*23'u**,10>***?"
    "AAAAAAACEEEEIIII"
    "DNOOOOOxOUUUUYbB"
    "aaaaaaaceeeeiiii"
    "dnooooo*ouuuuyby";
static_assert(sizeof kLatinTable == 129);

}  // namespace

// Tries the charset rows first, then the two Latin markers, then a bare ISO-2022-JP escape.
// Anything else is copied unchanged and reported as ASCII.
uint32_t DecodeHeaderText(std::string_view text, std::string& out, bool drop_blanks) {
  for (const Row& row : kRows) {
    bool found = false;
    for (const char* m : row.markers) found = found || (m != nullptr && HasMarker(text, m));
    if (!found) continue;
    if (row.b_form) return DecodeTokenB(text, row, drop_blanks, out);
    return DecodeStripQ(text, row, out);
  }
  if (HasMarker(text, "iso-8859-1") || HasMarker(text, "iso-8859-2")) return DecodeLatin(text, out);
  if (HasJisEscape(text)) {
    out = JisToSjisPlain(text);
    return kCharsetSjis;
  }
  out = std::string(text);
  return kCharsetAscii;
}

std::string EncodeHeaderJis(std::string_view sjis, uint32_t code) {
  if (code != kCharsetSjis) return std::string(sjis);
  // The Shift_JIS text is converted with a limit of 32768 bytes before it is base64-encoded into a
  // single word.
  std::string jis = SjisToJis(sjis, 32768);
  return "=?ISO-2022-JP?B?" + Base64EncodeBytes(jis.data(), jis.size()) + "?=";
}

std::string SjisToJis(std::string_view sjis, size_t limit) {
  std::string out;
  // Room is kept for the escape back to ASCII, so a cut text still ends in it.
  size_t stop = limit > 5 ? limit - 5 : 0;
  out.reserve(std::min(stop, sjis.size() + sjis.size() / 2) + 8);
  bool two_byte = false;
  for (size_t i = 0; i < sjis.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(sjis[i]);
    if (c < 0x80 && !two_byte) {
      // A run of ASCII goes as it is, as far as there is room.
      size_t end = i;
      while (end < sjis.size() && static_cast<unsigned char>(sjis[end]) < 0x80) ++end;
      size_t room = out.size() < stop ? stop - out.size() : 0;
      size_t take = std::min(end - i, room);
      out.append(sjis.data() + i, take);
      // The text is cut inside an ASCII run. Nothing more is written except a pending return
      // escape.
      if (take < end - i) break;
      i = end - 1;
      continue;
    }
    if (IsSjisLeadByte(c) && i + 1 < sjis.size()) {
      // A pair needs 2 bytes, or 5 when the escape into two-byte mode must come first.
      if (out.size() + (two_byte ? 2 : 5) > stop) break;
      if (!two_byte) {
        out += "\x1B$B";
        two_byte = true;
      }
      SjisPairToJis(c, static_cast<unsigned char>(sjis[++i]), out);
      continue;
    }
    if (out.size() + 1 > stop) break;
    if (two_byte) {
      out += "\x1B(J";
      two_byte = false;
    }
    // A non-lead byte from 0x80 up, or a lead byte with no trail after it, has no JIS form.
    out += c >= 0x80 ? '*' : static_cast<char>(c);
  }
  // Ensures the output always ends in single-byte mode.
  if (two_byte) out += "\x1B(J";
  return out;
}

// The escapes ESC $B and ESC $@ enter two-byte mode, and ESC (B and ESC (J leave it. Unknown
// escapes pass through as plain bytes. In two-byte mode, bytes outside 0x21..0x7E (such as CR and
// LF) fall through to the single-byte handling.
std::string JisToSjis(std::string_view jis) {
  std::string out;
  bool two_byte = false;
  for (size_t i = 0; i < jis.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(jis[i]);
    // An escape is only recognised when at least one byte follows its two-byte tail.
    if (c == 0x1B && i + 2 < jis.size()) {
      std::string_view esc = jis.substr(i + 1, 2);
      if (esc == "$B" || esc == "$@") {
        two_byte = true;
        i += 2;
        continue;
      }
      if (esc == "(B" || esc == "(J") {
        two_byte = false;
        i += 2;
        continue;
      }
    }
    if (two_byte && InJisRange(c)) {
      unsigned char c2 = i + 1 < jis.size() ? static_cast<unsigned char>(jis[i + 1]) : 0;
      if (InJisRange(c2)) {
        AppendSjisPair(out, c, c2);
        ++i;
      } else {
        out += kReplacement;  // no Shift_JIS code for this pair; line ends survive
        // A second byte above 0x7E is swallowed with the first. Control bytes are left for the
        // next round.
        if (c2 > 0x7E) ++i;
      }
      continue;
    }
    if (c == '\n' && (i == 0 || jis[i - 1] != '\r')) {
      out += "\r\n";
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

// Any ESC $ switches into two-byte mode and any ESC ( switches out. In two-byte mode every byte
// pair is converted without a range check, line ends included.
std::string JisToSjisPlain(std::string_view jis) {
  std::string out;
  bool two_byte = false;
  for (size_t i = 0; i < jis.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(jis[i]);
    if (c == 0x1B && i + 2 < jis.size() && (jis[i + 1] == '$' || jis[i + 1] == '(')) {
      two_byte = jis[i + 1] == '$';
      i += 2;
      continue;
    }
    if (two_byte) {
      if (i + 1 >= jis.size()) break;  // half a pair at the end
      AppendSjisPair(out, c, static_cast<unsigned char>(jis[++i]));
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

// Only "=" followed by CR counts as a soft break. Invalid hex after "=" leaves the "=" in the
// output.
std::string DecodeQuotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Everything up to the next "=" is taken as it is.
    const void* eq = std::memchr(text.data() + i, '=', n - i);
    size_t at = eq != nullptr ? static_cast<size_t>(static_cast<const char*>(eq) - text.data()) : n;
    out.append(text.data() + i, at - i);
    i = at;
    if (i >= n) break;
    if (i + 1 < n && text[i + 1] == '\r') {
      i += 3;  // soft line break: "=", CR and the LF
    } else if (i + 2 >= n) {
      // Example: "a=4" reaches "=" with i + 2 = 3 = n, so the "=" is dropped and "4" is copied,
      // giving "a4".
      ++i;  // a dangling "=" at the very end is dropped
    } else if (HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 3;
    } else {
      out += '=';
      ++i;
    }
  }
  return out;
}

void DropNuls(std::string& text) {
  if (text.find('\0') == std::string::npos) return;  // the usual case, found fast
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
}

std::string DecodeBase64Text(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact += c;
  // Blanks and line ends are removed first, so the buffer size follows the digit count alone.
  std::string out(compact.size() / 4 * 3 + 3, '\0');
  size_t n = Base64Decode(compact, reinterpret_cast<uint8_t*>(out.data()), out.size());
  // Never longer than the text it replaces.
  out.resize(n < text.size() ? n : text.size());
  return out;
}

std::string UndoTransferEncoding(std::string_view text, uint32_t encoding) {
  std::string out;
  if (encoding == kEncodingQuotedPrintable)
    out = DecodeQuotedPrintable(text);
  else if (encoding == kEncodingBase64)
    out = DecodeBase64Text(text);
  else
    out = std::string(text);
  DropNuls(out);
  return out;
}

// A "charset=" label decides first. Failing that, an ISO-2022-JP escape means JIS, and
// Shift_JIS-looking bytes mean Shift_JIS. A view with no data pointer reports kCharsetAbsent.
uint32_t DetectCharset(std::string_view text) {
  if (text.data() == nullptr) return kCharsetAbsent;
  // The label a "charset=" in the text names (written bare, as this test
  // always read it), through the one table.
  size_t at = FindNoCase(text, "charset=");
  if (at != kNotFound) {
    std::string_view value = text.substr(at + 8);
    size_t end = 0;
    // The label ends at the first blank or control byte, quote, ';', '>' or '/'.
    while (end < value.size() && value[end] > ' ' && value[end] != '"' && value[end] != '\'' &&
           value[end] != ';' && value[end] != '>' && value[end] != '/')
      ++end;
    std::string label = NormalizeCharsetLabel(value.substr(0, end));
    if (label == "x-sjis") return kCharsetSjis;
    uint32_t code = CharsetCodeOfLabel(label);
    // Unknown labels and US-ASCII fall through to the byte tests, because an ASCII label does not
    // rule out JIS or Shift_JIS bytes.
    if (code != 0 && code != kCharsetAscii) return code;
  }
  if (HasJisEscape(text)) return kCharsetJis;
  if (LooksLikeShiftJis(text)) return kCharsetSjis;
  return kCharsetUnknown;
}

bool HasJisEscape(std::string_view text) {
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == 0x1B && (text[i + 1] == '$' || text[i + 1] == '(')) return true;
  return false;
}

// True only when at least one lead byte has a following byte and no lead byte is followed directly
// by another lead byte. A lead byte in the last position is ignored.
bool LooksLikeShiftJis(std::string_view text) {
  bool seen = false;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!IsSjisLeadByte(c) || i + 1 >= text.size()) continue;
    if (IsSjisLeadByte(static_cast<unsigned char>(text[i + 1]))) return false;
    seen = true;
    ++i;
  }
  return seen;
}

// Bytes below 0x80 are left alone; the text keeps its length.
void TransliterateLatin(std::string& text) {
  for (char& ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) ch = kLatinTable[c - 0x80];
  }
}

}  // namespace quillet

namespace quillet {
namespace {

// An RFC 2047 encoded word found in a text: "=?charset?B?...?=" or Q.
struct EncodedWord {
  // The span from "=?" through "?=" in the searched text.
  size_t begin = 0, end = 0;
  std::string charset;
  char encoding = 'B';
  // Views into the searched text, which must outlive the word.
  std::string_view payload;
};

bool IsWordCharsetChar(char c) {
  return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F && c != '?' &&
         c != '=';
}

// The next encoded word at or after `from`.
bool NextEncodedWord(std::string_view text, size_t from, EncodedWord& word) {
  // Each "=?" is tried in turn; a candidate that fails resumes the search one byte later.
  for (size_t at = text.find("=?", from); at != std::string_view::npos;
       at = text.find("=?", at + 1)) {
    size_t i = at + 2;
    while (i < text.size() && IsWordCharsetChar(text[i])) ++i;
    // Needs a non-empty charset followed by "?X?".
    if (i == at + 2 || i + 3 > text.size() || text[i] != '?' || text[i + 2] != '?') continue;
    // Clearing bit 0x20 upper-cases the ASCII letter, so 'b' and 'q' are accepted too.
    char encoding = static_cast<char>(text[i + 1] & ~0x20);
    if (encoding != 'B' && encoding != 'Q') continue;
    size_t start = i + 3;
    size_t close = text.find("?=", start);
    // With no "?=" after this start, no later candidate could close either.
    if (close == std::string_view::npos) return false;
    std::string_view payload = text.substr(start, close - start);
    // An encoded word may hold no white space, so a blank inside means this "=?" opened no word.
    if (payload.find_first_of(" \t\r\n") != std::string_view::npos) continue;
    word.begin = at;
    word.end = close + 2;
    word.charset = NormalizeCharsetLabel(text.substr(at + 2, i - at - 2));
    // "charset*language" (RFC 2231): the language is not needed here.
    size_t star = word.charset.find('*');
    if (star != std::string::npos) word.charset.resize(star);
    word.encoding = encoding;
    word.payload = payload;
    return true;
  }
  return false;
}

// The bytes a word carries, in its own charset.
std::string WordBytes(const EncodedWord& word) {
  if (word.encoding == 'B') {
    std::string padded(word.payload);
    while (padded.size() % 4 != 0) padded += '=';
    std::vector<uint8_t> bytes(padded.size() / 4 * 3 + 3);
    size_t n = Base64Decode(padded, bytes.data(), bytes.size());
    // The decoder fills whole groups: the padding carries no bytes.
    size_t digits = padded.find_last_not_of('=') + 1;
    // Example: "YWI" is padded to "YWI=", has 3 digits, and 3 * 3 / 4 = 2 bytes are kept.
    return std::string(reinterpret_cast<char*>(bytes.data()), std::min(n, digits * 3 / 4));
  }
  std::string text(word.payload);
  // In Q words '_' stands for a space; it is replaced before hex decoding.
  for (char& c : text)
    if (c == '_') c = ' ';
  return DecodeQuotedPrintable(text);
}

// The word's text as UTF-8; false when its charset is not known.
bool WordToUtf8(const EncodedWord& word, std::string& utf8) {
  if (!IsKnownCharset(word.charset)) return false;
  utf8 = ToUtf8(WordBytes(word), word.charset);
  return true;
}

bool IsBlankRun(std::string_view text) {
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

// Text outside the encoded words of a raw header, as UTF-8.
std::string RawTextToUtf8(std::string_view text) {
  // Valid UTF-8 is kept. Otherwise Shift_JIS is tried, and windows-1252 serves as the fallback for
  // any other bytes.
  if (IsValidUtf8(text)) return std::string(text);
  if (LooksLikeShiftJis(text)) return SjisToUtf8(text);
  return ToUtf8(text, "windows-1252");
}

std::string AsEncodedWord(std::string_view utf8) {
  return "=?UTF-8?B?" + Base64EncodeBytes(utf8.data(), utf8.size()) + "?=";
}

// Calls `gap` for the text between words and `word` for each word, with
// whether the blanks before it stand between two words.
template <typename Gap, typename Word>
void ForEachWord(std::string_view text, Gap gap, Word word) {
  // `word` returns whether it decoded the word. Only after a decoded word are the blanks up to the
  // next word withheld from `gap` and passed to `word`, so a word that fails can put them back. An
  // empty gap counts as blank.
  size_t at = 0;
  EncodedWord w;
  bool after_word = false;
  while (NextEncodedWord(text, at, w)) {
    std::string_view between = text.substr(at, w.begin - at);
    bool joined = after_word && IsBlankRun(between);
    if (!joined) gap(between);
    after_word = word(w, joined ? between : std::string_view());
    at = w.end;
  }
  gap(text.substr(at));
}

}  // namespace

// The first prefix in table order wins. Every iso-8859 part maps to Latin (for example
// iso-8859-5), and a suffixed label such as "iso-2022-jp-2" maps to JIS.
uint32_t CharsetCodeOfLabel(std::string_view label) {
  std::string name = NormalizeCharsetLabel(label);
  static const struct {
    const char* prefix;
    uint32_t code;
  } kCodes[] = {{"iso-2022-jp", kCharsetJis},    {"shift-jis", kCharsetSjis},
                {"shift_jis", kCharsetSjis},     {"iso-8859", kCharsetLatin},
                {"windows-1252", kCharsetLatin}, {"cp1252", kCharsetLatin},
                {"us-ascii", kCharsetAscii},     {"gb2312", kCharsetGb2312},
                {"hz-gb-2312", kCharsetHz},      {"big5", kCharsetBig5}};
  for (const auto& c : kCodes)
    if (name.starts_with(c.prefix)) return c.code;
  return 0;
}

// Example: "iso-8859-5" has the Latin code but returns false, so its text goes through UTF-8
// instead of the transliteration table.
bool HasOwnRoad(std::string_view label) {
  uint32_t code = CharsetCodeOfLabel(label);
  if (code == 0) return false;
  if (code != kCharsetLatin) return true;
  // The transliteration table knows the letters of Western Latin only (and
  // the signs windows-1252 puts in 0x80 to 0x9F).
  std::string name = NormalizeCharsetLabel(label);
  return name == "iso-8859-1" || name == "iso-8859-15" || name == "windows-1252" ||
         name == "cp1252";
}

std::string DecodeWordsToUtf8(std::string_view text, bool sjis) {
  std::string out;
  // Raw text outside the words, also used to put back a word that could not be decoded.
  auto other = [&](std::string_view raw) { out += sjis ? SjisToUtf8(raw) : RawTextToUtf8(raw); };
  ForEachWord(text, other, [&](const EncodedWord& w, std::string_view blanks) {
    std::string utf8;
    if (WordToUtf8(w, utf8)) {
      out += utf8;
      return true;
    }
    // The blanks withheld by ForEachWord, since this word did not join its neighbour.
    other(blanks);
    other(text.substr(w.begin, w.end - w.begin));
    return false;
  });
  return out;
}

std::string HeaderTextForHistory(std::string_view value) {
  std::string out;
  // Only a result reported as Shift_JIS is kept here; any other charset code discards the first
  // attempt and rebuilds the value piece by piece.
  if (DecodeHeaderText(value, out, true) == kCharsetSjis) return out;
  out.clear();
  auto other = [&](std::string_view raw) {
    std::string sjis;
    // Shift_JIS or Latin bytes are not valid UTF-8 and are kept unchanged. Valid UTF-8 becomes
    // Shift_JIS if every character converts, or else one UTF-8 B word.
    if (!HasEightBitBytes(raw) || !IsValidUtf8(raw))
      out += raw;  // ASCII, or bytes of their own kind: kept as they came
    else if (Utf8ToSjisExactly(raw, sjis))
      out += sjis;
    else
      out += AsEncodedWord(raw);
  };
  ForEachWord(value, other, [&](const EncodedWord& w, std::string_view blanks) {
    std::string utf8, sjis;
    if (WordToUtf8(w, utf8) && Utf8ToSjisExactly(utf8, sjis)) {
      out += sjis;
      return true;
    }
    out += blanks;
    out.append(value.substr(w.begin, w.end - w.begin));
    return false;
  });
  return out;
}

uint32_t DecodeHeaderForMobile(std::string_view text, std::string& out, bool drop_blanks) {
  std::string spec;
  uint32_t code = DecodeHeaderText(text, spec, drop_blanks);
  EncodedWord word;
  // The second pass runs only when no charset marker or JIS escape was seen, yet the text has an
  // encoded word or raw UTF-8 with 8-bit bytes. Both paths append to `out`.
  bool foreign = code == kCharsetAscii &&
                 (NextEncodedWord(text, 0, word) || (HasEightBitBytes(text) && IsValidUtf8(text)));
  if (!foreign) {
    out += spec;
    return code;
  }
  std::string utf8 = DecodeWordsToUtf8(text, false);
  code = MobileFormOfUtf8(utf8);
  out += utf8;
  return code;
}

// JIS goes through the plain converter, so line ends stay as written. Unlisted codes are read as
// UTF-8 if valid, else as Shift_JIS or windows-1252.
std::string CodedTextToUtf8(std::string_view text, uint32_t code) {
  switch (code) {
    case kCharsetJis:
      return SjisToUtf8(JisToSjisPlain(text));
    case kCharsetSjis:
      return SjisToUtf8(text);
    case kCharsetLatin:
      return ToUtf8(text, "iso-8859-1");
    case kCharsetBig5:
      return ToUtf8(text, "big5");
    case kCharsetGb2312:
      return ToUtf8(text, "gb2312");
    default:
      return RawTextToUtf8(text);
  }
}

// Text with no byte from 0x80 up stays as it is and is reported as ASCII. `text` is replaced only
// when the whole of it converts.
uint32_t MobileFormOfUtf8(std::string& text) {
  if (!HasEightBitBytes(text)) return kCharsetAscii;
  std::string sjis;
  if (!Utf8ToJisX0208Sjis(text, sjis)) return kCharsetUtf8;
  text = std::move(sjis);
  return kCharsetSjis;
}

}  // namespace quillet
