/*
 * Case-insensitive string tests on views, some of which first drop blanks, line breaks and quotes.
 * A view with null data is treated as absent, so each test returns false or kNotFound for it. The
 * squashed tests copy at most kSquashLimit significant bytes into stack buffers and search the
 * copy. FindSquashed maps a hit back to its offset in the original text.
 */
#include "analysis/string_tests.h"

#include <algorithm>
#include <cstring>

namespace quillet {
namespace {

char Lower(char c) {
  return AsciiLower(c);
}

bool IsSquashed(char c) {
  return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '"';
}

// The significant bytes of `subject` (at most kSquashLimit), with the
// position each came from.
size_t Squash(std::string_view subject, char* out, size_t* origin) {
  size_t n = 0;
  // Bytes past the first kSquashLimit significant ones are never looked at. For example, a"b c
  // gives "abc" with origins 0, 2, 4.
  for (size_t i = 0; i < subject.size() && n < kSquashLimit; ++i) {
    if (IsSquashed(subject[i])) continue;
    origin[n] = i;
    out[n++] = subject[i];
  }
  return n;
}

}  // namespace

bool StartsWith(std::string_view subject, std::string_view pattern) {
  return subject.data() != nullptr && subject.substr(0, pattern.size()) == pattern;
}

bool StartsWithHeaderField(std::string_view text) {
  // Blanks before the first name are taken as a slip of the sender's.
  size_t start = text.find_first_not_of(" \t");
  // A text of only blanks becomes empty and falls through to false.
  text.remove_prefix(start == std::string_view::npos ? text.size() : start);
  if (text.starts_with("From ")) return true;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A colon at index 0 means an empty field name, so the text does not start with a field;
    // "Subject: x" finds its colon at 7 and passes.
    if (c == ':') return i > 0;
    // A space, control byte, DEL or 8-bit byte before the colon ends the test.
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return false;
}

bool StartsWithNoCase(std::string_view subject, std::string_view pattern) {
  if (subject.data() == nullptr || subject.size() < pattern.size()) return false;
  // Only the subject is lowered, so the pattern must already be lower case.
  for (size_t i = 0; i < pattern.size(); ++i)
    if (Lower(subject[i]) != pattern[i]) return false;
  return true;
}

bool StartsWithSquashed(std::string_view subject, std::string_view pattern) {
  if (subject.data() == nullptr || subject.size() < pattern.size()) return false;
  char copy[kSquashLimit];
  size_t origin[kSquashLimit];
  size_t n = Squash(subject, copy, origin);
  return StartsWithNoCase(std::string_view(copy, n), pattern);
}

size_t FindSquashed(std::string_view subject, std::string_view pattern) {
  if (subject.data() == nullptr) return kNotFound;
  char copy[kSquashLimit];
  size_t origin[kSquashLimit];
  size_t n = Squash(subject, copy, origin);
  size_t hit = FindNoCase(std::string_view(copy, n), pattern);
  if (hit == kNotFound) return kNotFound;
  // An empty pattern against a subject that squashes to nothing gives hit 0 with n 0, and so
  // returns 0.
  return hit < n ? origin[hit] : 0;
}

bool EndsWith(std::string_view subject, std::string_view pattern) {
  return subject.data() != nullptr && subject.ends_with(pattern);
}

size_t FindNoCase(std::string_view subject, std::string_view pattern) {
  if (subject.data() == nullptr) return kNotFound;
  if (pattern.empty()) return 0;
  if (subject.size() < pattern.size()) return kNotFound;
  char first = Lower(pattern[0]);
  char upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - ('a' - 'A')) : first;
  const char* data = subject.data();
  // Bounding memchr to start positions keeps every at[i] read inside the subject.
  const char* end = data + (subject.size() - pattern.size()) + 1;  // the last start, plus one
  // The next place where the first letter stands in each case: found with
  // memchr, and searched again only once it lies behind.
  auto next = [end](const char* from, char c) {
    const void* at = std::memchr(from, c, static_cast<size_t>(end - from));
    return at != nullptr ? static_cast<const char*>(at) : end;
  };
  const char* lower_at = next(data, first);
  const char* upper_at = first == upper ? end : next(data, upper);
  while (lower_at < end || upper_at < end) {
    const char* at = std::min(lower_at, upper_at);
    size_t i = 1;
    while (i < pattern.size() && Lower(at[i]) == Lower(pattern[i])) ++i;
    if (i == pattern.size()) return static_cast<size_t>(at - data);
    if (at == lower_at) lower_at = next(at + 1, first);
    // Only the pointer that was just tried moves on, so each candidate is checked once, in order
    // of position.
    if (at == upper_at) upper_at = first == upper ? end : next(at + 1, upper);
  }
  return kNotFound;
}

bool ContainsNoCase(std::string_view subject, std::string_view pattern) {
  // Unlike FindNoCase, an empty pattern counts as not contained.
  return !pattern.empty() && FindNoCase(subject, pattern) != kNotFound;
}

}  // namespace quillet
