#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/account_tokens.h"
#include "engine/history_recorder.h"
#include "model/mailbox_state.h"
#include "model/settings.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "quillet/ui_port.h"
#include "store/session_log.h"
#include "store/settings_file.h"
#include "store/uidl_store.h"

namespace quillet {

// The state the engine shares between the front end's thread and the worker:
// settings, mailbox states, flags, the history and the session log. Each
// worker keeps what is its own (connections, reply, message record) in its Run.
class EngineCore {
 public:
  EngineCore(Clock& clock, UiPort& ui, Directories dirs, ScreenSize screen = {});
  EngineCore(const EngineCore&) = delete;
  EngineCore& operator=(const EngineCore&) = delete;

  // Start-up: settings, data directory, UIDL store, banner.
  void LoadAll();
  // Writes the settings file (window rectangle when the front end has one);
  // a failure is an error entry naming the file and the cause.
  bool SaveAll(const WindowRect* window = nullptr);
  // Writes the UIDL store with every ID the journal holds, then restarts the
  // journal with what is not settled; a failure is an error entry.
  bool SaveUidl();
  // The settings file was written by someone else since it was loaded or
  // saved here.
  bool SettingsChangedOnDisk() const;
  // Reads the settings file again (the stored IDs stay as they are).
  void ReloadSettings();
  // Lets mail the relay refused for good on account k be forwarded again:
  // all of it, or only what was refused under other forwarding settings
  // than the account's now. The count let go.
  int RetryRefused(int k, bool all);
  // A digest of what decides where account k's mail goes and how: relay,
  // addresses, authentication.
  std::string ForwardingDigest(int k) const;

  // Appends to the session log when tracing is on.
  void Trace(std::string_view text);
  // A history system entry (kind 3 or 4) for account `account`, or none when -1.
  void RecordInfo(std::string_view text, int kind, int account);

  Account& account(int k) { return settings.accounts[k]; }
  MailboxState& mailbox(int k) { return (*mailboxes_)[k]; }
  MailboxStates& mailboxes() { return *mailboxes_; }
  std::string TempMessagePath(int number) const;

  Clock& clock() { return clock_; }
  UiPort& ui() { return ui_; }
  HistoryRecorder& history() { return history_; }
  UidJournal& journal() { return journal_; }
  SessionLog& session_log() { return session_log_; }
  const Directories& directories() const { return dirs_; }
  const ScreenSize& screen() const { return screen_; }

  Settings settings{};
  SettingsPaths paths;
  AccessTokenCache access_tokens;
  // True when --once rules apply to the start-up (see the start-up run).
  bool single_run = false;

  // Flags shared by the front end's thread and the worker.
  std::atomic<int> pass_command{0};
  std::atomic<int> busy{0};
  std::atomic<int> working{0};
  std::atomic<int> config_open{0};
  std::atomic<int> started{0};
  std::atomic<uint32_t> last_activity_tick{0};
  std::atomic<int> connection_count{0};
  std::atomic<int> forwarded_count{0};
  int32_t tick_counter = 0;
  // Set when the last start-up run was refused for the account settings.
  std::atomic<bool> startup_refused{false};

 private:
  void RemoveLeftovers();
  // Reads the settings file (damaged files are history entries) and points
  // the history at the data directory it decides.
  void ReadSettingsFile();
  // Identifies the settings file as it is on disk now ("" when absent).
  std::string SettingsFileStamp() const;

  Clock& clock_;
  UiPort& ui_;
  Directories dirs_;
  ScreenSize screen_;
  HistoryRecorder history_;
  SessionLog session_log_;
  UidJournal journal_;
  std::unique_ptr<MailboxStates> mailboxes_;
  std::string settings_stamp_;
};

}  // namespace quillet
