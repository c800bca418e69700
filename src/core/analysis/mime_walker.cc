#include "analysis/mime_walker.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "analysis/charset.h"
#include "analysis/filters.h"
#include "analysis/html_text.h"
#include "analysis/string_tests.h"
#include "platform/text_encoding.h"

namespace quillet {
namespace {

constexpr size_t kPartNameLimit = 255;

bool Has(std::string_view line, std::string_view pattern) {
  return FindNoCase(line, pattern) != kNotFound;
}

// The first `room` - 1 bytes of `text`: what a buffer of `room` bytes holds.
std::string Fit(std::string text, size_t room) {
  if (room == 0) return std::string();
  if (text.size() > room - 1) text.resize(room - 1);
  return text;
}

// Whether a Content-Type line names a text type ("text/html; ...").
bool TypeIsText(std::string_view content_type) {
  size_t colon = content_type.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view value = content_type.substr(colon + 1);
  size_t start = value.find_first_not_of(" \t\r\n");
  return start != std::string_view::npos && StartsWithNoCase(value.substr(start), "text/");
}

uint32_t TypeOf(std::string_view content_type) {
  if (Has(content_type, "text/plain")) return kBodyPlain;
  if (Has(content_type, "text/html")) return kBodyHtml;
  return kBodyOther;
}

uint32_t EncodingOf(std::string_view transfer_encoding) {
  if (Has(transfer_encoding, "base64")) return kEncodingBase64;
  if (Has(transfer_encoding, "quoted-printable")) return kEncodingQuotedPrintable;
  if (Has(transfer_encoding, "7bit")) return kEncoding7bit;
  if (Has(transfer_encoding, "8bit")) return kEncoding8bit;
  return kEncodingAbsent;
}

bool OverLimit(const MessageRecord& r, const Account& a) {
  return a.size_filter != 0 &&
         static_cast<int64_t>(r.fileSize) > static_cast<int64_t>(a.size_limit_kb) * 1024;
}

void SetPlainCodes(MessageRecord& r) {
  r.bodyType = kBodyPlain;
  r.bodyEncoding = kEncoding7bit;
  r.bodyCharset = kCharsetJis;
}

// A replacement of the body never grows beyond the body's own length.
void ReplaceBody(MessageRecord& r, const std::string& text) {
  r.SetBody(Fit(text, r.body.size() + 1));
  SetPlainCodes(r);
}

void ImageRule(MessageRecord& r, const Account& a) {
  size_t length = r.body.size();
  if (a.omit_removed_file_info == 0 && length >= 22)
    ReplaceBody(r, "(IMAGE_REMOVED)\r\n");
  else if (length >= 5)
    ReplaceBody(r, "\r\n");
}

// The value of a quoted parameter such as filename="..." (at most 255 bytes).
std::string QuotedParameter(std::string_view text, std::string_view parameter) {
  size_t at = FindNoCase(text, parameter);
  if (at == kNotFound) return std::string();
  std::string_view value = text.substr(at + parameter.size());
  value = value.substr(0, value.find('"'));
  return std::string(value.substr(0, kPartNameLimit));
}

void ShortRule(MessageRecord& r, size_t length) {
  if (length >= 5) ReplaceBody(r, "\r\n");
}

void FileNameRule(MessageRecord& r, const Account& a) {
  size_t length = r.body.size();
  std::string name = QuotedParameter(r.contentDisposition, "filename=\"");
  if (!name.empty()) {
    if (a.omit_removed_file_info != 0 || length < 25) return ShortRule(r, length);
    std::string decoded;
    DecodeHeaderText(name, decoded, true);
    if (decoded.size() > 511) decoded.resize(511);
    if (length <= decoded.size() + 26)
      ReplaceBody(r, "(FILE_REMOVED)\r\n");
    else
      ReplaceBody(r, "--REMOVED_FILE--\r\n" + decoded + "\r\n");
    return;
  }
  if (a.omit_removed_file_info == 0 && length >= 21) return ReplaceBody(r, "(FILE_REMOVED)\r\n");
  ShortRule(r, length);
}

// Where text in a charset goes: the road the rules lay out for it, through
// UTF-8 (a charset the system knows), or nowhere (a label nobody knows).
enum class Road { kOwn, kUtf8, kUnknown };

Road RoadOf(std::string_view label, bool mobile, const Account& a) {
  if (label.empty()) return Road::kOwn;
  if (HasOwnRoad(label)) {
    uint32_t code = CharsetCodeOfLabel(label);
    // Chinese text is passed on as it is only where 8-bit mail may go.
    if (mobile && a.allow_8bit == 0 && (code == kCharsetBig5 || code == kCharsetGb2312))
      return Road::kUtf8;
    return Road::kOwn;
  }
  return IsKnownCharset(label) ? Road::kUtf8 : Road::kUnknown;
}

// The charset of text that names none, from its bytes.
uint32_t GuessCharset(std::string_view text) {
  if (HasJisEscape(text)) return kCharsetJis;
  if (!HasEightBitBytes(text)) return kCharsetAscii;
  if (IsValidUtf8(text)) return kCharsetUtf8;
  return LooksLikeShiftJis(text) ? kCharsetJis : kCharsetLatin;
}

// Text in `label` taken through UTF-8: for the mobile form into Shift_JIS
// when all of it has a JIS X 0208 form.
uint32_t ThroughUtf8(std::string& text, std::string_view label, bool mobile) {
  text = ToUtf8(text, label);
  if (mobile) return MobileFormOfUtf8(text);
  return HasEightBitBytes(text) ? kCharsetUtf8 : kCharsetAscii;
}

// The charset parameter of a Content-Type line, normalised; empty when none.
std::string CharsetLabelOf(std::string_view content_type) {
  if (!Present(content_type)) return std::string();
  size_t colon = content_type.find(':');
  if (colon == std::string_view::npos) return std::string();
  ContentField field = ParseContentField(content_type.substr(colon + 1));
  const std::string* charset = field.Parameter("charset");
  return charset != nullptr ? NormalizeCharsetLabel(*charset) : std::string();
}

// The code of the charset a Content-Type line names, from the one table.
uint32_t CharsetOf(std::string_view content_type) {
  uint32_t code = CharsetCodeOfLabel(CharsetLabelOf(content_type));
  return code == 0 ? kCharsetAbsent : code;
}

// Converts a text body: undo the encoding, take it through UTF-8 when its
// charset asks for that, HTML to text when asked, fold.
void ConvertBody(MessageRecord& r, const Account& a, bool html, size_t wrap_room, bool wrap) {
  std::string text = UndoTransferEncoding(r.body, r.bodyEncoding);
  r.bodyEncoding = kEncoding7bit;
  bool mobile = a.mobile_enabled != 0;
  if (RoadOf(r.bodyCharsetLabel, mobile, a) == Road::kUtf8) {
    r.bodyCharset = ThroughUtf8(text, r.bodyCharsetLabel, mobile);
    r.bodyCharsetLabel.clear();
  } else if (r.bodyCharset == kCharsetUtf8) {
    // UTF-8 that named no charset.
    if (mobile) r.bodyCharset = MobileFormOfUtf8(text);
  }
  if (html) {
    std::string plain;
    r.bodyCharset = HtmlToText(text, r.bodyCharset, plain);
    text = Fit(std::move(plain), r.capacity);
  }
  r.bodyType = kBodyPlain;
  if (wrap) {
    std::string folded;
    r.bodyCharset = WrapLines(text, wrap_room, r.bodyCharset, a, folded);
    text = Fit(std::move(folded), wrap_room);
  }
  r.SetBody(std::move(text));
}

bool SinglePartComputer(MessageRecord& r, const Account& a) {
  bool over = OverLimit(r, a);
  if (over && a.size_filter_skip != 0) {
    r.resultCode = kResultNotForwarded;
    return false;
  }
  if (over) {
    if (!Present(r.contentDisposition)) {
      if (Has(r.contentType, "image/")) ImageRule(r, a);
    } else if (Has(r.contentDisposition, "attachment")) {
      if (r.bodyType == kBodyHtml && a.forward_html != 0) {
        r.resultCode = kResultForwarded;
        return true;
      }
      r.resultCode = kResultAttachmentsRemoved;
      if (!Present(r.body)) return true;
      if (r.bodyType == kBodyPlain || r.bodyType == kBodyHtml) {
        ConvertBody(r, a, r.bodyType == kBodyHtml, r.body.size(), false);
        std::string folded;
        // The body's own length is the room.
        size_t room = r.body.size();
        r.bodyCharset = WrapLines(r.body, room, r.bodyCharset, a, folded);
        r.SetBody(Fit(std::move(folded), room));
        return true;
      }
      FileNameRule(r, a);
      return true;
    }
  }
  if (a.size_filter != 0 && Has(r.contentType, "text/html") && a.forward_html == 0 &&
      Present(r.body))
    ConvertBody(r, a, true, r.capacity, true);
  r.resultCode = kResultForwarded;
  return true;
}

bool SinglePartMobile(MessageRecord& r, const Account& a) {
  // Text in any charset the system knows is decoded; only one nobody knows
  // holds the message back.
  if (RoadOf(r.bodyCharsetLabel, true, a) == Road::kUnknown &&
      !Has(r.contentDisposition, "attachment")) {
    r.heldCharset = r.bodyCharsetLabel;
    r.resultCode = kResultFilteredContentType;
    return false;
  }
  if ((OverLimit(r, a) && a.size_filter_skip != 0) || Has(r.contentType, "message/partial")) {
    r.resultCode = kResultNotForwarded;
    return false;
  }
  // A body without a disposition, or an inline one, is the body.
  if (!Has(r.contentDisposition, "attachment")) {
    if (Has(r.contentType, "image/")) {
      ImageRule(r, a);
      return true;
    }
    if (Present(r.body)) {
      // Only a decoded body changes its encoding; an 8bit body stays 8bit.
      bool decoded =
          r.bodyEncoding == kEncodingBase64 || r.bodyEncoding == kEncodingQuotedPrintable;
      uint32_t encoding = r.bodyEncoding;
      ConvertBody(r, a, Has(r.contentType, "text/html"), r.capacity, true);
      if (!decoded) r.bodyEncoding = encoding;
    }
    r.resultCode = kResultMobile;
    return true;
  }
  r.resultCode = kResultMobile;
  if (!Present(r.body)) return true;
  if (r.bodyType == kBodyPlain || r.bodyType == kBodyHtml) {
    // A plain-text attachment is not folded.
    ConvertBody(r, a, r.bodyType == kBodyHtml, r.capacity, r.bodyType == kBodyHtml);
    return true;
  }
  FileNameRule(r, a);
  return true;
}

// The content lines written for a rebuilt text part, by its character set
// (and, for ISO-8859, the part it is of).
std::string PartHeaderLines(uint32_t charset, std::string_view label) {
  auto lines = [](std::string_view name, const char* encoding) {
    return "Content-Type: text/plain; charset=\"" + std::string(name) +
           "\"\r\nContent-Transfer-Encoding: " + encoding + "\r\n\r\n";
  };
  switch (charset) {
    case kCharsetAscii:
      return lines("us-ascii", "7bit");
    case kCharsetLatin:
      return lines(CharsetCodeOfLabel(label) == kCharsetLatin ? label : "iso-8859-1", "8bit");
    case kCharsetBig5:
      return lines("big5", "8bit");
    case kCharsetGb2312:
      return lines("gb2312", "8bit");
    case kCharsetHz:
      return lines("hz-gb-2312", "8bit");
    case kCharsetUtf8:
      return lines("utf-8", "8bit");
    default:
      return lines("iso-2022-jp", "7bit");
  }
}

// A part's file name decoded, whatever the charset of its words: Shift_JIS
// (code 2), UTF-8 (8) or the codes of DecodeHeaderText.
uint32_t DecodedName(const PartInfo& info, std::string& decoded) {
  uint32_t code = DecodeHeaderForMobile(info.name, decoded, true);
  if (decoded.size() > 4095)
    decoded.resize(code == kCharsetUtf8 ? Utf8CutPoint(decoded, 4095) : 4095);
  return code;
}

// A text part decoded (through UTF-8 when its charset asks for that), HTML
// turned into text, and folded. The result goes into the rebuilt body, so
// folding is given all the room it needs.
std::string ConvertPart(const MimePart& part, PartInfo& info, const Account& a) {
  bool mobile = a.mobile_enabled != 0;
  std::string text = UndoTransferEncoding(part.body, info.encoding);
  info.encoding = kEncoding7bit;
  if (RoadOf(info.label, mobile, a) == Road::kUtf8) {
    info.charset = ThroughUtf8(text, info.label, mobile);
    info.label.clear();
  } else if (info.label.empty() && GuessCharset(text) == kCharsetUtf8) {
    // UTF-8 that named no charset.
    info.charset = mobile ? MobileFormOfUtf8(text) : kCharsetUtf8;
  }
  if (info.type == kBodyHtml) {
    std::string plain;
    info.charset = HtmlToText(text, info.charset, plain);
    text.swap(plain);
  }
  std::string folded;
  info.charset = WrapLines(text, text.size() * 2 + 4096, info.charset, a, folded);
  return folded;
}

// The parts that carry content, in document order: not the multiparts and
// enclosed messages that only hold other parts.
template <typename F>
void ForEachLeaf(const MimeTree& tree, F&& f) {
  for (size_t i = 1; i < tree.parts.size(); ++i) {
    const MimePart& part = tree.parts[i];
    if (part.is_multipart || part.is_message) continue;
    f(part);
  }
}

// The part's header as passed on: from its first Content- field.
std::string_view PassedHeader(const MimePart& part) {
  size_t at = FindNoCase(part.header, "content-");
  return at == kNotFound ? std::string_view() : part.header.substr(at);
}

void BuildComputer(MessageRecord& r, const MimeTree& tree, const Account& a, std::string& out) {
  const std::string& boundary = tree.parts[0].boundary;
  r.bodyType = Has(r.contentType, "multipart/alternative") ? kBodyAlternative : kBodyOther;
  bool emitted = false;
  int html = 0, plain = 0;
  ForEachLeaf(tree, [&](const MimePart& part) {
    if (!HasVisibleText(part.body)) return;
    PartInfo info = DescribePart(part);
    if ((info.type == kBodyPlain && !info.named) ||
        (info.type == kBodyHtml && a.forward_html != 0)) {
      if (a.convert_all_html_parts == 0) emitted = true;
      out += "--";
      out += boundary;
      out += "\r\n";
      out += PassedHeader(part);
      out += "\r\n\r\n";
      out += part.body;
      (info.type == kBodyHtml ? html : plain) += 1;
      return;
    }
    if (info.type == kBodyHtml && !emitted) {
      if (a.convert_all_html_parts == 0) emitted = true;
      std::string label = info.label;
      std::string converted = ConvertPart(part, info, a);
      // Shift_JIS goes out as the ISO-2022-JP its label says.
      if (info.charset == kCharsetSjis && HasEightBitBytes(converted))
        converted = SjisToJis(converted, converted.size() * 4 + 16);
      out += "--";
      out += boundary;
      out += "\r\n";
      out += PartHeaderLines(info.charset, label);
      out += converted;
      return;
    }
    if (!info.named) return;  // an unnamed file part leaves no trace
    out += "--";
    out += boundary;
    out += "\r\n";
    std::string name;
    uint32_t code = DecodedName(info, name);
    // The name is written in the charset its label says.
    if (code == kCharsetSjis) name = SjisToJis(name, name.size() * 4 + 16);
    out +=
        code == kCharsetAscii   ? "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
        : code == kCharsetLatin ? "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n"
        : code == kCharsetUtf8
            ? "Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: 8bit\r\n"
        : code == kCharsetBig5
            ? "Content-Type: text/plain; charset=\"big5\"\r\nContent-Transfer-Encoding: 8bit\r\n"
        : code == kCharsetGb2312
            ? "Content-Type: text/plain; charset=\"gb2312\"\r\nContent-Transfer-Encoding: 8bit\r\n"
            : "Content-Type: text/plain; charset=\"iso-2022-jp\"\r\n";
    out += "\r\n--REMOVED FILE--\r\n";
    out += name;
    if (!part.body.empty()) {
      char size[48];
      std::snprintf(size, sizeof size, "%zu KB\r\n", part.body.size() / 1024 + 1);
      out += "\r\nSize = ";
      out += size;
    }
  });
  if (html == 1 && plain == 1) r.bodyType = kBodyAlternativeKept;
  // A multipart keeps one part at least, or readers take it for broken.
  if (out.empty())
    out += "--" + boundary + "\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n";
  out += "\r\n\r\n--";
  out += boundary;
  out += "--\r\n";
}

// One piece of the flattened mobile body: converted text or a notice of a
// removed file, with the charset code it is in.
struct Segment {
  std::string text;
  uint32_t code;
  bool notice;
};

// The code of a charset family: text of different families cannot share one
// body without going through UTF-8 (ASCII goes with any of them).
uint32_t Family(uint32_t code) {
  return code == kCharsetJis ? kCharsetSjis : code;
}

void BuildMobile(MessageRecord& r, const MimeTree& tree, const Account& a, std::string& out) {
  bool emitted = false;
  std::vector<Segment> segments;
  ForEachLeaf(tree, [&](const MimePart& part) {
    PartInfo info = DescribePart(part);
    if ((info.type == kBodyPlain || info.type == kBodyHtml) &&
        (!emitted || (info.type == kBodyPlain && !info.named))) {
      std::string converted = ConvertPart(part, info, a);
      r.bodyEncoding = kEncoding7bit;
      r.bodyType = kBodyPlain;
      if (HasVisibleText(converted)) emitted = true;
      segments.push_back({std::move(converted), info.charset, false});
      return;
    }
    if (a.omit_removed_file_info == 0 && info.named) {
      std::string name;
      uint32_t code = DecodedName(info, name);
      segments.push_back({"\r\n--REMOVED--\r\n" + name + "\r\n", code, true});
    }
  });
  // The families the text is written in; ASCII goes with any of them.
  std::vector<uint32_t> families;
  for (const Segment& s : segments) {
    if (!HasEightBitBytes(s.text)) continue;
    uint32_t family = Family(s.code);
    if (std::find(families.begin(), families.end(), family) == families.end())
      families.push_back(family);
  }
  bool japanese = families.empty() || (families.size() == 1 && families[0] == kCharsetSjis);
  bool other_own = families.size() == 1 && !japanese && families[0] != kCharsetUtf8;
  if (japanese || other_own) {
    // One family of the rules' own: as they lay it out, Japanese text as
    // ISO-2022-JP and a notice marking the body so; a notice in ASCII leaves
    // another family's text as it is.
    for (Segment& s : segments) {
      if (s.code == kCharsetSjis) {
        out += SjisToJis(s.text, s.text.size() * 4 + 16);  // never cut short
        r.bodyCharset = kCharsetJis;
      } else {
        out += s.text;
        r.bodyCharset = s.notice && japanese ? kCharsetJis : s.code;
      }
    }
    if (other_own) r.bodyCharset = families[0];
    return;
  }
  // Text of several families, or of a charset outside them: all of it
  // through UTF-8, then Japanese where it can be.
  std::string text;
  for (const Segment& s : segments) text += CodedTextToUtf8(s.text, s.code);
  uint32_t code = MobileFormOfUtf8(text);
  if (code == kCharsetSjis) {
    out += SjisToJis(text, text.size() * 4 + 16);
    r.bodyCharset = kCharsetJis;
  } else {
    out += text;
    r.bodyCharset = code;
  }
}

}  // namespace

PartInfo DescribePart(const MimePart& part) {
  PartInfo info;
  const std::string& type = part.type.value;
  // Text of every kind (text/x-diff, text/rfc822-headers ...) is text, and
  // so is a part whose type cannot be read (plain text by default).
  if (type == "text/html")
    info.type = kBodyHtml;
  else if (!part.type.present || type.find('/') == std::string::npos || type.starts_with("text/"))
    info.type = kBodyPlain;
  else
    info.type = kBodyNotText;
  info.encoding = kEncodingAbsent;
  if (part.has_transfer_encoding) {
    static const struct {
      const char* prefix;
      uint32_t code;
    } kEncodings[] = {{"7bit", kEncoding7bit},
                      {"8bit", kEncoding8bit},
                      {"base64", kEncodingBase64},
                      {"quoted-printable", kEncodingQuotedPrintable}};
    info.encoding = 0;
    for (const auto& e : kEncodings) {
      if (part.transfer_encoding.starts_with(e.prefix)) {
        info.encoding = e.code;
        break;
      }
    }
  }
  info.charset = kCharsetAbsent;
  if (const std::string* charset = part.type.Parameter("charset")) {
    info.label = NormalizeCharsetLabel(*charset);
    uint32_t code = CharsetCodeOfLabel(info.label);
    if (code != 0) info.charset = code;
  }
  if (part.disposition.present || type.starts_with("image/")) {
    const std::string* name = part.disposition.Parameter("filename");
    if (name == nullptr) name = part.type.Parameter("name");
    if (name != nullptr) {
      info.named = true;
      info.name = name->substr(0, kPartNameLimit);
    }
  }
  return info;
}

bool HasVisibleText(std::string_view text) {
  for (char c : text)
    if (c != ' ' && c != '\r' && c != '\n') return true;
  return false;
}

bool AnalyseMessage(MessageRecord& r, const Account& a, const AnalysisContext& context) {
  r.isMultipart = 0;
  r.bodyCharsetLabel.clear();
  r.heldCharset.clear();
  r.resultCode = kResultForwarded;
  if (context.seen_before && context.seen_before(r)) {
    r.resultCode = kResultInHistory;
    return false;
  }
  if (!IsDeliveryFailure(r, a) || !FromIsDestination(r, a) || !ScheduleStop(r, a, context.now) ||
      !ApplyWordFilters(r, a))
    return false;
  // A boundary makes a multipart, unless the type says the body is text.
  if (Has(r.contentType, "boundary=") && !TypeIsText(r.contentType)) {
    r.isMultipart = 1;
    r.bodyType = kBodyOther;
    return ProcessMultipart(r, a);
  }
  r.bodyCharsetLabel = CharsetLabelOf(r.contentType);
  if (Has(r.contentDisposition, "attachment")) {
    r.bodyType = Present(r.contentType) ? TypeOf(r.contentType) : kBodyOther;
    r.bodyEncoding = EncodingOf(r.contentTransferEncoding);
    return ProcessSinglePart(r, a);
  }
  r.bodyType = Present(r.contentType) ? TypeOf(r.contentType) : kBodyOther;
  r.bodyCharset = CharsetOf(r.contentType);
  r.bodyEncoding = EncodingOf(r.contentTransferEncoding);
  if (!Present(r.contentType)) {
    r.bodyType = kBodyPlain;
    if (Present(r.body)) {
      // UTF-8 is told by its bytes too; Latin is what is left.
      bool ascii = !HasEightBitBytes(r.body);
      if (HasJisEscape(r.body) || (!IsValidUtf8(r.body) && LooksLikeShiftJis(r.body)))
        r.bodyCharset = kCharsetJis;
      else if (!ascii && IsValidUtf8(r.body))
        r.bodyCharset = kCharsetUtf8;
      else
        r.bodyCharset = ascii ? kCharsetAscii : kCharsetLatin;
    }
  }
  return ProcessSinglePart(r, a);
}

bool ProcessSinglePart(MessageRecord& r, const Account& a) {
  return a.mobile_enabled != 0 ? SinglePartMobile(r, a) : SinglePartComputer(r, a);
}

bool ProcessMultipart(MessageRecord& r, const Account& a) {
  bool mobile = a.mobile_enabled != 0;
  bool over = OverLimit(r, a);
  if (!mobile &&
      (!over || FindSquashed(r.contentType, "report-type=delivery-status") != kNotFound)) {
    r.resultCode = kResultForwarded;
    return true;
  }
  if (over && a.size_filter_skip != 0) {
    r.resultCode = kResultNotForwarded;
    return false;
  }
  std::string_view value = r.contentType.substr(r.contentType.find(':') + 1);
  MimeTree tree = ParseMime(value, r.body);
  if (!tree.parts[0].is_multipart) {
    r.resultCode = kResultNotForwarded;
    return false;
  }
  std::string out;
  if (mobile)
    BuildMobile(r, tree, a, out);
  else
    BuildComputer(r, tree, a, out);
  if (Present(r.body)) r.SetBody(Fit(std::move(out), r.capacity));
  r.resultCode = mobile ? kResultMobile : kResultAttachmentsRemoved;
  return true;
}

}  // namespace quillet
