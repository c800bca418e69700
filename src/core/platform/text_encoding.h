#pragma once

#include <string>
#include <string_view>

namespace quillet {

// Converts internal Shift_JIS (code page 932) text to UTF-8 for the console.
// Bytes that do not convert are shown as U+FFFD; ASCII passes unchanged.
std::string SjisToUtf8(std::string_view sjis);

// Converts UTF-8 typed by the user to the internal Shift_JIS form; characters
// without a Shift_JIS form become "?".
std::string Utf8ToSjis(std::string_view utf8);
// The same, but only when every character has a Shift_JIS form: false (and
// `sjis` undefined) otherwise.
bool Utf8ToSjisExactly(std::string_view utf8, std::string& sjis);

// Lead byte of a double-byte Shift_JIS character.
inline bool IsSjisLeadByte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// A charset label as mail writes it ("UTF-8", "\"iso-8859-1\"", "cp1252")
// made plain: blanks and quotes around it removed, lower case.
std::string NormalizeCharsetLabel(std::string_view label);
// Whether the system's converter knows the label (every IANA name it
// supports, and its aliases).
bool IsKnownCharset(std::string_view label);
// Text in the charset `label` as UTF-8; a byte sequence that is not valid
// in that charset becomes U+FFFD. Empty when the label is not known.
std::string ToUtf8(std::string_view text, std::string_view label);

// Whether `text` is well-formed UTF-8 (ASCII included).
bool IsValidUtf8(std::string_view text);
// UTF-8 text fit for one line of a terminal or a log: line ends and tabs
// become blanks; control characters (C0, DEL, C1) and bytes that are not
// UTF-8 become U+FFFD, so that mail or a server's answer cannot steer the
// terminal that shows it.
std::string TerminalSafe(std::string_view utf8);
// Whether `text` holds a byte from 0x80 up.
bool HasEightBitBytes(std::string_view text);
// The largest length up to `length` at which `text` can be cut without
// cutting a UTF-8 character in two.
size_t Utf8CutPoint(std::string_view text, size_t length);

// UTF-8 text as Shift_JIS when every character has a form in JIS X 0208
// (or is ASCII), so that it can travel as ISO-2022-JP: false otherwise.
bool Utf8ToJisX0208Sjis(std::string_view utf8, std::string& sjis);

}  // namespace quillet
