// The settings file and the UIDL store as they are loaded from disk, and the
// promise that any settings file that loads exports text that imports again.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "store/settings_file.h"
#include "store/settings_text.h"
#include "store/uidl_store.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  std::string_view overflow = in.Text(2000);
  std::string_view bytes = in.Rest();

  auto s = std::make_unique<Settings>();
  DecodeSettingsFile(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), *s);
  ApplyFixUps(*s, ScreenSize{});
  std::string text = ExportSettingsText(*s);
  auto again = std::make_unique<Settings>();
  ApplyDefaults(*again, ScreenSize{});
  std::string error;
  if (!ImportSettingsText(text, *again, error)) std::abort();
  if (ExportSettingsText(*again) != text) std::abort();

  // The store as loaded: accounts' counts and slots from the input, the right magic.
  static std::string image(kUidlStoreFileSize, '\0');
  std::fill(image.begin(), image.end(), '\0');
  for (int k = 0; k < kAccountCount && !bytes.empty(); ++k) {
    std::string_view block = bytes.substr(0, 4 + 3 * kUidSlotSize);
    image.replace(kUidlAccountBlock * static_cast<size_t>(k), block.size(), block);
    bytes.remove_prefix(block.size());
  }
  image.replace(kUidlStoreFileSize - 16, 14, "QUILLETS_V300\0", 14);
  auto states = std::make_unique<MailboxStates>();
  static const char magic[16] = "QUILLETS_V300";
  DecodeUidlStore(image, magic, *states);
  ReadOverflowText(overflow, *states);
  DecodeUidlStore(image, s->global.magic, *states);
  return 0;
}
