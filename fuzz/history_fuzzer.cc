// The history file as the duplicate test and the halving read it.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fuzz_input.h"
#include "store/history_file.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  static const std::string path = "/tmp/quillet-fuzz-history-" + std::to_string(getpid());
  std::string id(in.Text(40));
  std::string account(in.Text(20));
  bool any = in.Bit();
  long long threshold = in.Byte();
  std::string_view file = in.Rest();
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  HistoryFile history;
  history.SetPath(path);
  history.ContainsMessageId(id, account, any);
  history.Halve(threshold);
  history.ContainsMessageId(id, account, any);
  std::remove(path.c_str());  // libFuzzer ends the process without a chance to tidy up
  return 0;
}
