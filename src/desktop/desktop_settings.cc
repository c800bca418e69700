/*
 * Keeps the window's own on/off choices in an INI file under the user's generic configuration
 * folder, and writes or removes an XDG autostart entry in the autostart folder beside it. Both
 * paths come from ConfigHome, so they follow QStandardPaths. The store is a single QSettings
 * object opened on first use.
 */
#include "desktop_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

namespace quillet {
namespace {

QString ConfigHome() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QSettings& Store() {
  // Created on the first call and kept for the program's life; every preference reads and writes
  // this one object.
  static QSettings store(ConfigHome() + "/quilletpost/desktop.ini", QSettings::IniFormat);
  return store;
}

}  // namespace

bool DesktopPreference(const char* key, bool fallback) {
  return Store().value(key, fallback).toBool();
}

void SetDesktopPreference(const char* key, bool on) {
  Store().setValue(key, on);
  // Written out at once, so a choice survives an abrupt end of the program.
  Store().sync();
}

QString AutostartEntryPath() {
  return ConfigHome() + "/autostart/org.quilletpost.quilletpost.desktop";
}

bool AutostartEntryExists() {
  return QFile::exists(AutostartEntryPath());
}

bool SetAutostart(bool on) {
  QString path = AutostartEntryPath();
  // Turning it off succeeds when the entry is already absent; only a failed removal gives false.
  if (!on) return !QFile::exists(path) || QFile::remove(path);
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed write
  // leaves any earlier entry as it was.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // Quoted as the desktop entry format wants a path with blanks.
  QString program = QCoreApplication::applicationFilePath();
  file.write(("[Desktop Entry]\nType=Application\nName=QuilletPost\n"
              "Comment=Forwards the mail of POP3 mailboxes\nExec=\"" +
              program +
              "\"\nIcon=org.quilletpost.quilletpost\nTerminal=false\n"
              "X-GNOME-Autostart-enabled=true\n")
                 .toUtf8());
  // Nothing reaches the path unless commit succeeds, and its result is the answer.
  return file.commit();
}

}  // namespace quillet
