#include "engine/engine_core.h"

#include <filesystem>

#include "platform/version.h"
#include "store/uidl_store.h"

namespace quillet {

EngineCore::EngineCore(Clock& clock, UiPort& ui, Directories dirs, ScreenSize screen)
    : clock_(clock),
      ui_(ui),
      dirs_(std::move(dirs)),
      screen_(screen),
      history_(ui, clock),
      session_log_(dirs_.current + "/" + kSessionLogName),
      mailboxes_(std::make_unique<MailboxStates>()) {
  paths.current_dir = dirs_.current;
  paths.config_dir = dirs_.config;
  history_.SetSettings(&settings.global);
  ApplyDefaults(settings, screen_);
  ApplyFixUps(settings, screen_);
}

void EngineCore::LoadAll() {
  for (MailboxState& st : *mailboxes_) st.Clear();
  std::string unread = LoadSettings(settings, paths, screen_);
  history_.SetPath(paths.HistoryPath());
  history_.SetSettings(&settings.global);
  if (!unread.empty())
    RecordInfo("The connection settings were not read: " + unread, kKindError, -1);
  LoadUidlStore(paths.UidlStorePath(), settings.global.magic, *mailboxes_);
  // Mail handled before a crash is in the journal: it goes into the store now.
  journal_.SetPath(paths.DataDirectory() + "/" + kUidJournalFileName);
  if (journal_.Replay(*mailboxes_) > 0) SaveUidl();
  RemoveLeftovers();
  if (settings.global.debug_logging != 0) {
    session_log_.Write("\r\n==== " + std::string(kProductBanner) + " starting up " +
                       FormatDateStamp(clock_.LocalTime()) + " ====\r\n");
  }
}

bool EngineCore::SaveAll(const WindowRect* window) {
  return SaveSettings(settings, paths, screen_, window);
}

bool EngineCore::SaveUidl() {
  journal_.Replay(*mailboxes_);
  if (!SaveUidlStore(paths.UidlStorePath(), *mailboxes_)) return false;
  journal_.Clear();
  return true;
}

void EngineCore::RemoveLeftovers() {
  // Retrieved messages of a run that ended without cleaning up after itself.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dirs_.temporary, ec)) {
    std::string name = entry.path().filename().string();
    if ((name.starts_with("$qltml") || name.starts_with("$qltdiv")) && name.ends_with(".eml"))
      std::filesystem::remove(entry.path(), ec);
  }
}

void EngineCore::Trace(std::string_view text) {
  if (settings.global.debug_logging != 0) session_log_.Write(text);
}

void EngineCore::RecordInfo(std::string_view text, int kind, int account) {
  const Account* a =
      (account >= 0 && account < kAccountCount) ? &settings.accounts[account] : nullptr;
  history_.RecordInfo(text, kind, a);
}

std::string EngineCore::TempMessagePath(int number) const {
  return dirs_.temporary + "$qltml" + std::to_string(number) + ".eml";
}

}  // namespace quillet
