#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/settings.h"

namespace quillet {

// The file image: nibbles exchanged, exactly kSettingsFileSize bytes.
std::vector<uint8_t> EncodeSettingsFile(const Settings& s);
// Reads a file image of any length (a short one leaves the tail zero).
void DecodeSettingsFile(std::span<const uint8_t> file, Settings& s);

void SwapNibbles(uint8_t* buffer, size_t length);

// Where the settings, the UIDL store and the history log live.
struct SettingsPaths {
  std::string current_dir;  // candidate 1
  std::string config_dir;   // candidate 2, the per-user data directory
  bool data_is_current = false;
  std::string DataDirectory() const { return data_is_current ? current_dir : config_dir; }
  std::string SettingsPath() const { return DataDirectory() + "/" + kSettingsFileName; }
  std::string UidlStorePath() const { return DataDirectory() + "/" + kUidlStoreFileName; }
  std::string HistoryPath() const { return DataDirectory() + "/" + kHistoryFileName; }
  std::string ConnectionPath() const { return DataDirectory() + "/" + kConnectionFileName; }
};

// Loads the settings file from the current directory, else from the config
// directory, and the connection file beside it; decides the data directory.
// Never fails: a damaged file is replaced by its previous generation, else by
// the defaults, and is moved aside to quillet3.prf.damaged-STAMP; each such
// event goes into `*problems` naming the files. Returns why the connection
// file was not taken (empty when it was, or when there is none).
std::string LoadSettings(Settings& s, SettingsPaths& paths, const ScreenSize& screen,
                         std::vector<std::string>* problems = nullptr,
                         std::string_view stamp = "0");
// Records the window rectangle (when given) and writes the settings file, and
// the connection file beside it when an account has one (or had one), in the
// data directory and nowhere else. False, with `*why` naming the file and the
// cause, when it could not; the files in place then stay as they were.
[[nodiscard]] bool SaveSettings(Settings& s, const SettingsPaths& paths, const ScreenSize& screen,
                                const WindowRect* window, std::string* why = nullptr);

}  // namespace quillet
