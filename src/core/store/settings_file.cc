/*
 * Loads and saves the fixed-size binary settings file and the separate connection text. Each
 * record is copied field by field between the structs in memory and the file offsets of a field
 * table, and every byte of the image has its nibbles exchanged. LoadSettings reads through
 * ReadChecked with a size and mark test, moves a damaged file aside, falls back to defaults, then
 * applies fix-ups and loads the connections. SaveSettings writes the image with WriteChecked into
 * the data directory, then the connection file.
 */
#include "store/settings_file.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/paths.h"
#include "store/checked_file.h"
#include "store/settings_text.h"

namespace quillet {
namespace {

// Every f.file_offset plus f.size must lie inside `out`; bytes no field covers keep what the
// buffer held.
void EncodeRecord(const void* record, std::span<const FieldInfo> table, uint8_t* out) {
  for (const FieldInfo& f : table)
    std::memcpy(out + f.file_offset, FieldAddress(record, f), f.size);
}

// Members no field covers keep their earlier values, which is why LoadSettings clears the records
// first.
void DecodeRecord(const uint8_t* in, std::span<const FieldInfo> table, void* record) {
  for (const FieldInfo& f : table) std::memcpy(FieldAddress(record, f), in + f.file_offset, f.size);
}

bool CanRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return in.is_open();
}

// Bytewise zeroing of the global and every account record, so nothing from an earlier load
// survives into a partial decode.
void ClearRecords(Settings& s) {
  std::memset(static_cast<void*>(&s.global), 0, sizeof s.global);
  for (Account& a : s.accounts) std::memset(static_cast<void*>(&a), 0, sizeof a);
  s.connections.fill(Connection{});
}

// The connection file is small and written by this program; one that cannot
// be read is not taken at all, and the caller is told why.
std::string LoadConnections(Settings& s, const SettingsPaths& paths) {
  std::string text;
  // A connection file that cannot be read counts as none and yields no problem text.
  if (!ReadWholeFile(paths.ConnectionPath(), text)) return std::string();
  std::string error;
  if (ImportSettingsText(text, s, error, ImportScope::kConnectionOnly)) return std::string();
  return paths.ConnectionPath() + ", " + error;
}

bool SaveConnections(const Settings& s, const std::string& directory, std::string* why) {
  std::string path = directory + "/" + kConnectionFileName;
  std::string text = ExportConnectionText(s);
  // Nothing to export and no file: none is created. An existing file is written even with empty
  // text, so removed connections do not return.
  if (text.empty() && !CanRead(path)) return true;
  return WriteFileAtomically(path, text.data(), text.size(), why);
}

std::string SettingsShape(std::string_view file) {
  if (file.size() != kSettingsFileSize)
    return "has " + std::to_string(file.size()) + " bytes instead of " +
           std::to_string(kSettingsFileSize);
  // The mark at the start, nibbles exchanged as in the whole file.
  std::vector<uint8_t> head(file.begin(), file.begin() + sizeof(kSettingsMagic));
  SwapNibbles(head.data(), head.size());
  if (std::memcmp(head.data(), kSettingsMagic, sizeof kSettingsMagic) != 0)
    return "does not start with the mark of this program";
  return std::string();
}

}  // namespace

// Its own inverse: 0xA5 becomes 0x5A and back again, so the same call encodes and decodes.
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
  // Shorter input is padded with zeros and longer input cut, so the decode always sees a full
  // image.
  std::memcpy(image.data(), file.data(), std::min(file.size(), kSettingsFileSize));
  SwapNibbles(image.data(), image.size());
  DecodeRecord(image.data(), GlobalFields(), &s.global);
  for (int k = 0; k < kAccountCount; ++k)
    DecodeRecord(image.data() + kGlobalSize + kAccountSize * k, AccountFields(), &s.accounts[k]);
}

std::string LoadSettings(Settings& s, SettingsPaths& paths, const ScreenSize& screen,
                         std::vector<std::string>* problems, std::string_view stamp) {
  std::string current = paths.current_dir + "/" + kSettingsFileName;
  std::string config = paths.config_dir + "/" + kSettingsFileName;
  // A readable file in the current directory takes precedence over the one in the config
  // directory.
  paths.data_is_current = CanRead(current);
  std::string path = paths.data_is_current ? current : config;
  CheckedRead read = ReadChecked(path, SettingsShape);
  bool loaded = false;
  if (read.state == CheckedState::kGood || read.state == CheckedState::kRestored) {
    ClearRecords(s);
    DecodeSettingsFile(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(read.data.data()),
                                                read.data.size()),
                       s);
    loaded = true;
  }
  if (!read.problem.empty()) {
    // The damaged file is kept for the user, never written over.
    std::string aside = CanRead(path) ? KeepAside(path, stamp) : std::string();
    std::string text = read.problem;
    if (!aside.empty()) text += "; the damaged file was kept as " + aside;
    if (!loaded) text += "; the settings start from the defaults";
    if (problems != nullptr) problems->push_back(text);
  }
  if (!loaded) {
    ClearRecords(s);
    ApplyDefaults(s, screen);
  }
  // Fix-ups run on loaded and default settings alike.
  ApplyFixUps(s, screen);
  return LoadConnections(s, paths);
}

bool SaveSettings(Settings& s, const SettingsPaths& paths, const ScreenSize& screen,
                  const WindowRect* window, std::string* why) {
  GlobalSettings& g = s.global;
  // The window is stored only when it is not maximised and its top-left corner is on the screen; a
  // left edge at 2000 on a 1920-wide screen keeps the stored values.
  if (window != nullptr && !window->maximised && window->left < screen.width &&
      window->top < screen.height) {
    g.window_x = static_cast<int16_t>(window->left);
    g.window_y = static_cast<int16_t>(window->top);
    g.window_width = static_cast<int16_t>(window->right - window->left);
    g.window_height = static_cast<int16_t>(window->bottom - window->top);
  }
  std::vector<uint8_t> file = EncodeSettingsFile(s);
  // The data directory only: settings written anywhere else would silently
  // decide where the program keeps its state from then on.
  std::string directory = paths.DataDirectory();
  if (!EnsureDirectory(directory)) {
    if (why != nullptr) *why = directory + ": the directory cannot be created";
    return false;
  }
  std::string path = directory + "/" + kSettingsFileName;
  // The connection file is written only after the settings file succeeded; a failure leaves it as
  // it was.
  return WriteChecked(path,
                      std::string_view(reinterpret_cast<const char*>(file.data()), file.size()),
                      why) &&
         SaveConnections(s, directory, why);
}

}  // namespace quillet
