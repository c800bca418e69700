// The MIME tree: header fields, parameters and nested parts.
#include <cstdlib>
#include <string>

#include "analysis/mime_parser.h"
#include "analysis/mime_walker.h"
#include "fuzz_input.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  // Up to 300 bytes, after two length bytes, are the Content-Type value; all that follows is the
  // body.
  std::string_view content_type = in.Text(300);
  std::string_view body = in.Rest();
  ParseContentField(content_type);
  FindHeaderField(body, "content-type");
  MimeTree tree = ParseMime(content_type, body);
  if (static_cast<int>(tree.parts.size()) > kMaxMimeParts + 1) std::abort();
  for (const MimePart& part : tree.parts) {
    if (part.depth > kMaxMimeDepth) std::abort();
    // Every view lies inside the body.
    for (std::string_view v : {part.header, part.body}) {
      // Null or empty views point at no bytes, so there is no range to check.
      if (v.data() == nullptr || v.empty()) continue;
      // Both ends of a view must fall within the body's bytes, so a view is never into a copy or
      // past the body.
      if (v.data() < body.data() || v.data() + v.size() > body.data() + body.size()) std::abort();
    }
    DescribePart(part);
  }
  return 0;
}
