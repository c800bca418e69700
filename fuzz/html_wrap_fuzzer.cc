// HTML to text and the folding of long lines.
#include <cstdlib>
#include <string>

#include "analysis/html_text.h"
#include "default_account.h"
#include "fuzz_input.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  Account a = fuzz::DefaultAccount();
  a.mobile_enabled = in.Bit() ? 1 : 0;
  a.wrap_enabled = in.Bit() ? 1 : 0;
  a.citation_filter = in.Bit() ? 1 : 0;
  // The whole byte is taken, so the wrap width runs from 0 to 255.
  a.wrap_bytes = static_cast<int16_t>(in.Byte());
  SetText(a.citation_prefixes, in.Text(12));
  // The charset code is drawn from 0 to 7 only.
  uint32_t charset = in.Byte() % 8;
  size_t room = in.Number();
  std::string_view text = in.Rest();
  std::string plain;
  // Both calls get the raw input, not the plain text.
  HtmlToText(text, charset, plain);
  std::string folded;
  WrapLines(text, room, charset, a, folded);
  // A zero room skips the check; otherwise room 100, for example, lets the folded text reach 102
  // bytes.
  if (room > 0 && folded.size() > room + 2) std::abort();  // the room holds, line end aside
  std::string prefix;
  FindCitationPrefix(a, text, prefix);
  return 0;
}
