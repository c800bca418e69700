#include "store/settings_file.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/paths.h"

namespace quillet {
namespace {

void EncodeRecord(const void* record, std::span<const FieldInfo> table, uint8_t* out) {
  for (const FieldInfo& f : table)
    std::memcpy(out + f.file_offset, FieldAddress(record, f), f.size);
}

void DecodeRecord(const uint8_t* in, std::span<const FieldInfo> table, void* record) {
  for (const FieldInfo& f : table) std::memcpy(FieldAddress(record, f), in + f.file_offset, f.size);
}

bool CanRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return in.is_open();
}

}  // namespace

void SwapNibbles(uint8_t* buffer, size_t length) {
  for (size_t i = 0; i < length; ++i)
    buffer[i] = static_cast<uint8_t>((buffer[i] << 4) | (buffer[i] >> 4));
}

std::vector<uint8_t> EncodeSettingsFile(const Settings& s) {
  std::vector<uint8_t> file(kSettingsFileSize, 0);
  EncodeRecord(&s.global, GlobalFields(), file.data());
  for (int k = 0; k < kAccountCount; ++k)
    EncodeRecord(&s.accounts[k], AccountFields(), file.data() + kGlobalSize + kAccountSize * k);
  SwapNibbles(file.data(), file.size());
  return file;
}

void DecodeSettingsFile(std::span<const uint8_t> file, Settings& s) {
  std::vector<uint8_t> image(kSettingsFileSize, 0);
  std::memcpy(image.data(), file.data(), std::min(file.size(), kSettingsFileSize));
  SwapNibbles(image.data(), image.size());
  DecodeRecord(image.data(), GlobalFields(), &s.global);
  for (int k = 0; k < kAccountCount; ++k)
    DecodeRecord(image.data() + kGlobalSize + kAccountSize * k, AccountFields(), &s.accounts[k]);
}

void LoadSettings(Settings& s, SettingsPaths& paths, const ScreenSize& screen) {
  std::string current = paths.current_dir + "/" + kSettingsFileName;
  std::string config = paths.config_dir + "/" + kSettingsFileName;
  paths.data_is_current = CanRead(current);
  std::ifstream in(paths.data_is_current ? current : config, std::ios::binary);
  bool loaded = false;
  if (in.is_open()) {
    std::vector<uint8_t> file(kSettingsFileSize, 0);
    in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
    file.resize(static_cast<size_t>(in.gcount()));
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    DecodeSettingsFile(file, s);
    loaded = std::strncmp(s.global.magic, kSettingsMagic, sizeof s.global.magic) == 0;
  }
  if (!loaded) {
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    ApplyDefaults(s, screen);
  }
  ApplyFixUps(s, screen);
}

bool SaveSettings(Settings& s, const SettingsPaths& paths, const ScreenSize& screen,
                  const WindowRect* window) {
  GlobalSettings& g = s.global;
  if (window != nullptr && !window->maximised && window->left < screen.width &&
      window->top < screen.height) {
    g.window_x = static_cast<int16_t>(window->left);
    g.window_y = static_cast<int16_t>(window->top);
    g.window_width = static_cast<int16_t>(window->right - window->left);
    g.window_height = static_cast<int16_t>(window->bottom - window->top);
  }
  std::vector<uint8_t> file = EncodeSettingsFile(s);
  std::string current = paths.current_dir + "/" + kSettingsFileName;
  if (paths.data_is_current) return WriteFileAtomically(current, file.data(), file.size());
  std::string config = paths.config_dir + "/" + kSettingsFileName;
  if (EnsureDirectory(paths.config_dir) && WriteFileAtomically(config, file.data(), file.size()))
    return true;
  return WriteFileAtomically(current, file.data(), file.size());
}

}  // namespace quillet
