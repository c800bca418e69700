// --import-settings text: a wrong line is refused with its number and leaves
// the settings as they were; a good one exports and imports the same.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "store/settings_file.h"
#include "store/settings_text.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static std::unique_ptr<Settings> defaults = [] {
    auto s = std::make_unique<Settings>();
    ApplyDefaults(*s, ScreenSize{});
    return s;
  }();
  auto s = std::make_unique<Settings>(*defaults);
  std::string error;
  if (!ImportSettingsText(text, *s, error)) {
    if (error.rfind("line ", 0) != 0) std::abort();
    // The records byte for byte; the connection settings hold strings.
    if (std::memcmp(&s->global, &defaults->global, sizeof s->global) != 0 ||
        std::memcmp(s->accounts.data(), defaults->accounts.data(), sizeof s->accounts) != 0 ||
        s->connections != defaults->connections)
      std::abort();
    return 0;
  }
  std::string exported = ExportSettingsText(*s);
  auto again = std::make_unique<Settings>(*defaults);
  if (!ImportSettingsText(exported, *again, error)) std::abort();
  if (ExportSettingsText(*again) != exported) std::abort();
  return 0;
}
