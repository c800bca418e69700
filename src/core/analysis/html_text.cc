/*
 * Turns an HTML body into plain text and folds overlong plain-text lines to the account's widths.
 * HtmlToText first settles the character set: a known non-Japanese set is kept, undetected valid
 * UTF-8 is taken as UTF-8, and anything else is converted to Shift_JIS. It then walks the text
 * once, dropping tags, comments, style and script, turning break tags into CRLF and the listed
 * entities into text, and passes the result to BlankLinePass. WrapLines compares the longest line
 * with FoldWidthsFor and folds only when a line is too long, repeating any citation prefix at each
 * fold.
 */
#include "analysis/html_text.h"

#include <cstring>

#include "analysis/charset.h"
#include "analysis/string_tests.h"
#include "platform/text_encoding.h"

namespace quillet {
namespace {

// Tag names that put a line end into the text, matched case-insensitively right after '<'. Closing
// tags such as "/p" begin with '/' and so never match.
constexpr std::string_view kBreakTags[] = {"br",   "hr", "p",  "div", "li", "ol", "dl", "ul", "dir",
                                           "menu", "h1", "h2", "h3",  "h4", "h5", "h6", "td"};

struct Entity {
  const char* name;
  const char* text;
};
constexpr Entity kEntities[] = {{"nbsp;", " "},  {"lt;", "<"},      {"gt;", ">"},
                                {"quot;", "\""}, {"amp;", "&"},     {"ndash;", "-"},
                                {"mdash;", "-"}, {"shy;", "-"},     {"copy;", "(C)"},
                                {"reg;", "(R)"}, {"trade;", "(TM)"}};

// `word` must be lower case, since only `s` is lowered. The result is false when fewer than n
// bytes remain, including when i is past the end.
bool At(std::string_view s, size_t i, const char* word, size_t n) {
  if (s.size() < i || s.size() - i < n) return false;
  for (size_t k = 0; k < n; ++k)
    if (AsciiLower(s[i + k]) != word[k]) return false;
  return true;
}

// A word given as a literal: its length is known without counting.
template <size_t N>
bool At(std::string_view s, size_t i, const char (&word)[N]) {
  return At(s, i, word, N - 1);
}

bool At(std::string_view s, size_t i, const char* word) {
  return At(s, i, word, std::strlen(word));
}

// A name counts only when '>' or a blank follows it, so "<body>" matches no tag and "<br/>"
// matches nothing.
bool IsBreakTag(std::string_view s, size_t i) {
  for (std::string_view tag : kBreakTags) {
    size_t n = tag.size();
    if (At(s, i, tag.data(), n) && i + n < s.size() && (s[i + n] == '>' || s[i + n] == ' '))
      return true;
  }
  return false;
}

// Trims blanks at the start of each line and keeps at most one empty line in a row, so
// "a\r\n\r\n\r\nb" becomes "a\r\n\r\nb\r\n". Splitting at CR and skipping two bytes relies on
// HtmlToText dropping every source CR and LF, so each CR seen here belongs to one of its own CRLF
// pairs.
std::string BlankLinePass(std::string text) {
  if (!text.ends_with("\r\n")) text += "\r\n";
  std::string out;
  bool previous_empty = false;
  size_t i = 0;
  while (i < text.size()) {
    size_t cr = text.find('\r', i);
    if (cr == std::string::npos) cr = text.size();
    size_t start = i;
    while (start < cr && (text[start] == ' ' || text[start] == '\t')) ++start;
    std::string_view line(text.data() + start, cr - start);
    if (line.empty()) {
      if (!previous_empty) out += "\r\n";
      previous_empty = true;
    } else {
      out.append(line);
      out += "\r\n";
      previous_empty = false;
    }
    i = cr + 2;  // the LF goes with its CR
  }
  return out;
}

}  // namespace

// Without both the mobile form and wrapping, the widths are 72, 80 and 88. Otherwise w is clamped
// to 16..70 and the other widths grow from it: w = 36 gives {36, 41, 45} and w = 70 gives {70, 78,
// 86}.
FoldWidths FoldWidthsFor(const Account& account) {
  if (account.mobile_enabled == 0 || account.wrap_enabled == 0) return {72, 80, 88};
  // A damaged settings file must not give a width of nothing.
  int w = account.wrap_bytes < 16 ? 16 : (account.wrap_bytes > 70 ? 70 : account.wrap_bytes);
  return {w, w + w / 9 + 1, w + w / 5 + 2};
}

uint32_t HtmlToText(std::string_view html, uint32_t charset, std::string& out) {
  std::string source;
  uint32_t result = charset;
  std::string copy(html);
  // Text whose charset is known to be another than Japanese keeps its bytes
  // and its charset; only Japanese or unknown text is taken for Shift_JIS.
  bool kept = charset == kCharsetLatin || charset == kCharsetBig5 || charset == kCharsetGb2312 ||
              charset == kCharsetHz || charset == kCharsetUtf8;
  uint32_t detected = kept ? charset : charset == kCharsetJis ? kCharsetJis : DetectCharset(copy);
  // Undetected text with eight-bit bytes, no JIS escapes and valid UTF-8 is taken as UTF-8
  // unchanged.
  if (detected == kCharsetUnknown && !HasJisEscape(copy) && HasEightBitBytes(copy) &&
      IsValidUtf8(copy)) {
    source = std::move(copy);
    result = kCharsetUtf8;
  } else if (detected == kCharsetJis || detected == kCharsetUnknown) {
    source = JisToSjisPlain(html);
    result = kCharsetSjis;
  } else {
    source = std::move(copy);
  }
  // The loop stops adding once the text reaches two bytes under the length of the original HTML,
  // even when the source was converted.
  size_t stop = html.size() >= 2 ? html.size() - 2 : 0;
  std::string text;
  bool in_tag = false, in_style = false, in_script = false, in_comment = false;
  bool previous_blank = false;
  text.reserve(std::min(stop, source.size()));
  for (size_t i = 0; i < source.size() && text.size() < stop; ++i) {
    char c = source[i];
    // Inside a tag only '<' and '>' matter, inside a comment '<' and '-' (for "-->"), and inside
    // style or script only '<'. The walk jumps to the next of these; when none is left, the rest
    // of the source is dropped.
    if ((in_tag || in_comment || in_style || in_script) && c != '<' && c != '>' && c != '-') {
      // Inside a tag, a comment, a style or a script only these characters
      // change anything: the rest is passed over at once.
      const char* wanted = in_comment ? "<-" : in_style || in_script ? "<" : "<>";
      size_t next = source.find_first_of(wanted, i);
      if (next == std::string::npos) break;
      i = next;
      c = source[i];
    }
    if (c == '<') {
      if (IsBreakTag(source, i + 1)) text += "\r\n";
      if (At(source, i + 1, "style")) in_style = true;
      if (At(source, i + 1, "/style>")) in_style = false;
      if (At(source, i + 1, "!--")) in_comment = true;
      if (At(source, i + 1, "script")) in_script = true;
      if (At(source, i + 1, "/script")) in_script = false;
      in_tag = true;
      previous_blank = false;
      continue;
    }
    if (in_comment) {
      // Adding 2 leaves i on the '>', which the loop's ++i then passes.
      if (source.compare(i, 3, "-->") == 0) {
        in_comment = false;
        in_tag = false;
        i += 2;
      }
      continue;
    }
    if (in_style || in_script) continue;
    if (c == '>') {
      in_tag = false;
      previous_blank = false;
      continue;
    }
    if (in_tag) continue;
    if (c == '&') {
      const Entity* hit = nullptr;
      // Names carry their semicolon, so "&amp" without one, or any unknown entity, keeps its '&'
      // as text.
      for (const Entity& e : kEntities)
        if (At(source, i + 1, e.name)) hit = &e;
      if (hit != nullptr) {
        text += hit->text;
        i += std::strlen(hit->name);
        previous_blank = false;
        continue;
      }
    }
    if (c == ' ' && previous_blank) continue;
    // Source line ends are dropped with no blank in their place; only break tags make lines.
    if (c == '\r' || c == '\n') {
      previous_blank = false;
      continue;
    }
    text += c;
    previous_blank = c == ' ';
  }
  out = BlankLinePass(std::move(text));
  return result;
}

namespace {

// The citation prefixes a wrapped line repeats, or none when they are not used.
std::vector<std::string> CitationWords(const Account& account) {
  if (account.mobile_enabled == 0 || account.citation_filter == 0) return {};
  return SplitWordList(GetText(account.citation_prefixes), 20);
}

// The first word in the list that begins `line` wins, so list order matters when one prefix starts
// another. The prefix is cut to 255 bytes, and a null line gives 0 with an empty prefix.
int FindPrefixOf(const std::vector<std::string>& words, std::string_view line,
                 std::string& prefix) {
  prefix.clear();
  if (line.data() == nullptr) return 0;
  for (const std::string& word : words) {
    if (line.substr(0, word.size()) == word) {
      prefix.assign(word, 0, word.size() < 255 ? word.size() : 255);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int FindCitationPrefix(const Account& account, std::string_view line, std::string& prefix) {
  return FindPrefixOf(CitationWords(account), line, prefix);
}

uint32_t WrapLines(std::string_view input, size_t room, uint32_t charset, const Account& account,
                   std::string& out) {
  std::string text(input);
  if (charset == kCharsetJis) {
    text = JisToSjisPlain(text);
    charset = kCharsetSjis;
  }
  FoldWidths w = FoldWidthsFor(account);
  size_t longest = 0;
  // Only lines ending in LF are measured, and a length includes the CR before the LF. A last line
  // with no LF is never compared with the limit.
  for (const char *p = text.data(), *end = p + text.size(); p < end;) {
    const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (lf == nullptr) break;
    longest = std::max(longest, static_cast<size_t>(static_cast<const char*>(lf) - p));
    p = static_cast<const char*>(lf) + 1;
  }
  bool japanese = charset == kCharsetJis || charset == kCharsetSjis;
  bool utf8 = charset == kCharsetUtf8;
  size_t limit = static_cast<size_t>(japanese ? w.japanese : w.hard);
  size_t keep = room > 0 ? room - 1 : 0;
  // When no line is over the limit, the text keeps its own line ends and is only cut to room - 1
  // bytes, leaving space for the NUL.
  if (longest <= limit) {
    out = text.substr(0, std::min(text.size(), keep));
    return charset;
  }
  // Read once: every line is checked for them.
  std::vector<std::string> words = CitationWords(account);
  std::string prefix;
  FindPrefixOf(words, text, prefix);
  // Six bytes are held back from room for the final CRLF and the NUL.
  size_t stop = room > 6 ? room - 6 : 0;
  out.clear();
  out.reserve(std::min(stop, text.size() + text.size() / 8) + 8);
  int column = 0;
  for (size_t i = 0; i < text.size() && out.size() < stop; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Japanese text folds at any byte once the column passes the soft width. Other text folds at a
    // blank past the soft width, or at any byte past the hard width. With the default widths, a
    // blank folds when 73 bytes are already on the line, and any byte folds after 88. The byte
    // that caused the fold then starts the new line, after the prefix.
    bool fold = japanese ? column > w.soft : (column > w.hard || (column > w.soft && c == ' '));
    if (fold) {
      if (out.size() + 2 + prefix.size() > stop) break;
      out += "\r\n";
      out += prefix;
      column = 0;
    }
    if (c == '\r' || c == '\n') {
      out += static_cast<char>(c);
      column = 0;
      if (c == '\n') FindPrefixOf(words, std::string_view(text).substr(i + 1), prefix);
      continue;
    }
    // The lead byte sets the length: 0xF0 and up gives four bytes, 0xE0 and up three, otherwise
    // two. Continuation bytes met on their own go through the single-byte run.
    if (utf8 && c >= 0xC0) {
      // A UTF-8 character is never split either.
      size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (i + length > text.size()) length = text.size() - i;
      if (out.size() + length > stop) break;
      out.append(text, i, length);
      i += length - 1;
      column += static_cast<int>(length);
    } else if (!utf8 && IsSjisLeadByte(c) && i + 1 < text.size()) {
      if (out.size() + 2 > stop) break;  // a double-byte character is never split
      out += static_cast<char>(c);
      out += text[++i];
      column += 2;
    } else {
      // A run of single-byte characters up to the next fold, line end or
      // wide character goes at once.
      size_t j = i + 1;
      int col = column + 1;
      size_t room = stop - out.size();
      while (j < text.size() && j - i < room) {
        unsigned char d = static_cast<unsigned char>(text[j]);
        bool folds = japanese ? col > w.soft : (col > w.hard || (col > w.soft && d == ' '));
        bool wide = utf8 ? d >= 0xC0 : IsSjisLeadByte(d) && j + 1 < text.size();
        if (folds || wide || d == '\r' || d == '\n') break;
        ++col;
        ++j;
      }
      out.append(text, i, j - i);
      column = col;
      i = j - 1;
    }
  }
  out += "\r\n";
  return charset;
}

}  // namespace quillet
