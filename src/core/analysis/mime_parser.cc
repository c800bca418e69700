/*
 * Splits a message body into a flat list of MIME parts and reads their Content-Type and
 * Content-Disposition fields. ParseMime builds the top part from the message's Content-Type.
 * Parser::Enter then walks a multipart body line by line at its delimiters, and takes a
 * message/rfc822 body as one child, entering each new child at once. Every child is cut into
 * header and body by SplitPart and classified through FindHeaderField and ParseContentField, which
 * tokenizes with FieldReader and joins RFC 2231 parameter sections. kMaxMimeDepth bounds nesting;
 * kMaxMimeParts bounds the count by setting `truncated`.
 */
#include "analysis/mime_parser.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "analysis/string_tests.h"

namespace quillet {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// CR and LF count as blanks, so a folded field value reads as one line.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Reads a field value: tokens, quoted strings and (comments) outside quotes.
class FieldReader {
 public:
  explicit FieldReader(std::string_view text) : text_(text) {}

  bool done() {
    SkipBlanks();
    return at_ >= text_.size();
  }
  bool Take(char c) {
    SkipBlanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // Up to one of `stops` outside quotes; trailing blanks dropped.
  std::string Until(std::string_view stops) {
    // Comments in parentheses are skipped and each blank, CR or LF becomes a space. For
    // "text/plain (x) ;" the read gives "text/plain" once the trailing spaces go.
    SkipBlanks();
    std::string out;
    while (at_ < text_.size() && stops.find(text_[at_]) == std::string_view::npos) {
      char c = text_[at_];
      if (c == '(') {
        SkipComment();
        continue;
      }
      out += IsBlank(c) ? ' ' : c;
      ++at_;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }
  // A quoted string (the opening quote not yet taken) or a token.
  std::string Value() {
    SkipBlanks();
    if (at_ < text_.size() && text_[at_] == '"') {
      ++at_;
      std::string out;
      // A backslash takes the next byte as it is, line ends inside the quotes are dropped, and a
      // quote that is never closed runs to the end of the text.
      while (at_ < text_.size() && text_[at_] != '"') {
        char c = text_[at_++];
        if (c == '\\' && at_ < text_.size()) c = text_[at_++];
        if (c == '\r' || c == '\n') continue;  // a folded quoted string
        out += c;
      }
      if (at_ < text_.size()) ++at_;  // the closing quote
      // Whatever stands between the closing quote and the next ";" is dropped.
      Until(";");
      return out;
    }
    return Until(";");
  }

 private:
  void SkipBlanks() {
    while (at_ < text_.size()) {
      if (IsBlank(text_[at_])) {
        ++at_;
      } else if (text_[at_] == '(') {
        SkipComment();
      } else {
        break;
      }
    }
  }
  // Called at a '(': the first one raises the level to 1, nested ones go deeper, a backslash
  // passes over the next byte, and the matching ')' ends the comment. An unclosed comment runs to
  // the end.
  void SkipComment() {
    int level = 0;
    while (at_ < text_.size()) {
      char c = text_[at_++];
      if (c == '\\') {
        ++at_;
      } else if (c == '(') {
        ++level;
      } else if (c == ')' && --level == 0) {
        return;
      }
    }
  }

  std::string_view text_;
  size_t at_ = 0;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' and two hex digits become one byte, so "%41" gives 'A'. A '%' without two hex digits is
// copied as it stands.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A line of `text` that begins at `at` and opens a part of the multipart with
// `boundary`: "--" and the boundary, then "--" (closing), blanks or the end of
// the line. 0 when it is none of them, 1 for a delimiter, 2 for the closing one.
int DelimiterAt(std::string_view text, size_t at, std::string_view boundary) {
  // Requires at <= text.size(). With boundary "xyz", "--xyz--" gives 2, "--xyz\r\n" gives 1 and
  // "--xyzw" gives 0, so a longer boundary that starts with this one is not taken.
  if (text.size() - at < boundary.size() + 2 || text[at] != '-' || text[at + 1] != '-') return 0;
  if (text.compare(at + 2, boundary.size(), boundary) != 0) return 0;
  size_t after = at + 2 + boundary.size();
  if (after + 1 < text.size() && text[after] == '-' && text[after + 1] == '-') return 2;
  if (after >= text.size() || IsBlank(text[after])) return 1;
  return 0;
}

// Splits a part into its header block and body at the first empty line.
void SplitPart(std::string_view part, MimePart& out) {
  if (part.starts_with("\r\n")) {
    out.body = part.substr(2);
    out.header = part.substr(0, 0);
    return;
  }
  if (part.starts_with("\n")) {
    out.body = part.substr(1);
    out.header = part.substr(0, 0);
    return;
  }
  if (!StartsWithHeaderField(part)) {
    // Text without a header line before it: a part of body only.
    out.body = part;
    out.header = part.substr(0, 0);
    return;
  }
  // The header ends at the first empty line, in CRLF or LF form, whichever comes first. It
  // excludes the line end of its last field, and the body starts after the empty line.
  size_t blank = part.find("\r\n\r\n");
  size_t skip = 4;
  size_t lf = part.find("\n\n");
  if (lf != std::string_view::npos && (blank == std::string_view::npos || lf < blank)) {
    blank = lf;
    skip = 2;
  }
  if (blank == std::string_view::npos) {
    out.header = part;
    out.body = part.substr(part.size());
    return;
  }
  out.header = part.substr(0, blank);
  out.body = part.substr(blank + skip);
}

// Builds the tree depth first: each part is added and then entered before its next sibling. A
// part's descendants therefore follow it directly in tree_.parts, each recording its parent's
// index.
class Parser {
 public:
  explicit Parser(MimeTree& tree) : tree_(tree) {}

  // Classifies part `index` from its header and goes into it when it holds parts.
  void Enter(size_t index) {
    MimePart& part = tree_.parts[index];
    // Parts at kMaxMimeDepth are kept but not opened.
    if (part.is_multipart && part.depth < kMaxMimeDepth) {
      Multipart(index);
    } else if (part.is_message && part.depth < kMaxMimeDepth) {
      Message(index);
    }
  }

 private:
  bool Add(MimePart part) {
    // Once the tree holds more than kMaxMimeParts parts, every further Add fails and marks the
    // tree truncated.
    if (static_cast<int>(tree_.parts.size()) > kMaxMimeParts) {
      tree_.truncated = true;
      return false;
    }
    tree_.parts.push_back(std::move(part));
    return true;
  }

  MimePart Child(size_t parent, std::string_view text) {
    MimePart child;
    child.parent = static_cast<int>(parent);
    child.depth = tree_.parts[parent].depth + 1;
    SplitPart(text, child);
    Classify(child);
    return child;
  }

  void Multipart(size_t index) {
    // Copied, because adding children can grow tree_.parts and move the part it came from.
    std::string boundary = tree_.parts[index].boundary;
    std::string_view body = tree_.parts[index].body;
    size_t part_start = std::string_view::npos;
    size_t at = 0;
    while (at < body.size()) {
      size_t line_end = body.find('\n', at);
      size_t next = line_end == std::string_view::npos ? body.size() : line_end + 1;
      // Delimiters count only at the start of a line. Each one closes the part begun after the
      // previous delimiter line, so text before the first delimiter is never a part. A part's text
      // keeps the line end before the next delimiter.
      int kind = DelimiterAt(body, at, boundary);
      if (kind != 0) {
        if (part_start != std::string_view::npos && !AddChild(index, body, part_start, at)) return;
        if (kind == 2) return;  // the epilogue is not a part
        part_start = next;
      }
      at = next;
    }
    // A multipart that is never closed ends with the text.
    if (part_start != std::string_view::npos && part_start <= body.size())
      AddChild(index, body, part_start, body.size());
  }

  bool AddChild(size_t parent, std::string_view body, size_t start, size_t end) {
    if (start > end) start = end;
    if (!Add(Child(parent, body.substr(start, end - start)))) return false;
    Enter(tree_.parts.size() - 1);
    // False once the limit was reached anywhere below, so every enclosing Multipart stops too.
    return !tree_.truncated;
  }

  void Message(size_t index) {
    // The whole body becomes a single child, split and classified like any part.
    if (Add(Child(index, tree_.parts[index].body))) Enter(tree_.parts.size() - 1);
  }

  MimeTree& tree_;

 public:
  static void Classify(MimePart& part) {
    std::string_view type = FindHeaderField(part.header, "content-type");
    part.type = ParseContentField(type);
    part.disposition = ParseContentField(FindHeaderField(part.header, "content-disposition"));
    std::string_view encoding = FindHeaderField(part.header, "content-transfer-encoding");
    // An absent field gives a view with no data, which tells it apart from a present but empty
    // one.
    part.has_transfer_encoding = encoding.data() != nullptr;
    if (part.has_transfer_encoding)
      part.transfer_encoding = Lower(FieldReader(encoding).Until(";"));
    SetKind(part);
  }

  static void SetKind(MimePart& part) {
    const std::string* boundary = part.type.Parameter("boundary");
    // A multipart type without a non-empty boundary stays a single part.
    if (part.type.value.starts_with("multipart/") && boundary != nullptr && !boundary->empty()) {
      part.is_multipart = true;
      part.boundary = boundary->substr(0, kMaxBoundaryLength);
    }
    part.is_message = part.type.value == "message/rfc822";
  }
};

}  // namespace

const std::string* ContentField::Parameter(std::string_view name) const {
  for (const auto& [key, value] : parameters)
    if (key == name) return &value;
  return nullptr;
}

std::string ContentField::ParameterCharset(std::string_view name) const {
  for (const auto& [key, value] : charsets)
    if (key == name) return value;
  return std::string();
}

ContentField ParseContentField(std::string_view text) {
  ContentField field;
  // An absent field leaves `present` false and the field empty.
  if (text.data() == nullptr) return field;
  field.present = true;
  FieldReader reader(text);
  field.value = Lower(reader.Until(";"));
  // RFC 2231 sections of one parameter: number -> (value, extended).
  std::map<std::string, std::map<int, std::pair<std::string, bool>>> sections;
  std::vector<std::string> order;
  while (reader.Take(';')) {
    if (reader.done()) break;
    std::string name = Lower(reader.Until("=;"));
    if (!reader.Take('=')) continue;
    std::string value = reader.Value();
    if (name.empty()) continue;
    bool extended = name.back() == '*';
    if (extended) name.pop_back();
    int section = -1;
    size_t star = name.find('*');
    if (star != std::string::npos) {
      section = 0;
      for (char c : name.substr(star + 1)) {
        // A section number must be all digits, and the check before each step keeps it at most
        // 10009. A bad number drops the parameter.
        if (c < '0' || c > '9' || section > 1000) {
          section = -2;
          break;
        }
        section = section * 10 + (c - '0');
      }
      if (section < 0) continue;
      name.resize(star);
    }
    if (section < 0) {
      // A plain parameter; a repeated one keeps its first value.
      if (sections.count(name) == 0 && field.Parameter(name) == nullptr) {
        if (extended) {
          sections[name][0] = {value, true};
          order.push_back(name);
        } else {
          field.parameters.emplace_back(name, value);
        }
      }
      continue;
    }
    if (sections.count(name) == 0) order.push_back(name);
    // emplace keeps the first value of a repeated section number.
    sections[name].emplace(section, std::make_pair(value, extended));
  }
  for (const std::string& name : order) {
    std::string joined, charset;
    bool first = true;
    // std::map visits sections in ascending number. For title*0*=utf-8''a%20b; title*1=" c", the
    // first section gives charset "utf-8" and "a b", the second is appended raw, and title becomes
    // "a b c".
    for (auto& [number, piece] : sections[name]) {
      std::string value = piece.first;
      if (piece.second && first) {
        // charset'language'value
        size_t q1 = value.find('\'');
        size_t q2 = q1 == std::string::npos ? std::string::npos : value.find('\'', q1 + 1);
        if (q2 != std::string::npos) {
          charset = Lower(value.substr(0, q1));
          value = value.substr(q2 + 1);
        }
      }
      joined += piece.second ? PercentDecoded(value) : value;
      first = false;
    }
    // A plain parameter of the same name seen earlier keeps its value.
    if (field.Parameter(name) == nullptr) field.parameters.emplace_back(name, joined);
    if (!charset.empty()) field.charsets.emplace_back(name, charset);
  }
  return field;
}

// Lines that start with a blank or tab join the field above. The name is matched ignoring case,
// blanks may stand before the colon, and trailing CR and LF are cut. The last matching field wins.
std::string_view FindHeaderField(std::string_view header, std::string_view name) {
  std::string_view found;
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find('\n', at);
    size_t next = end == std::string_view::npos ? header.size() : end + 1;
    // Continuation lines belong to the field above them.
    while (next < header.size() && (header[next] == ' ' || header[next] == '\t')) {
      end = header.find('\n', next);
      next = end == std::string_view::npos ? header.size() : end + 1;
    }
    std::string_view field = header.substr(at, next - at);
    if (field.size() > name.size() && StartsWithNoCase(field, name)) {
      size_t colon = name.size();
      while (colon < field.size() && (field[colon] == ' ' || field[colon] == '\t')) ++colon;
      if (colon < field.size() && field[colon] == ':') {
        std::string_view value = field.substr(colon + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
          value.remove_suffix(1);
        found = value;
      }
    }
    at = next;
  }
  return found;
}

MimeTree ParseMime(std::string_view content_type, std::string_view body) {
  MimeTree tree;
  MimePart top;
  top.body = body;
  top.type = ParseContentField(content_type);
  // The message itself counts as a multipart whenever it names a boundary,
  // even where a missing ";" hides the parameter from the tokenizer.
  std::string boundary;
  if (const std::string* parameter = top.type.Parameter("boundary")) {
    boundary = *parameter;
  } else if (size_t at = FindNoCase(content_type, "boundary="); at != kNotFound) {
    FieldReader reader(content_type.substr(at + 9));
    boundary = reader.Value();
  }
  if (!boundary.empty()) {
    top.is_multipart = true;
    top.boundary = boundary.substr(0, kMaxBoundaryLength);
  }
  top.is_message = top.type.value == "message/rfc822";
  tree.parts.push_back(std::move(top));
  Parser(tree).Enter(0);
  return tree;
}

}  // namespace quillet
