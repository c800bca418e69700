// POP3 replies, the UIDL listing reader and the message decoder (end of
// message, dot-stuffing): each fed whole and in blocks must agree.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "transport/pop3_client.h"

using namespace quillet;

namespace {

std::vector<std::string> Lines(const std::vector<std::string_view>& blocks, bool& ended) {
  ListingReader reader;
  std::vector<std::string> lines;
  ended = false;
  for (std::string_view block : blocks) {
    if (reader.Feed(block, [&](std::string_view line) {
          if (line.size() >= kUidlLineLimit) std::abort();  // lines are bounded
          lines.emplace_back(line);
        })) {
      ended = true;
      break;
    }
  }
  return lines;
}

std::string Decoded(const std::vector<std::string_view>& blocks, bool& complete) {
  MessageDecoder decoder;
  EndOfMessage end;
  std::string out;
  complete = false;
  for (std::string_view block : blocks) {
    end.Feed(block);
    end.LastLabel();
    if (decoder.Feed(block, out)) {
      complete = true;
      break;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input sizes(data, size);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ParseCountReply(text);
  if (ApopTimestamp(text).size() > kApopTimestampLimit) std::abort();

  std::vector<std::string_view> blocks = fuzz::Blocks(text, sizes);
  bool whole_ended = false, split_ended = false;
  if (Lines({text}, whole_ended) != Lines(blocks, split_ended)) {
    // Only a CR LF cut between two blocks may differ: it yields an empty line more.
    std::vector<std::string> a = Lines({text}, whole_ended), b = Lines(blocks, split_ended);
    std::erase(a, std::string());
    std::erase(b, std::string());
    if (a != b) std::abort();
  }
  bool whole_complete = false, split_complete = false;
  std::string whole = Decoded({text}, whole_complete);
  std::string split = Decoded(blocks, split_complete);
  if (whole != split || whole_complete != split_complete) std::abort();
  // Decoding only takes bytes away.
  if (whole.size() > text.size()) std::abort();
  return 0;
}
