#include "compose/compose_forward.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "analysis/charset.h"
#include "analysis/string_tests.h"
#include "compose/address.h"
#include "platform/text_encoding.h"
#include "platform/version.h"
#include "transport/digests.h"

namespace quillet {
namespace {

// The text of a header line behind its first `skip` characters; empty for a
// line too short to have one.
std::string ValueAt(std::string_view line, size_t skip) {
  size_t n = line.size();
  while (n > skip && (line[n - 1] == '\r' || line[n - 1] == '\n')) --n;
  return n > skip ? std::string(line.substr(skip, n - skip)) : std::string();
}

// The value of a header line after its name and colon, less the one blank
// that usually follows: a value written right after the colon keeps its
// first character.
std::string FieldValue(std::string_view line, size_t name_length) {
  size_t skip = name_length + (line.size() > name_length && line[name_length] == ' ' ? 1 : 0);
  return ValueAt(line, skip);
}

// A received header line as it is written again: the last line of a message
// without a blank line still holds its line end, which would end the block early.
std::string Line(std::string_view line) {
  std::string text(line);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text + "\r\n";
}

bool IsDoubleByteCharset(uint32_t c) {
  return c == 1 || c == 5 || c == 6 || c == 7;
}

// Enough room for any Shift_JIS text of `length` bytes once converted to JIS.
size_t JisRoom(size_t length) {
  return length * 4 + 16;
}

// Cut at about `limit` bytes: the character holding byte limit - 1 is kept
// whole, so a double-byte character is never split.
void CutWithoutSplitting(std::string& text, size_t limit) {
  if (text.size() <= limit || limit == 0) return;
  size_t p = 0;
  while (p < text.size()) {
    size_t len = IsSjisLeadByte(static_cast<unsigned char>(text[p])) && p + 1 < text.size() ? 2 : 1;
    if (p + len > limit - 1) {
      text.resize(p + len);
      return;
    }
    p += len;
  }
}

void RemoveCitations(std::string& work, const Account& a) {
  std::vector<std::string> prefixes = SplitWordList(GetText(a.citation_prefixes), 20);
  std::string out;
  out.reserve(work.size() + 2);
  bool previous_cited = false;
  std::string_view text(work);
  for (size_t start = 0, i = 0; start < text.size(); ++i) {
    size_t lf = text.find('\n', start);
    size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    std::string_view line = text.substr(start, end - start);
    start = end;
    bool cited = false;
    if (i > 0)
      for (const std::string& p : prefixes) cited = cited || line.starts_with(p);
    bool remove = cited && (a.citation_keep_first == 0 || previous_cited);
    previous_cited = cited;
    if (!remove) out += line;
  }
  if (!out.ends_with("\n")) out += "\r\n";
  work.swap(out);
}

// Lines that end at CR LF (or are cut at 4091 bytes), as the cut rules see them.
std::vector<std::string> CutLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t cr = text.find('\r', start);
    size_t end = cr == std::string::npos ? text.size() : cr + 1;
    if (end < text.size() && text[end] == '\n') ++end;
    if (end - start > 4091) end = start + 4091;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Drops each line for which `marks` holds, and the `n` lines after it.
void DropMarkedLines(std::string& work, int n, const std::function<bool(const std::string&)>& marks,
                     const char* replacement) {
  std::string out;
  int skip = 0;
  for (const std::string& line : CutLines(work)) {
    if (skip > 0) {
      --skip;
      continue;
    }
    if (marks(line)) {
      out += replacement;
      skip = n;
      continue;
    }
    out += line;
  }
  work = out;
}

// Cuts the text at the start of the line that holds `at`.
void CutAtLineOf(std::string& work, size_t at, const char* marker) {
  size_t lf = work.rfind('\n', at);
  work.resize(lf == std::string::npos ? at : lf + 1);
  work += marker;
}

void RemoveCharacters(std::string& work, uint32_t charset, const Account& a) {
  bool spaces = a.remove_spaces != 0 && charset != kCharsetSjis;
  bool wide = a.remove_wide_spaces != 0 && charset == kCharsetJis;
  bool tabs = a.remove_tabs != 0;
  bool repeats = a.remove_repeated_chars != 0;
  bool double_byte = IsDoubleByteCharset(charset);
  bool utf8 = charset == kCharsetUtf8;
  if (utf8) wide = a.remove_wide_spaces != 0;
  if (!spaces && !wide && !tabs && !repeats) return;
  std::string_view wide_space = utf8 ? "\xE3\x80\x80" : "\x81\x40";
  // Written in place of the text: nothing is ever added, so the kept bytes
  // never overtake the ones still to be read.
  char* const base = work.data();
  char* w = base;
  // The last character kept or dropped as a repeat, and how often it came in a row.
  char previous[4];
  size_t previous_length = 0;
  int run = 0;
  const char* data = base;
  size_t n = work.size();
  for (size_t i = 0; i < n;) {
    size_t len = 1;
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c < 0x80) {
      // ASCII is one byte in every charset here: the short way.
      bool next_blank = i + 1 < n && data[i + 1] == ' ';
      ++i;
      if (spaces && c == ' ' && (w == base || w[-1] == '\n' || next_blank)) continue;
      if (tabs && c == '\t') continue;
      if (repeats) {
        run = previous_length == 1 && previous[0] == static_cast<char>(c) ? run + 1 : 1;
        previous[0] = static_cast<char>(c);
        previous_length = 1;
        if (run > 5) continue;
      }
      *w++ = static_cast<char>(c);
      continue;
    }
    if (double_byte && IsSjisLeadByte(c) && i + 1 < n)
      len = 2;
    else if (utf8 && c >= 0xC0)
      len = std::min<size_t>(c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2, n - i);
    const char* unit = data + i;
    bool next_blank = i + len < n && data[i + len] == ' ';
    i += len;
    if (len == 1) {
      if (spaces && c == ' ' && (w == base || w[-1] == '\n' || next_blank)) continue;
      if (tabs && c == '\t') continue;
    }
    if (wide && len == wide_space.size() && std::memcmp(unit, wide_space.data(), len) == 0)
      continue;
    if (repeats) {
      bool same = len == previous_length && std::memcmp(unit, previous, len) == 0;
      run = same ? run + 1 : 1;
      std::memcpy(previous, unit, len);
      previous_length = len;
      if (run > 5) continue;
    }
    if (len == 1) {
      *w++ = static_cast<char>(c);
    } else {
      std::memmove(w, unit, len);
      w += len;
    }
  }
  work.resize(static_cast<size_t>(w - base));
}

void RemoveBlankLines(std::string& work, uint32_t charset) {
  if (work.find("\r\n") == std::string::npos) work += "\r\n";
  std::string out;
  out.reserve(work.size());
  std::string_view text(work);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 2;
    if (charset != kCharsetJis)
      line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    if (line.empty()) continue;
    out += line;
    if (end != std::string_view::npos) out += "\r\n";
  }
  work.swap(out);
}

std::string ContentTypeLines(MessageRecord& r) {
  std::string out;
  if (r.bodyType == kBodyOther) {
    if (Present(r.contentType)) out += Line(r.contentType);
    if (Present(r.contentDisposition)) out += Line(r.contentDisposition);
  } else if (r.bodyType == kBodyAlternativeKept || r.bodyType == kBodyAlternative) {
    size_t at = FindNoCase(r.contentType, "boundary=");
    if (at == kNotFound) {
      if (Present(r.contentType)) out += Line(r.contentType);
    } else {
      std::string value(r.contentType.substr(at, 255));
      size_t quote = value.find('"');
      if (quote != std::string::npos) {
        size_t close = value.find('"', quote + 1);
        if (close != std::string::npos) value.resize(close + 1);
      }
      out += std::string("Content-Type: multipart/") +
             (r.bodyType == kBodyAlternativeKept ? "alternative" : "mixed") + "; " + value + "\r\n";
    }
  } else {
    out += r.bodyType == 2 ? "Content-Type: text/html; " : "Content-Type: text/plain; ";
    static const char* const kCharsets[] = {
        "\r\n",
        "charset=\"iso-2022-jp\"\r\n",
        "charset=\"shift-jis\"\r\n",
        "charset=\"iso-8859-1\"\r\n",
        "charset=\"us-ascii\"\r\n",
        "charset=\"big5\"\r\n",
        "charset=\"gb2312\"\r\n",
        "charset=\"hz-gb-2312\"\r\n",
        "charset=\"utf-8\"\r\n",
    };
    // The bytes go out with the label they came with: a body the analysis
    // left as it was, or Latin text of another ISO-8859 part than the first.
    // Japanese keeps the rules' own spelling.
    const std::string& label = r.bodyCharsetLabel;
    bool japanese = r.bodyCharset == kCharsetJis || r.bodyCharset == kCharsetSjis;
    bool unchanged = Present(r.body) && r.rewritten.empty();
    if (!label.empty() && !japanese &&
        ((unchanged && r.bodyCharset != kCharsetUtf8) ||
         (r.bodyCharset == kCharsetLatin && label.starts_with("iso-8859-"))))
      out += "charset=\"" + label + "\"\r\n";
    else
      out += r.bodyCharset >= 1 && r.bodyCharset <= 8 ? kCharsets[r.bodyCharset] : kCharsets[0];
  }
  if (r.bodyType == kBodyOther) {
    if (Present(r.contentTransferEncoding)) out += Line(r.contentTransferEncoding);
  } else {
    switch (r.bodyEncoding) {
      case kEncodingBase64:
        out += "Content-Transfer-Encoding: base64\r\n";
        break;
      case kEncodingQuotedPrintable:
        out += "Content-Transfer-Encoding: quoted-printable\r\n";
        break;
      case kEncoding8bit:
        out += "Content-Transfer-Encoding: 8bit\r\n";
        break;
      default:
        out += "Content-Transfer-Encoding: 7bit\r\n";
    }
  }
  return out;
}

std::string AddressLine(std::string_view line, const Account& a, const char* label) {
  if (a.add_own_domain == 0) return Line(line);
  std::string domain = ValueAt(a.mail_address, 0);
  size_t at = domain.find('@');
  domain = at == std::string::npos ? std::string() : domain.substr(at + 1);
  std::string rewritten = RewriteAddressHeader(line, line.size() * 2, domain, label);
  BreakEmptyLines(rewritten);
  return rewritten + "\r\n";
}

bool ShortensPiece(const Account& a, int piece) {
  return piece > 0 || a.shorten_first_piece_subject != 0;
}

std::string SubjectLine(const MessageRecord& r, const Account& a, int piece) {
  std::string prefix = PiecePrefix(a, piece);
  if (!Present(r.subject)) return "Subject: " + prefix + "(no subject)\r\n";
  std::string value = FieldValue(r.subject, 8);
  if (a.mobile_enabled == 0 || a.shorten_subject == 0) return "Subject: " + prefix + value + "\r\n";
  if (value.size() > 1022 - 9) value.resize(1023 - 9);
  std::string decoded;
  uint32_t code = DecodeHeaderForMobile(prefix + value, decoded, true);
  CompactReplyPrefixes(decoded);
  size_t limit = static_cast<size_t>(a.subject_max_bytes > 0 ? a.subject_max_bytes : 16);
  if (code == kCharsetUtf8) {
    // Text that has no ISO-2022-JP form goes as UTF-8, never cut inside a character.
    if (ShortensPiece(a, piece)) decoded.resize(Utf8CutPoint(decoded, limit));
    return "Subject: =?UTF-8?B?" + Base64EncodeBytes(decoded.data(), decoded.size()) + "?=\r\n";
  }
  if (ShortensPiece(a, piece)) {
    if (code != kCharsetSjis) {
      if (decoded.size() > limit) decoded.resize(limit + 1);
      TransliterateLatin(decoded);
      DropNuls(decoded);
      return "Subject: " + decoded + "\r\n";
    }
    CutWithoutSplitting(decoded, limit);
    return "Subject: " + EncodeHeaderJis(decoded, kCharsetSjis) + "\r\n";
  }
  std::string encoded = EncodeHeaderJis(decoded, code);
  if (a.allow_8bit == 0 && code != 5 && code != 6 && code != 7) TransliterateLatin(encoded);
  DropNuls(encoded);
  return "Subject: " + encoded + "\r\n";
}

// An info line converted for the body of a mobile piece: into UTF-8 when
// the body is.
std::string InfoText(std::string text, uint32_t code, const Account& a, uint32_t body) {
  if (body == kCharsetUtf8) return code == kCharsetUtf8 ? text : CodedTextToUtf8(text, code);
  if (code == kCharsetSjis) return SjisToJis(text, 4092);
  if (a.allow_8bit == 0 && code != 5 && code != 6 && code != 7) TransliterateLatin(text);
  DropNuls(text);
  return text;
}

}  // namespace

void CompactReplyPrefixes(std::string& subject) {
  static const struct {
    const char* prefix;
    char marker;
  } kPrefixes[] = {{"re: ", '<'}, {"re:", '<'},   {"fw: ", '>'},
                   {"fw:", '>'},  {"fwd: ", '>'}, {"fwd:", '>'}};
  std::string markers;
  bool found = true;
  while (found) {
    found = false;
    for (const auto& p : kPrefixes) {
      if (StartsWithNoCase(subject, p.prefix)) {
        if (markers.size() < kMaxReplyMarkers) markers += p.marker;
        subject.erase(0, std::strlen(p.prefix));
        found = true;
        break;
      }
    }
  }
  subject = markers + subject;
}

std::string PiecePrefix(const Account& a, int piece) {
  if (a.mobile_enabled == 0 || a.divide_enabled == 0) return std::string();
  char buf[32];
  if (a.number_in_subject != 0) {
    const char* format = a.divide_max_pieces < 10     ? "%02d%1d)"
                         : a.divide_max_pieces >= 100 ? "%02d%03d)"
                                                      : "%02d%02d)";
    std::snprintf(buf, sizeof buf, format, a.mail_number, piece + 1);
  } else {
    std::snprintf(buf, sizeof buf, "%d)", piece + 1);
  }
  return buf;
}

std::string PrepareMobileBody(MessageRecord& r, Account& a) {
  std::string body(r.body);
  DropNuls(body);
  if (r.bodyCharset == kCharsetLatin || r.bodyCharset == kCharsetAscii) {
    if (a.allow_8bit == 0) {
      TransliterateLatin(body);
      r.bodyCharset = kCharsetAscii;
      r.bodyEncoding = kEncoding7bit;
    } else {
      r.bodyEncoding = r.bodyCharset == kCharsetLatin ? kEncoding8bit : kEncoding7bit;
    }
  }
  std::string work;
  if (r.bodyCharset == kCharsetJis) {
    work = JisToSjisPlain(body) + "\r\n";
    r.bodyEncoding = kEncoding7bit;
  } else {
    work = body + "\r\n";
    if (r.bodyCharset == kCharsetSjis) {
      // Shift_JIS is sent as ISO-2022-JP; the work text stays Shift_JIS until written.
      r.bodyCharset = kCharsetJis;
      r.bodyEncoding = kEncoding7bit;
    } else if (HasEightBitBytes(work)) {
      // UTF-8, and any other 8-bit text: 8bit where the account allows it,
      // else base64; never declared 7bit.
      r.bodyEncoding = a.allow_8bit != 0 ? kEncoding8bit : kEncodingBase64;
    }
  }
  if (a.citation_filter != 0) RemoveCitations(work, a);
  if (a.cut_after_original != 0) {
    int n = a.cut_after_original_lines;
    if (n <= 0) {
      size_t hit = FindNoCase(work, "original message");
      if (hit != kNotFound) CutAtLineOf(work, hit, "-ORG_MSG_RMVD-\r\n");
    } else {
      DropMarkedLines(
          work, n,
          [](const std::string& line) { return FindNoCase(line, "original message") != kNotFound; },
          "-ORG_MSG-\r\n");
    }
  }
  if (a.cut_after_keyword != 0) {
    std::vector<std::string> words = SplitWordList(GetText(a.cut_keyword), 32);
    int n = a.cut_keyword_lines;
    if (n > 0) {
      DropMarkedLines(
          work, n,
          [&](const std::string& line) {
            for (const std::string& w : words)
              if (line.find(w) != std::string::npos) return true;
            return false;
          },
          "");
    } else {
      for (const std::string& w : words) {
        size_t at = work.find(w);
        if (at == std::string::npos) continue;
        CutAtLineOf(work, at, "");
        break;
      }
    }
  }
  RemoveCharacters(work, r.bodyCharset, a);
  if (a.remove_blank_lines != 0) RemoveBlankLines(work, r.bodyCharset);
  if (a.mobile_enabled != 0 && a.divide_enabled != 0 && a.number_in_subject != 0)
    a.mail_number = static_cast<int16_t>(((a.mail_number < 0 ? 0 : a.mail_number) + 1) % 100);
  return work;
}

std::string SubjectInfo(const MessageRecord& r, const Account& a, int piece, size_t& text_length) {
  std::string text = "(no subject)";
  uint32_t code = kCharsetAscii;
  if (Present(r.subject)) {
    std::string value = FieldValue(r.subject, 8);
    RemoveLineBreaks(value);
    text.clear();
    code = DecodeHeaderForMobile(value, text, true);
    if (a.shorten_subject != 0) CompactReplyPrefixes(text);
  }
  text = a.divide_enabled == 0 ? "St:" + text : PiecePrefix(a, piece) + text;
  if (a.shorten_subject != 0 && ShortensPiece(a, piece)) {
    size_t limit = static_cast<size_t>(a.subject_max_bytes > 0 ? a.subject_max_bytes : 16);
    if (code == kCharsetUtf8)
      text.resize(Utf8CutPoint(text, limit));
    else
      CutWithoutSplitting(text, limit);
  }
  text = InfoText(text, code, a, r.bodyCharset);
  text_length = text.size();
  return text + "\r\n";
}

std::string SenderInfo(const MessageRecord& r, const Account& a, int piece, size_t& text_length) {
  text_length = 0;
  if (a.shorten_subject != 0 && piece > 0) return std::string();
  if (!Present(r.from) || r.from.size() < 5) return std::string();
  bool short_form = a.mobile_enabled != 0 && a.shorten_subject != 0;
  std::string label = short_form ? "Fm:" : "From:";
  std::string text;
  uint32_t code = DecodeHeaderForMobile(label + FieldValue(r.from, 5), text, false);
  if (short_form) {
    size_t lt = text.find('<');
    if (lt != std::string::npos) {
      std::string name = text.substr(label.size(), lt - label.size());
      std::erase(name, '"');
      RemoveLeadingBlanks(name);
      if (name.empty()) {
        // No display name: the address itself is what identifies the sender.
        size_t gt = text.find('>', lt);
        text =
            label + text.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1);
      } else {
        text.resize(lt);
        std::erase(text, '"');
      }
    } else if (size_t paren = text.find('('); paren != std::string::npos) {
      text = text.substr(paren);
    }
  }
  RemoveLineBreaks(text);
  text = InfoText(text, code, a, r.bodyCharset);
  text_length = text.size();
  return text + "\r\n";
}

std::string HeaderBlock(MessageRecord& r, const Account& a, int piece) {
  std::string h;
  if (Present(r.date) && a.omit_date == 0) {
    if (a.add_resent_headers != 0) h += "Resent-Date:" + ValueAt(r.date, 5) + "\r\n";
    h += Line(r.date);
  }
  if (Present(r.to)) {
    if (a.destination_in_to != 0) {
      std::vector<std::string> first = SplitAtBlanks(GetText(a.forward_to), 1);
      h += "To: " + (first.empty() ? std::string() : first[0]) + "\r\n";
    } else {
      h += AddressLine(r.to, a, "To:");
    }
  }
  if (a.omit_from_reply_to == 0) {
    if (a.from_is_own_address != 0) {
      h += "From: <" + ValueAt(a.mail_address, 0) + ">\r\n";
      if (Present(r.replyTo))
        h += Line(r.replyTo);
      else if (Present(r.from))
        h += "Reply-To:" + ValueAt(r.from, 5) + "\r\n";
    } else {
      if (Present(r.from)) h += AddressLine(r.from, a, "From:");
      if (Present(r.replyTo)) h += Line(r.replyTo);
    }
  }
  if (a.mobile_enabled == 0 || a.minimum_headers == 0) {
    if (Present(r.cc)) h += AddressLine(r.cc, a, "Cc:");
    for (std::string_view line :
         {r.xMsmailPriority, r.priority, r.xPriority, r.mimeVersion, r.inReplyTo, r.references})
      if (Present(line)) h += Line(line);
  }
  if (Present(r.messageId) && a.omit_message_id == 0) h += Line(r.messageId);
  if (a.add_resent_headers != 0) {
    h += "Resent-From: " + ValueAt(a.mail_address, 0) + "\r\n";
    std::string joined;
    for (const std::string& address : SplitAtBlanks(GetText(a.forward_to), kMaxAddressEntries))
      joined += (joined.empty() ? "" : ", ") + address;
    h += "Resent-To: " + joined + "\r\n";
  }
  h += SubjectLine(r, a, piece);
  if (a.mobile_enabled != 0) r.bodyType = 1;
  h += ContentTypeLines(r);
  h += "X-Mailer: " + std::string(kProductBanner) + " \r\n";
  h += "\r\n";
  return h;
}

namespace {

// The first `limit` bytes of a line at most, never half a character of the
// work text's charset (Shift_JIS, or UTF-8).
size_t LineCut(std::string_view line, size_t limit, uint32_t charset) {
  if (line.size() <= limit) return line.size();
  if (charset == kCharsetUtf8) return Utf8CutPoint(line, limit);
  if (charset != kCharsetJis) return limit;
  size_t p = 0;
  while (p < limit) {
    size_t len = IsSjisLeadByte(static_cast<unsigned char>(line[p])) && p + 1 < line.size() ? 2 : 1;
    if (p + len > limit) break;
    p += len;
  }
  return p;
}

// Bytes in base64, 76 characters to a line.
std::string Base64Lines(std::string_view bytes) {
  std::string out;
  for (size_t at = 0; at < bytes.size(); at += 57) {
    std::string_view chunk = bytes.substr(at, 57);
    out += Base64EncodeBytes(chunk.data(), chunk.size());
    out += "\r\n";
  }
  return out;
}

// Whether a header text needs UTF-8 in the body: it has characters neither
// Shift_JIS nor the body's own charset can carry.
bool InfoNeedsUtf8(const MessageRecord& r, const Account& a) {
  auto needs = [](std::string_view value, bool drop_blanks) {
    std::string text;
    return DecodeHeaderForMobile(value, text, drop_blanks) == kCharsetUtf8;
  };
  bool subject =
      a.add_subject_to_body != 0 && Present(r.subject) && needs(FieldValue(r.subject, 8), true);
  bool sender = a.add_sender_to_body != 0 && Present(r.from) && needs(FieldValue(r.from, 5), false);
  return subject || sender;
}

}  // namespace

std::vector<std::string> ComposeForward(MessageRecord& r, Account& a) {
  std::vector<std::string> pieces;
  r.pieceCount = 0;
  bool mobile = a.mobile_enabled != 0;
  std::string work = mobile ? PrepareMobileBody(r, a) : std::string();
  if (mobile && r.bodyCharset != kCharsetUtf8 && InfoNeedsUtf8(r, a)) {
    // A subject or sender only UTF-8 can carry: the whole body goes as UTF-8.
    work = CodedTextToUtf8(work, r.bodyCharset == kCharsetJis ? kCharsetSjis : r.bodyCharset);
    r.bodyCharset = kCharsetUtf8;
    r.bodyEncoding = a.allow_8bit != 0 ? kEncoding8bit : kEncodingBase64;
  }
  bool jis = r.bodyCharset == kCharsetJis;
  bool base64 = mobile && r.bodyEncoding == kEncodingBase64;
  int max_pieces = a.divide_max_pieces < 1 ? 1 : a.divide_max_pieces;
  size_t piece_bytes = static_cast<size_t>(a.divide_bytes < 1 ? 1 : a.divide_bytes);
  // The size a piece's body takes on the wire.
  auto sent_size = [base64](size_t size) { return base64 ? (size + 2) / 3 * 4 : size; };
  size_t pos = 0;
  for (int piece = 0;; ++piece) {
    std::string text = HeaderBlock(r, a, piece);
    size_t size = 0;
    if (!mobile) {
      if (a.from_is_own_address != 0) {
        std::string sender = SenderInfo(r, a, piece, size);
        if (!sender.empty()) text += sender + "-----\r\n";
      }
      // Appended without a copy between: a large message is not held twice more.
      // Every byte received goes on, NUL bytes included.
      std::string_view body = r.body;
      text.reserve(text.size() + body.size() + 2);
      text.append(body);
      text += "\r\n";
    } else {
      size_t subject_length = 0, sender_length = 0;
      std::string body;
      if (a.add_subject_to_body != 0) body += SubjectInfo(r, a, piece, subject_length);
      if (a.add_sender_to_body != 0) body += SenderInfo(r, a, piece, sender_length);
      if (a.add_subject_to_body != 0 || a.add_sender_to_body != 0) body += "\r\n";
      size = subject_length + sender_length;
      if (a.divide_enabled == 0) {
        if (jis) {
          // Escape sequences can make JIS several times longer than Shift_JIS:
          // the limit leaves room for all of it, so nothing is cut off.
          if (work.size() >= 2) body += SjisToJis(work, JisRoom(work.size()));
        } else {
          body += work;
        }
        body += "\r\n";
      } else {
        while (pos < work.size()) {
          size_t lf = work.find('\n', pos);
          size_t end = lf == std::string::npos ? work.size() : lf + 1;
          // A line longer than a piece can hold is cut between two characters.
          end = pos + LineCut(std::string_view(work).substr(pos, end - pos), kPieceLineLimit,
                              r.bodyCharset);
          std::string line = work.substr(pos, end - pos);
          if (jis) line = SjisToJis(line, JisRoom(line.size()));
          size += line.size();
          if (sent_size(size) > piece_bytes) break;  // this line starts the next piece
          body += line;
          pos = end;
        }
      }
      text += base64 ? Base64Lines(body) : body;
    }
    pieces.push_back(std::move(text));
    ++r.pieceCount;
    if (!mobile || a.divide_enabled == 0 || pos >= work.size() || r.pieceCount >= max_pieces)
      return pieces;
  }
}

}  // namespace quillet
