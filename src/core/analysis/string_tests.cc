#include "analysis/string_tests.h"

#include <cctype>

namespace quillet {
namespace {

char Lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool IsSquashed(char c) {
  return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '"';
}

// The significant bytes of `subject` (at most kSquashLimit), with the
// position each came from.
size_t Squash(std::string_view subject, char* out, size_t* origin) {
  size_t n = 0;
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

bool StartsWithNoCase(std::string_view subject, std::string_view pattern) {
  if (subject.data() == nullptr || subject.size() < pattern.size()) return false;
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
  for (size_t s = 0; s + pattern.size() <= subject.size(); ++s) {
    if (Lower(subject[s]) != first) continue;
    size_t i = 1;
    while (i < pattern.size() && Lower(subject[s + i]) == Lower(pattern[i])) ++i;
    if (i == pattern.size()) return s;
  }
  return kNotFound;
}

bool ContainsNoCase(std::string_view subject, std::string_view pattern) {
  return !pattern.empty() && FindNoCase(subject, pattern) != kNotFound;
}

}  // namespace quillet
