/*
 * Holds an engine's state: the settings, one MailboxState for each account, the history, the
 * session log and the journal of handled mail. LoadAll must run first. It reads the settings,
 * since the UIDL store is loaded with their `magic`, then replays the journal on top of the store
 * and folds the result back into the store. SaveUidl likewise replays the journal, writes the
 * store and starts the journal afresh. A stamp of the settings file's identity lets the engine
 * tell changes made by others from its own writes.
 */
#include "engine/engine_core.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/sha256.h"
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
  // The history keeps a pointer into `settings`; ReadSettingsFile points it there again after each
  // read.
  history_.SetSettings(&settings.global);
  // Defaults and fix-ups make the settings usable even before LoadAll.
  ApplyDefaults(settings, screen_);
  ApplyFixUps(settings, screen_);
}

namespace {

// A file name's stamp for the local time: 20261213-064502.
std::string FileStamp(const std::tm& t) {
  char text[32];
  // tm_year counts from 1900 and tm_mon from 0, hence the corrections.
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

}  // namespace

void EngineCore::LoadAll() {
  // Cleared so that a second load starts afresh instead of adding to old state.
  for (MailboxState& st : *mailboxes_) st.Clear();
  ReadSettingsFile();
  StoreLoad store = LoadUidlStore(paths.UidlStorePath(), settings.global.magic, *mailboxes_);
  for (const std::string& problem : store.problems)
    RecordInfo("Damaged file: " + problem, kKindError, -1);
  if (store.lost)
    RecordInfo(
        "The list of handled mail could not be read. Mail that is on the servers now is not "
        "forwarded again; mail that arrives from now on is.",
        kKindError, -1);
  // Mail handled before a crash is in the journal: it goes into the store now.
  journal_.SetPath(paths.DataDirectory() + "/" + kUidJournalFileName);
  int damaged = 0;
  // Replayed after the store is loaded, so mail handled since the last save is added on top of it.
  int replayed = journal_.Replay(*mailboxes_, &damaged);
  if (damaged > 0)
    RecordInfo("Damaged file: " + journal_.path() + " has " + std::to_string(damaged) +
                   " unreadable lines; they were skipped",
               kKindError, -1);
  if (store.lost) {
    // Only accounts that name a server had mail to lose; the others start
    // as new. Written down at once: a crash before the next pass must not
    // make the empty lists look like a first start.
    for (int k = 0; k < kAccountCount; ++k) {
      MailboxState& st = (*mailboxes_)[k];
      // Only accounts that name a server are marked as having lost their IDs. Marking stops at the
      // first account the journal fails to record.
      st.ids_lost = !GetText(settings.accounts[k].pop3_server).empty();
      if (st.ids_lost && !journal_.RecordLost(k)) break;
    }
    (void)journal_.Sync();
  }
  // Folds what was replayed or marked into the store, which also starts the journal afresh.
  if (replayed > 0 || store.lost || damaged > 0) SaveUidl();
  RemoveLeftovers();
  if (settings.global.debug_logging != 0) {
    session_log_.Write("\r\n==== " + std::string(kProductBanner) + " starting up " +
                       FormatDateStamp(clock_.LocalTime()) + " ====\r\n");
  }
}

void EngineCore::ReadSettingsFile() {
  std::vector<std::string> problems;
  std::string unread =
      LoadSettings(settings, paths, screen_, &problems, FileStamp(clock_.LocalTime()));
  // Stamped right after reading, so SettingsChangedOnDisk compares against this read.
  settings_stamp_ = SettingsFileStamp();
  history_.SetPath(paths.HistoryPath());
  history_.SetSettings(&settings.global);
  for (const std::string& problem : problems)
    RecordInfo("Damaged file: " + problem, kKindError, -1);
  if (!unread.empty())
    RecordInfo("The connection settings were not read: " + unread, kKindError, -1);
}

void EngineCore::ReloadSettings() {
  ReadSettingsFile();
  RecordInfo("The settings were read again from " + paths.SettingsPath() + ".", kKindInformation,
             -1);
}

std::string EngineCore::ForwardingDigest(int k) const {
  const Account& a = settings.accounts[k];
  const Connection& c = settings.connections[k];
  std::string text;
  // Every field that shapes how mail is sent, one per line, followed by the numeric settings. A
  // change to any of them changes the digest.
  for (std::string_view field :
       {GetText(a.smtp_server), GetText(a.smtp_auth_user), GetText(a.smtp_auth_password),
        GetText(a.mail_address), GetText(a.forward_to), std::string_view(c.smtp_password_command)})
    text.append(field).push_back('\n');
  text += std::to_string(a.smtp_port) + " " + std::to_string(a.smtp_port_manual) + " " +
          std::to_string(a.smtp_auth) + " " + SecurityName(c.smtp_security) + " " +
          SaslName(c.smtp_sasl);
  // Only the first 16 hex characters of the SHA-256 are used.
  return Sha256Hex(text).substr(0, 16);
}

int EngineCore::RetryRefused(int k, bool all) {
  MailboxState& st = mailbox(k);
  if (st.refused.empty()) return 0;
  std::string now = ForwardingDigest(k);
  int count = 0;
  for (auto it = st.refused.begin(); it != st.refused.end();) {
    // Without `all`, mail refused under the current forwarding settings stays refused. Only mail
    // refused under other settings is retried.
    if (!all && it->second == now) {
      ++it;
      continue;
    }
    for (std::string& uid : st.uids)
      if (SameUid(uid, it->first)) uid.clear();
    // The loop stops at the first journal failure, and this entry and the rest stay in `refused`.
    if (!journal_.RecordRetry(k, it->first)) break;  // kept: tried when the journal works
    it = st.refused.erase(it);
    ++count;
  }
  return count;
}

std::string EngineCore::SettingsFileStamp() const {
  struct stat st {};
  if (stat(paths.SettingsPath().c_str(), &st) != 0) return std::string();
  // Device, inode, size and modification time to the nanosecond, for example
  // "2049:131:812:1700000000.5". A file replaced by renaming a new one over it gets a new inode
  // and so a new stamp.
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
         std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

bool EngineCore::SettingsChangedOnDisk() const {
  std::string now = SettingsFileStamp();
  // A file that cannot be stat'ed does not count as changed.
  return !now.empty() && now != settings_stamp_;
}

bool EngineCore::SaveAll(const WindowRect* window) {
  std::string why;
  if (!SaveSettings(settings, paths, screen_, window, &why)) {
    RecordInfo("The settings could not be saved: " + why + ". The file in place was kept.",
               kKindError, -1);
    return false;
  }
  // The engine's own write is stamped, so it is not later taken for a change made by someone else.
  settings_stamp_ = SettingsFileStamp();
  return true;
}

bool EngineCore::SaveUidl() {
  // The journal is applied first, so the store written includes everything handled.
  journal_.Replay(*mailboxes_);
  std::string why;
  if (!SaveUidlStore(paths.UidlStorePath(), *mailboxes_, &why)) {
    RecordInfo("The list of handled mail could not be saved: " + why +
                   ". The journal keeps what was handled.",
               kKindError, -1);
    return false;
  }
  // The journal is restarted only after the store was saved; when saving fails, the journal keeps
  // its entries.
  if (!journal_.Restart(*mailboxes_)) {
    RecordInfo("The journal of handled mail could not be started afresh: " + journal_.last_error(),
               kKindError, -1);
    return false;
  }
  return true;
}

void EngineCore::RemoveLeftovers() {
  std::error_code ec;
  // Half-written copies of state files (NAME.XXXXXX) of a run that was killed
  // while writing: the file in place was never touched by them.
  for (const auto& entry : std::filesystem::directory_iterator(paths.DataDirectory(), ec)) {
    std::string name = entry.path().filename().string();
    for (const char* base : {kSettingsFileName, kConnectionFileName, kUidlStoreFileName,
                             kUidOverflowFileName, kUidJournalFileName}) {
      std::string_view rest(name);
      // Matches a base name, then an optional ".bak" and ".sum" in that order, then either ".new"
      // or a dot and six letters or digits, as in "NAME.bak.sum.a1B2c3" (size 7).
      if (!rest.starts_with(base)) continue;
      rest.remove_prefix(std::strlen(base));
      for (std::string_view suffix : {".bak", ".sum"})
        if (rest.starts_with(suffix)) rest.remove_prefix(suffix.size());
      bool temporary = rest.size() == 7 && rest[0] == '.' &&
                       std::all_of(rest.begin() + 1, rest.end(), [](char c) {
                         return std::isalnum(static_cast<unsigned char>(c));
                       });
      // Errors go to `ec` and are ignored. A directory that cannot be opened yields no entries.
      if (temporary || rest == ".new") std::filesystem::remove(entry.path(), ec);
    }
  }
  // Retrieved messages of a run that ended without cleaning up after itself.
  for (const auto& entry : std::filesystem::directory_iterator(dirs_.temporary, ec)) {
    std::string name = entry.path().filename().string();
    // These are the names TempMessagePath and its counterpart give retrieved messages.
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
  // The number is appended to `temporary` without a separator, so that directory string must end
  // in one.
  return dirs_.temporary + "$qltml" + std::to_string(number) + ".eml";
}

}  // namespace quillet
