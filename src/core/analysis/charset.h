#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/codes.h"

namespace quillet {

inline constexpr size_t kEncodedWordLimit = 65536;

// Decodes the encoded words of a header text into Shift_JIS (or the bytes of
// the character set found); one character set per text. Returns its code.
uint32_t DecodeHeaderText(std::string_view text, std::string& out, bool drop_blanks);
// "=?ISO-2022-JP?B?...?=" for a Shift_JIS text (code 2); other texts unchanged.
std::string EncodeHeaderJis(std::string_view sjis, uint32_t code);
// Shift_JIS to ISO-2022-JP, at most `limit` - 2 bytes; single bytes from 0x80
// up become "*".
std::string SjisToJis(std::string_view sjis, size_t limit);
// ISO-2022-JP to Shift_JIS; a lone LF becomes CR LF.
std::string JisToSjis(std::string_view jis);
// ISO-2022-JP to Shift_JIS, line ends as they are.
std::string JisToSjisPlain(std::string_view jis);
std::string DecodeQuotedPrintable(std::string_view text);
// The text of a part or body with its transfer encoding undone (quoted-
// printable or base64; any other code leaves it as it is). A decoded text ends
// at its first NUL byte, which no mail text may carry.
std::string UndoTransferEncoding(std::string_view text, uint32_t encoding);
std::string DecodeBase64Text(std::string_view text);
uint32_t DetectCharset(std::string_view text);
bool HasJisEscape(std::string_view text);
bool LooksLikeShiftJis(std::string_view text);
// Replaces every byte from 0x80 up by a similar ASCII character.
void TransliterateLatin(std::string& text);
// Cuts `text` at its first NUL byte.
void CutAtNul(std::string& text);

}  // namespace quillet
