#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/settings.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "quillet/commands.h"
#include "quillet/ui_port.h"

namespace quillet {

class EngineCore;
class CommThread;
class Supervisor;
class Run;
class RunServices;
struct EngineAccess;

struct EngineOptions {
  Directories dirs;
  ScreenSize screen;
  // One start-up run from the command line (--once): an account with stored
  // IDs forwards what arrived since, whatever skip_existing_at_startup says.
  bool single_run = false;
};

// The forwarder. A front end makes one, gives it commands from its own thread
// and shows what it reports through the UiPort; it never writes the engine's
// state. Everything here is called on the front end's thread.
class Engine {
 public:
  Engine(Clock& clock, UiPort& ui, EngineOptions options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Loads the settings and the UIDL store, and starts the worker.
  void Load();
  // Writes the settings file (with the window's rectangle when given). A
  // file that someone else wrote since it was read here is read again first:
  // an older copy is never written over a newer one.
  bool Save(const WindowRect* window = nullptr);
  // A settings text (as --import-settings takes it) applied between passes
  // and saved: false with `error` when it cannot be, or when no pass ended
  // within `limit`. `warnings` receives what the import says of the values.
  bool ApplySettingsText(std::string_view text, std::string& error,
                         std::vector<std::string>* warnings = nullptr,
                         std::chrono::milliseconds limit = std::chrono::minutes(10));

  // Lets all mail the relays refused for good be forwarded again by the next
  // pass (between passes); the count.
  int RetryRefused();
  // Reads the settings file again between passes when someone else wrote it
  // (true when it did); with `force`, whatever the file looks like.
  bool ReloadSettings(bool force = false);

  const Settings& settings() const;
  // A settings edit: refused (false) while a command runs; while it is open no
  // command starts. ApplySettings takes the edited settings (repaired as the
  // preferences repair them) and saves them; the edit stays open.
  [[nodiscard]] bool BeginSettingsEdit();
  void ApplySettings(const Settings& edited);
  void EndSettingsEdit();
  bool editing() const;
  // The history list's column widths, kept with the settings.
  void SetColumnWidths(std::span<const int> widths);

  // When the window exists: true when the front end must start the
  // three-second start-up timer.
  bool WindowCreated();
  // A command; false when it was refused (a command runs). kQuit answers
  // whether the program may end.
  bool Execute(Command command);
  // Waits for the running command (at most `limit`); true when idle.
  bool WaitIdle(std::chrono::milliseconds limit = std::chrono::milliseconds::max());
  // Ends a run that does not finish within `grace`; nothing is marked as
  // handled that was not.
  void Stop(std::chrono::milliseconds grace);

  bool working() const;
  bool started() const;
  // The last start-up run was refused for the account settings.
  bool startup_refused() const;
  // Error entries recorded since start-up.
  int error_count() const;
  // Messages forwarded and connections made since start-up.
  int forwarded_count() const;
  int connection_count() const;
  // False once a running command has shown no sign of life for twice as long
  // as the watchdog allows it: the watchdog could not bring it back, and a
  // service manager should restart the program.
  bool responsive() const;
  // The status bar's summary.
  std::string SummaryText() const;
  int SummaryKind() const;
  std::string HistoryPath() const;
  // Where the settings, the stores and the sign-ins' tokens live.
  std::string DataDirectory() const;

 private:
  friend struct EngineAccess;
  using ServicesFactory = std::function<std::unique_ptr<RunServices>(Run&)>;
  // An engine over a core and protocol objects made elsewhere (tests).
  Engine(std::unique_ptr<EngineCore> core, ServicesFactory factory);
  void Start();

  std::unique_ptr<EngineCore> core_;
  ServicesFactory factory_;
  std::unique_ptr<CommThread> worker_;
  std::unique_ptr<Supervisor> supervisor_;
};

}  // namespace quillet
