// Quoted-printable and base64.
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/charset.h"
#include "transport/digests.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Neither decoder may give more bytes than it was given.
  if (DecodeQuotedPrintable(text).size() > text.size()) std::abort();
  if (DecodeBase64Text(text).size() > text.size()) std::abort();
  UndoTransferEncoding(text, kEncodingQuotedPrintable);
  UndoTransferEncoding(text, kEncodingBase64);
  // Bytes encoded and decoded come back.
  std::string encoded = Base64EncodeBytes(data, size);
  // Three bytes of slack over the input size leave room for a last group of three decoded bytes.
  std::vector<uint8_t> back(size + 3);
  size_t n = Base64Decode(encoded, back.data(), back.size());
  // The decoder must give at least the input size, and the first size bytes must equal the input;
  // for example, four bytes encode to eight characters and decode back to four.
  if (n < size || std::string(back.begin(), back.begin() + static_cast<long>(size)) != text)
    std::abort();
  return 0;
}
