// Completing domain-less addresses of To, From and Cc lines.
#include <string>

#include "compose/address.h"
#include "fuzz_input.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  // Two length bytes then up to 40 bytes make the domain; one byte's low bit picks the label, and
  // what remains is the line.
  std::string_view domain = in.Text(40);
  std::string_view label = in.Bit() ? "To:" : "Cc:";
  std::string_view line = in.Rest();
  std::string out = RewriteAddressHeader(line, line.size() * 2, domain, label);
  BreakEmptyLines(out);
  TakeQuotedPart(out);
  return 0;
}
