#pragma once

#include <QString>

namespace quillet {

// Choices of the window alone (notifications), kept in desktop.ini in the
// per-user configuration folder, beside the settings the engine keeps.
bool DesktopPreference(const char* key, bool fallback);
void SetDesktopPreference(const char* key, bool on);

// "Start at login": an XDG autostart entry for this program.
QString AutostartEntryPath();
bool AutostartEntryExists();
// Writes or removes the entry; false when it could not.
bool SetAutostart(bool on);

}  // namespace quillet
