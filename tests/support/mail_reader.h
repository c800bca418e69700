/*
 * Parses a raw CR LF message into unfolded header fields and a body view, then decodes on request:
 * field values by name, RFC 2047 encoded words, and the body through base64 or quoted-printable
 * and a charset conversion to UTF-8. The constructor does all splitting once. Every accessor reads
 * fields_ and raw_body_, and raw_body_ is a view into message_, the object's own copy of the text.
 * Text() chains TransferEncoding, Undo and Charset, then drops every CR.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_encoding.h"

namespace quillet::testing {

// Reads a forwarded message as a mail program does, with code of its own
// (only the charset tables are the system's): header fields unfolded, the
// body's transfer encoding undone and its charset turned into UTF-8.
class MailReader {
 public:
  explicit MailReader(std::string text) : message_(std::move(text)) {
    std::string_view message = message_;
    // A message without a blank line is all header and gets an empty body; substr with npos keeps
    // the whole text as header.
    size_t split = message.find("\r\n\r\n");
    std::string_view header = message.substr(0, split);
    raw_body_ = split == std::string_view::npos ? "" : message.substr(split + 4);
    std::string field;
    size_t at = 0;
    // The <= lets a last line without CR LF still be read; after it, at jumps two past the end and
    // the loop stops.
    while (at <= header.size()) {
      size_t end = header.find("\r\n", at);
      if (end == std::string_view::npos) end = header.size();
      std::string_view line = header.substr(at, end - at);
      // A line starting with a space or tab joins the field before it with its leading blank kept,
      // so "Subject: a" then " b" becomes "Subject: a b".
      if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
        field += line;  // a continuation
      } else {
        if (!field.empty()) fields_.push_back(field);
        field = line;
      }
      at = end + 2;
    }
    if (!field.empty()) fields_.push_back(field);
  }

  // Every value of field `name` (case-blind), unfolded, as written.
  std::vector<std::string> All(std::string_view name) const {
    std::vector<std::string> out;
    for (const std::string& f : fields_) {
      size_t colon = f.find(':');
      if (colon == std::string::npos || !SameName(std::string_view(f).substr(0, colon), name))
        continue;
      // Only leading spaces are stripped; leading tabs and trailing blanks stay in the value.
      std::string value = f.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      out.push_back(value);
    }
    return out;
  }
  // When a field repeats, the last one wins; an absent field gives an empty string.
  std::string Field(std::string_view name) const {
    std::vector<std::string> all = All(name);
    return all.empty() ? std::string() : all.back();
  }
  // A field's value with its encoded words decoded.
  std::string Decoded(std::string_view name) const { return DecodeWords(Field(name)); }

  std::string Charset() const { return Parameter(Field("Content-Type"), "charset"); }
  std::string TransferEncoding() const { return Lower(Field("Content-Transfer-Encoding")); }
  // The body as text: transfer encoding undone, charset made UTF-8, line ends LF.
  std::string Text() const {
    std::string bytes = Undo(std::string(raw_body_), TransferEncoding());
    std::string charset = Charset();
    // Without a charset parameter the bytes are returned unconverted.
    std::string text = charset.empty() ? bytes : ToUtf8(bytes, charset);
    std::string out;
    for (char c : text)
      if (c != '\r') out += c;
    return out;
  }
  std::string_view raw_body() const { return raw_body_; }

  // Scans for =?charset?kind?payload?= words. Text between two encoded words that is only blanks
  // is dropped, so "=?a?q?x?= =?a?q?y?=" joins to "xy", while any other text is kept as written.
  // An unterminated word ends the scan and the rest is copied unchanged.
  static std::string DecodeWords(std::string_view value) {
    std::string out;
    size_t at = 0;
    bool after_word = false;
    while (at < value.size()) {
      size_t begin = value.find("=?", at);
      size_t q1 = begin == std::string_view::npos ? begin : value.find('?', begin + 2);
      size_t q2 = q1 == std::string_view::npos ? q1 : value.find('?', q1 + 1);
      size_t close = q2 == std::string_view::npos ? q2 : value.find("?=", q2 + 1);
      if (close == std::string_view::npos) {
        out += value.substr(at);
        break;
      }
      std::string_view between = value.substr(at, begin - at);
      if (!(after_word && between.find_first_not_of(" \t") == std::string_view::npos))
        out += between;
      std::string charset(value.substr(begin + 2, q1 - begin - 2));
      // The | 0x20 lower-cases the letter, so B and Q both match; any kind other than b is undone
      // as quoted-printable.
      char kind = static_cast<char>(value[q1 + 1] | 0x20);
      std::string payload(value.substr(q2 + 1, close - q2 - 1));
      // In Q words an underscore stands for a space; it is replaced before the =XX escapes are
      // undone.
      if (kind == 'q')
        for (char& c : payload)
          if (c == '_') c = ' ';
      out += ToUtf8(Undo(payload, kind == 'b' ? "base64" : "quoted-printable"), charset);
      after_word = true;
      at = close + 2;
    }
    return out;
  }

 private:
  // Only ASCII letters change; other bytes, UTF-8 included, pass through.
  static std::string Lower(std::string text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return text;
  }
  static bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && Lower(std::string(a)) == Lower(std::string(b));
  }
  // Finds name= in the lower-cased value but reads from the original, so the value keeps its case.
  // A quoted value stops at its closing quote, an unquoted one at ;, space or tab: "text/plain;
  // charset=UTF-8" gives "UTF-8".
  static std::string Parameter(const std::string& value, const std::string& name) {
    std::string lower = Lower(value);
    size_t at = lower.find(name + "=");
    if (at == std::string::npos) return std::string();
    std::string v = value.substr(at + name.size() + 1);
    if (!v.empty() && v[0] == '"') v = v.substr(1, v.find('"', 1) - 1);
    return v.substr(0, v.find_first_of("; \t"));
  }
  // Returns -1 for a non-hex character, so the quoted-printable branch leaves such an = as it is.
  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  }
  // Unknown encodings such as 7bit, 8bit or an empty name return the text unchanged.
  static std::string Undo(const std::string& text, const std::string& encoding) {
    std::string out;
    if (encoding == "base64") {
      static const std::string kAlphabet =
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      // Six bits are collected per character; once 8 or more wait, the top 8 go out. For "TQ==":
      // T=19 and Q=16 make 12 bits, giving 0x4D ('M') with count 4 left over. The = and line ends
      // are skipped as non-alphabet.
      uint32_t bits = 0;
      int count = 0;
      for (char c : text) {
        size_t v = kAlphabet.find(c);
        if (v == std::string::npos) continue;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        if ((count += 6) >= 8) {
          count -= 8;
          out += static_cast<char>((bits >> count) & 0xFF);
        }
      }
      return out;
    }
    if (encoding == "quoted-printable") {
      for (size_t i = 0; i < text.size(); ++i) {
        // An = before CR is a soft line break: i += 2 plus the loop's ++i skips = CR LF, joining
        // the two lines.
        if (text[i] == '=' && i + 1 < text.size() && text[i + 1] == '\r') {
          i += 2;
        } else if (text[i] == '=' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 &&
                   Hex(text[i + 2]) >= 0) {
          out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
          i += 2;
        } else {
          out += text[i];
        }
      }
      return out;
    }
    return text;
  }

  std::string message_;
  std::vector<std::string> fields_;
  std::string_view raw_body_;
};

}  // namespace quillet::testing
