#pragma once

#include <string>
#include <string_view>

// Conversions between the internal Shift_JIS and what front ends show or type.
#include "platform/text_encoding.h"

namespace quillet {

// A forwarded or received message's bytes as readable UTF-8 (ISO-2022-JP
// decoded), for showing mail to a person.
std::string ReadableText(std::string_view message);
// Shift_JIS text as ISO-2022-JP bytes, and as an encoded word for a header.
std::string JapaneseBody(std::string_view sjis);
std::string JapaneseHeader(std::string_view sjis);
std::string Base64(std::string_view bytes);
// A text of the history (internal Shift_JIS, with encoded words kept where
// it has no form for a character) as a person reads it, in UTF-8: the words
// decoded whatever their charset.
std::string DisplayText(std::string_view history_text);

}  // namespace quillet
