#include "analysis/mime_walker.h"

#include <cstdio>

#include "analysis/charset.h"
#include "analysis/filters.h"
#include "analysis/html_text.h"
#include "analysis/string_tests.h"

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

uint32_t CharsetOf(std::string_view content_type) {
  static const struct {
    const char* name;
    uint32_t code;
  } kNames[] = {{"us-ascii", kCharsetAscii},  {"iso-8859", kCharsetLatin},
                {"shift-jis", kCharsetSjis},  {"shift_jis", kCharsetSjis},
                {"iso-2022-jp", kCharsetJis}, {"big5", kCharsetBig5},
                {"gb2312", kCharsetGb2312},   {"hz-gb-2312", kCharsetHz}};
  for (const auto& n : kNames)
    if (Has(content_type, n.name)) return n.code;
  return kCharsetAbsent;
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

// Converts a text body: undo the encoding, HTML to text when asked, fold.
void ConvertBody(MessageRecord& r, const Account& a, bool html, size_t wrap_room, bool wrap) {
  std::string text = UndoTransferEncoding(r.body, r.bodyEncoding);
  r.bodyEncoding = kEncoding7bit;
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
        ConvertBody(r, a, r.bodyType == kBodyHtml, r.body.size() + 1, false);
        std::string folded;
        size_t room = r.body.size() + 1;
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
  for (const char* charset : {"utf-8", "utf-7", "iso-2022-kr", "windows-1252"}) {
    if (Has(r.contentType, charset)) {
      r.resultCode = kResultFilteredContentType;
      return false;
    }
  }
  if ((OverLimit(r, a) && a.size_filter_skip != 0) || Has(r.contentType, "message/partial")) {
    r.resultCode = kResultNotForwarded;
    return false;
  }
  if (!Present(r.contentDisposition)) {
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
  if (!Has(r.contentDisposition, "attachment")) return true;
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

// The content lines written for a rebuilt text part, by its character set.
std::string PartHeaderLines(uint32_t charset) {
  switch (charset) {
    case kCharsetAscii:
      return "Content-Type: text/plain; charset=\"us-ascii\"\r\nContent-Transfer-Encoding: "
             "7bit\r\n\r\n";
    case kCharsetLatin:
      return "Content-Type: text/plain; charset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: "
             "8bit\r\n\r\n";
    case kCharsetBig5:
      return "Content-Type: text/plain; charset=\"big5\"\r\nContent-Transfer-Encoding: "
             "8bit\r\n\r\n";
    case kCharsetGb2312:
      return "Content-Type: text/plain; charset=\"gb2312\"\r\nContent-Transfer-Encoding: "
             "8bit\r\n\r\n";
    case kCharsetHz:
      return "Content-Type: text/plain; charset=\"hz-gb-2312\"\r\nContent-Transfer-Encoding: "
             "8bit\r\n\r\n";
    default:
      return "Content-Type: text/plain; charset=\"iso-2022-jp\"\r\nContent-Transfer-Encoding: "
             "7bit\r\n\r\n";
  }
}

std::string DecodedName(const PartInfo& info) {
  std::string decoded;
  DecodeHeaderText(info.name, decoded, true);
  if (decoded.size() > 4095) decoded.resize(4095);
  return decoded;
}

// A text part decoded, HTML turned into text, and folded. The result goes into
// the rebuilt body, so folding is given all the room it needs.
std::string ConvertPart(const MimePart& part, PartInfo& info, const Account& a) {
  std::string text = UndoTransferEncoding(part.body, info.encoding);
  info.encoding = kEncoding7bit;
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
      std::string converted = ConvertPart(part, info, a);
      out += "--";
      out += boundary;
      out += "\r\n";
      out += PartHeaderLines(info.charset);
      out += converted;
      return;
    }
    if (!info.named) return;  // an unnamed file part leaves no trace
    out += "--";
    out += boundary;
    out += "\r\n";
    std::string name;
    uint32_t code = DecodeHeaderText(info.name, name, true);
    if (name.size() > 4095) name.resize(4095);
    out += code == kCharsetAscii   ? "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
           : code == kCharsetLatin ? "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n"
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
  out += "\r\n\r\n--";
  out += boundary;
  out += "--\r\n";
}

void BuildMobile(MessageRecord& r, const MimeTree& tree, const Account& a, std::string& out) {
  bool emitted = false;
  ForEachLeaf(tree, [&](const MimePart& part) {
    PartInfo info = DescribePart(part);
    if ((info.type == kBodyPlain || info.type == kBodyHtml) &&
        (!emitted || (info.type == kBodyPlain && !info.named))) {
      std::string converted = ConvertPart(part, info, a);
      r.bodyEncoding = kEncoding7bit;
      if (info.charset == kCharsetSjis) {
        out += SjisToJis(converted, converted.size() * 4 + 16);  // never cut short
        r.bodyCharset = kCharsetJis;
      } else {
        out += converted;
        r.bodyCharset = info.charset;
      }
      r.bodyType = kBodyPlain;
      if (HasVisibleText(converted)) emitted = true;
      return;
    }
    if (a.omit_removed_file_info == 0 && info.named) {
      out += "\r\n--REMOVED--\r\n";
      out += DecodedName(info);
      out += "\r\n";
      r.bodyCharset = kCharsetJis;
    }
  });
}

}  // namespace

PartInfo DescribePart(const MimePart& part) {
  PartInfo info;
  const std::string& type = part.type.value;
  if (!part.type.present || type.empty() || type == "text/plain")
    info.type = kBodyPlain;
  else if (type == "text/html")
    info.type = kBodyHtml;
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
    static const struct {
      const char* prefix;
      uint32_t code;
    } kCharsets[] = {{"iso-2022-jp", kCharsetJis}, {"shift-jis", kCharsetSjis},
                     {"shift_jis", kCharsetSjis},  {"iso-8859", kCharsetLatin},
                     {"us-ascii", kCharsetAscii},  {"gb2312", kCharsetGb2312},
                     {"hz-gb-2312", kCharsetHz},   {"big5", kCharsetBig5}};
    std::string lower;
    for (char c : *charset) lower += AsciiLower(c);
    for (const auto& c : kCharsets) {
      if (lower.starts_with(c.prefix)) {
        info.charset = c.code;
        break;
      }
    }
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
  r.resultCode = kResultForwarded;
  if (context.seen_before && context.seen_before(r)) {
    r.resultCode = kResultInHistory;
    return false;
  }
  if (!IsDeliveryFailure(r, a) || !FromIsDestination(r, a) || !ScheduleStop(r, a, context.now) ||
      !ApplyWordFilters(r, a))
    return false;
  if (Has(r.contentType, "boundary=")) {
    r.isMultipart = 1;
    r.bodyType = kBodyOther;
    return ProcessMultipart(r, a);
  }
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
      bool ascii = true;
      for (char c : r.body) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      if (HasJisEscape(r.body) || LooksLikeShiftJis(r.body))
        r.bodyCharset = kCharsetJis;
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
