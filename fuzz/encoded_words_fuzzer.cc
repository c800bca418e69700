// Encoded words and the JIS / Shift_JIS converters.
#include <cstdlib>
#include <string>

#include "analysis/charset.h"
#include "fuzz_input.h"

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
  return 0;
}
