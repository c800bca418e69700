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
// Removes every NUL byte: text that is shown or rewritten has no use for
// them, and nothing after one may be lost.
void DropNuls(std::string& text);

// The code the forwarding rules give a charset label ("Shift_JIS" 2,
// "iso-8859-1" 3 ...), 0 for any other label.
uint32_t CharsetCodeOfLabel(std::string_view label);
// Whether text in the charset `label` takes the road the rules lay out for it
// (JIS, Shift_JIS, US-ASCII, Western Latin, Big5, GB2312, HZ); other text is
// decoded into UTF-8 first.
bool HasOwnRoad(std::string_view label);

// The encoded words of a header text decoded into UTF-8, whatever their
// charset (RFC 2047, blanks between two encoded words dropped); a word of a
// charset nobody knows stays as it is. Text outside the words is taken as
// `sjis` says (the internal form) or, else, as UTF-8 when it is that.
std::string DecodeWordsToUtf8(std::string_view text, bool sjis);
// A header value as the history file keeps it: Japanese decoded into
// Shift_JIS as always, and every other encoded word decoded too where all
// its characters have a Shift_JIS form, else kept as written, so that
// nothing is lost and a reader can still decode it.
std::string HeaderTextForHistory(std::string_view value);
// A header text decoded for the mobile form: as DecodeHeaderText, and words
// of other charsets (or raw UTF-8) decoded into Shift_JIS (code 2) when all
// their characters have a JIS X 0208 form, else into UTF-8 (code 8).
uint32_t DecodeHeaderForMobile(std::string_view text, std::string& out, bool drop_blanks);
// Text of the code given (2 Shift_JIS, 3 Latin-1, 5 Big5, 6 GB2312, 8 UTF-8,
// ASCII for the rest) as UTF-8.
std::string CodedTextToUtf8(std::string_view text, uint32_t code);
// UTF-8 text for the mobile form: Shift_JIS (2) when it all has a JIS X 0208
// form, else unchanged (8).
uint32_t MobileFormOfUtf8(std::string& text);

}  // namespace quillet
