#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet {

// Limits of the MIME parser. A message with more parts than this has its
// later parts ignored; multiparts nested deeper are taken as one opaque part.
inline constexpr int kMaxMimeParts = 100;
inline constexpr int kMaxMimeDepth = 10;
// RFC 2046 allows 70; longer boundaries are taken up to this length.
inline constexpr size_t kMaxBoundaryLength = 200;

// A structured header field such as Content-Type or Content-Disposition: its
// value in lower case ("text/plain", "attachment") and its parameters (names
// in lower case; RFC 2231 continuations joined, %-escapes undone; quotes removed).
struct ContentField {
  bool present = false;
  std::string value;
  std::vector<std::pair<std::string, std::string>> parameters;
  // The parameter's value, or null.
  const std::string* Parameter(std::string_view name) const;
  // The charset an RFC 2231 value of the parameter declared ("" when none).
  std::string ParameterCharset(std::string_view name) const;

  std::vector<std::pair<std::string, std::string>> charsets;  // parameter, RFC 2231 charset
};

// Reads "value; name=token; name=\"quoted string\"; name*=utf-8''%E2%82%AC".
ContentField ParseContentField(std::string_view field_value);

// The value of header field `name` (lower case, without the colon) in a header
// block, continuation lines included; the last one when it repeats, a null view
// when absent.
std::string_view FindHeaderField(std::string_view header_block, std::string_view name);

// One part of a message. Views point into the untouched message.
struct MimePart {
  int parent = -1;  // index of the enclosing multipart or message, -1 for the top
  int depth = 0;
  std::string_view header;  // the header block, without the blank line that ends it
  std::string_view body;    // up to the "--" of the next delimiter line
  ContentField type;        // Content-Type (value empty when absent)
  ContentField disposition;
  std::string transfer_encoding;  // lower case, empty when absent
  bool has_transfer_encoding = false;
  bool is_multipart = false;  // its children follow it in the part list
  bool is_message = false;    // message/rfc822: its one child is the enclosed message
  std::string boundary;
};

// The parts of a message in document order. parts[0] is the message itself;
// a multipart's children come after it, before its next sibling.
struct MimeTree {
  std::vector<MimePart> parts;
  bool truncated = false;  // more than kMaxMimeParts parts
};

// Parses a message body whose Content-Type field has the value
// `content_type`. Nothing is written into either.
MimeTree ParseMime(std::string_view content_type, std::string_view body);

}  // namespace quillet
