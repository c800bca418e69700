#pragma once

#include <cstddef>
#include <string_view>

namespace quillet {

inline constexpr size_t kSquashLimit = 254;
inline constexpr size_t kNotFound = std::string_view::npos;

// Mail's case-insensitive names are ASCII: only A-Z are lowered, whatever the
// locale of the program says about other bytes.
inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Byte-string tests over views. Patterns given to the *NoCase and squashed
// tests are written in lower case; only the subject side is lower-cased. An
// absent subject (a null view) never matches.
bool StartsWith(std::string_view subject, std::string_view pattern);
// Whether the text opens with a header field ("Name:"), or with the "From "
// line of a mailbox file; a text that does not has no header at all.
bool StartsWithHeaderField(std::string_view text);
bool StartsWithNoCase(std::string_view subject, std::string_view pattern);
// Blanks, CR, LF, TAB and double quotes are removed from a copy of the subject
// (at most 254 bytes kept) before the comparison.
bool StartsWithSquashed(std::string_view subject, std::string_view pattern);
// The position in `subject` where the squashed match begins, or kNotFound.
size_t FindSquashed(std::string_view subject, std::string_view pattern);
bool EndsWith(std::string_view subject, std::string_view pattern);
// Both sides lower-cased; the position of the first match or kNotFound (0 for
// an empty pattern).
size_t FindNoCase(std::string_view subject, std::string_view pattern);
// As FindNoCase, but false for an empty pattern.
bool ContainsNoCase(std::string_view subject, std::string_view pattern);

}  // namespace quillet
