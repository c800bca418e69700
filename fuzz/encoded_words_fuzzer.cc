// Encoded words of every charset, the JIS / Shift_JIS converters and the
// conversions through UTF-8.
#include <cstdlib>
#include <string>

#include "analysis/charset.h"
#include "fuzz_input.h"
#include "platform/text_encoding.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  bool drop_blanks = in.Bit();
  size_t limit = in.Number();
  std::string_view text = in.Rest();
  std::string decoded;
  uint32_t code = DecodeHeaderText(text, decoded, drop_blanks);
  EncodeHeaderJis(decoded, code);
  std::string jis = SjisToJis(text, limit);
  if (limit > 2 && jis.size() > limit) std::abort();  // never past the limit given
  JisToSjis(text);
  JisToSjisPlain(text);
  JisToSjisPlain(jis);
  DetectCharset(text);
  LooksLikeShiftJis(text);
  std::string latin(text);
  TransliterateLatin(latin);
  for (char c : latin)
    if (static_cast<unsigned char>(c) >= 0x80) std::abort();
  // Whatever the words and their charsets, what comes out for a person is UTF-8.
  if (!IsValidUtf8(DecodeWordsToUtf8(text, false))) std::abort();
  if (!IsValidUtf8(DecodeWordsToUtf8(text, true))) std::abort();
  HeaderTextForHistory(text);
  std::string mobile;
  if (DecodeHeaderForMobile(text, mobile, drop_blanks) == kCharsetUtf8 && !IsValidUtf8(mobile))
    std::abort();
  std::string sjis;
  if (Utf8ToJisX0208Sjis(text, sjis) && !IsValidUtf8(SjisToUtf8(sjis))) std::abort();
  size_t cut = Utf8CutPoint(text, limit);
  if (cut > text.size() || (IsValidUtf8(text) && !IsValidUtf8(text.substr(0, cut)))) std::abort();
  return 0;
}
