#include "platform/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

namespace quillet {
namespace {

// Length of the UTF-8 sequence that starts with `c` (1 for a stray byte).
size_t Utf8Length(unsigned char c) {
  if (c >= 0xF0 && c <= 0xF4) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC2 && c < 0xE0) return 2;
  return 1;
}

// An iconv descriptor that is closed with its owner.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of `in`. A character that fails is replaced by
  // `replacement` (and `exact` cleared); the input goes on after it.
  std::string Run(std::string_view in, std::string_view replacement, bool from_utf8,
                  bool* exact = nullptr) {
    std::string out;
    out.reserve(in.size() + in.size() / 2);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char buffer[4096];
    bool flushed = false;
    while (src_left > 0 || !flushed) {
      char* dst = buffer;
      size_t dst_left = sizeof buffer;
      size_t r;
      if (src_left > 0) {
        r = iconv(cd_, &src, &src_left, &dst, &dst_left);
      } else {
        // The end of a stateful encoding (back to ASCII) is written too.
        r = iconv(cd_, nullptr, nullptr, &dst, &dst_left);
        flushed = r != static_cast<size_t>(-1) || errno != E2BIG;
      }
      out.append(buffer, static_cast<size_t>(dst - buffer));
      if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
      if (src_left == 0) break;
      // EILSEQ or EINVAL: one bad character, replaced; the input goes on.
      if (exact != nullptr) *exact = false;
      out += replacement;
      size_t skip = from_utf8 ? Utf8Length(static_cast<unsigned char>(*src)) : 1;
      if (skip > src_left) skip = src_left;
      src += skip;
      src_left -= skip;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  iconv_t cd_;
};

// Converts with iconv, replacing every input character that fails by `replacement`.
std::string Convert(const char* to, const char* from, std::string_view in,
                    std::string_view replacement, bool from_utf8) {
  Converter converter(to, from);
  if (!converter.ok()) {
    std::string out;
    for (unsigned char c : in)
      out += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string(replacement);
    return out;
  }
  return converter.Run(in, replacement, from_utf8);
}

bool IsAscii(std::string_view s) {
  return !HasEightBitBytes(s);
}

// Labels mail uses that the converter knows by another name, and labels
// whose text is usually written in a larger charset of the same family.
const char* ConverterName(const std::string& label) {
  static const std::map<std::string, const char*> kNames = {
      {"x-sjis", "CP932"},
      {"shift_jis", "CP932"},
      {"shift-jis", "CP932"},
      {"sjis", "CP932"},
      {"ks_c_5601-1987", "CP949"},
      {"euc-kr", "CP949"},
      {"gb2312", "GB18030"},
      {"gbk", "GB18030"},
      {"x-gbk", "GB18030"},
      {"iso-8859-1", "CP1252"},
      {"us-ascii", "CP1252"},
      {"x-mac-roman", "MACINTOSH"},
      {"iso-2022-jp", "ISO-2022-JP-2"},
      {"x-unicode-2-0-utf-8", "UTF-8"},
      {"utf8", "UTF-8"},
  };
  auto found = kNames.find(label);
  return found != kNames.end() ? found->second : label.c_str();
}

}  // namespace

std::string SjisToUtf8(std::string_view sjis) {
  if (IsAscii(sjis)) return std::string(sjis);
  return Convert("UTF-8", "CP932", sjis, "\xEF\xBF\xBD", false);
}

std::string Utf8ToSjis(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  return Convert("CP932", "UTF-8", utf8, "?", true);
}

bool Utf8ToSjisExactly(std::string_view utf8, std::string& sjis) {
  if (IsAscii(utf8)) {
    sjis.assign(utf8);
    return true;
  }
  Converter converter("CP932", "UTF-8");
  if (!converter.ok()) return false;
  bool exact = true;
  sjis = converter.Run(utf8, "?", true, &exact);
  return exact;
}

std::string NormalizeCharsetLabel(std::string_view label) {
  while (!label.empty() && (label.front() == ' ' || label.front() == '\t' || label.front() == '"' ||
                            label.front() == '\''))
    label.remove_prefix(1);
  while (!label.empty() && (label.back() == ' ' || label.back() == '\t' || label.back() == '"' ||
                            label.back() == '\'' || label.back() == '\r' || label.back() == '\n'))
    label.remove_suffix(1);
  std::string out;
  for (char c : label) {
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) return "";
    out += c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
  }
  return out;
}

bool IsKnownCharset(std::string_view label) {
  std::string name = NormalizeCharsetLabel(label);
  if (name.empty()) return false;
  static std::mutex mutex;
  static std::map<std::string, bool> known;
  std::lock_guard<std::mutex> lock(mutex);
  auto found = known.find(name);
  if (found != known.end()) return found->second;
  // A name that only a converter's options would give meaning to is not a label.
  bool ok = name.find('/') == std::string::npos && known.size() < 4096;
  if (ok) ok = Converter("UTF-8", ConverterName(name)).ok();
  if (known.size() < 4096) known.emplace(name, ok);
  return ok;
}

std::string ToUtf8(std::string_view text, std::string_view label) {
  std::string name = NormalizeCharsetLabel(label);
  if (!IsKnownCharset(name)) return std::string();
  if (name == "utf-8" || name == "utf8") {
    if (IsValidUtf8(text)) return std::string(text);
  }
  Converter converter("UTF-8", ConverterName(name));
  if (!converter.ok()) return std::string();
  return converter.Run(text, "\xEF\xBF\xBD", false);
}

bool HasEightBitBytes(std::string_view text) {
  // Eight bytes at a time: any high bit in the word.
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & 0x8080808080808080ull) != 0) return true;
  }
  for (; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
  return false;
}

namespace {

// The length of the well-formed UTF-8 character at `i`, or 0.
size_t CharacterLength(std::string_view text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  size_t length = Utf8Length(c);
  if (length == 1 || i + length > text.size()) return 0;
  unsigned char c1 = static_cast<unsigned char>(text[i + 1]);
  // No overlong forms, no surrogates, nothing past U+10FFFF.
  if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
      (c == 0xF4 && c1 > 0x8F))
    return 0;
  for (size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  return length;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0, length = 0; i < text.size(); i += length)
    if ((length = CharacterLength(text, i)) == 0) return false;
  return true;
}

std::string TerminalSafe(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    size_t length = CharacterLength(utf8, i);
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(utf8[i + 1]) < 0xA0;
    if (c == '\t' || c == '\n' || c == '\r') {
      out += ' ';
    } else if (length == 0 || c < 0x20 || c == 0x7F || c1) {
      out += "\xEF\xBF\xBD";  // U+FFFD
    } else {
      out.append(utf8, i, length);
    }
    i += length == 0 ? 1 : length;
  }
  return out;
}

size_t Utf8CutPoint(std::string_view text, size_t length) {
  if (length >= text.size()) return text.size();
  // Back over continuation bytes to the start of the character at `length`.
  size_t at = length;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80 && length - at < 3) --at;
  return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80 ? length : at;
}

bool Utf8ToJisX0208Sjis(std::string_view utf8, std::string& sjis) {
  if (!Utf8ToSjisExactly(utf8, sjis)) return false;
  for (size_t i = 0; i < sjis.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(sjis[i]);
    if (c < 0x80) continue;
    // Half-width katakana and other single bytes have no ISO-2022-JP form.
    if (!IsSjisLeadByte(c) || i + 1 >= sjis.size()) return false;
    // The JIS row of the pair: 1 to 8 (symbols, kana, Greek, Cyrillic) and
    // 16 to 84 (kanji) are JIS X 0208; the rest are the vendors' extensions.
    int row = 2 * ((c >= 0xE0 ? c - 0x40 : c) - 0x81) + 1;
    if (static_cast<unsigned char>(sjis[i + 1]) >= 0x9F) ++row;
    if (!((row >= 1 && row <= 8) || (row >= 16 && row <= 84))) return false;
    ++i;
  }
  return true;
}

}  // namespace quillet
