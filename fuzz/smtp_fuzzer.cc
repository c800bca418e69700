// SMTP replies and the DATA text: whatever the composed text, the payload
// has CR LF line ends only, never a line that is a lone dot, and undoing the
// dot-stuffing gives back the text's lines.
#include <cstdlib>
#include <string>

#include "transport/smtp_client.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  IsSmtpReplyComplete(text);
  Classify(text);
  std::vector<std::string_view> header;
  std::string payload = DataPayload(text, &header);
  if (!payload.empty() && !payload.ends_with("\r\n")) std::abort();
  size_t start = 0;
  std::string unstuffed;
  while (start < payload.size()) {
    size_t cr = payload.find('\r', start);
    if (cr == std::string::npos || cr + 1 >= payload.size() || payload[cr + 1] != '\n')
      std::abort();  // every CR ends a line, followed by its LF
    size_t lf = payload.find('\n', start);
    if (lf < cr) std::abort();  // no bare LF
    std::string_view line(payload.data() + start, cr - start);
    if (line == ".") std::abort();  // would end the data early
    if (!line.empty() && line[0] == '.') {
      if (line.size() < 2 || line[1] != '.') std::abort();
      line.remove_prefix(1);
    }
    unstuffed.append(line);
    unstuffed += "\n";
    start = cr + 2;
  }
  // The text's lines come back, whatever ended them.
  std::string expected;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      expected += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      expected += c;
    }
  }
  if (!expected.empty() && !expected.ends_with("\n")) expected += '\n';
  if (unstuffed != expected) std::abort();
  return 0;
}
