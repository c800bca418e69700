#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "quillet/engine.h"

namespace quillet {

// What reaches the daemon's thread from outside: a request to stop or to read
// the settings again (from a signal or a test), and work handed over by the
// control channel.
class StopSignal {
 public:
  void Request();
  // SIGHUP: the settings are read again.
  void RequestReload();
  // Runs `work` on the thread that waits.
  void Post(std::function<void()> work);
  // Waits at most `milliseconds`, or until posted work or a reload (through
  // `reload`) came and was run; true when a stop was requested.
  bool WaitFor(uint32_t milliseconds, const std::function<void()>& reload = {});
  bool requested();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool requested_ = false;
  bool reload_ = false;
  std::vector<std::function<void()>> work_;
};

// Where and how the command-line program runs.
struct RunContext {
  Directories dirs;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  StopSignal* stop = nullptr;  // the daemon runs until this is requested
  uint32_t tick_ms = 60000;    // the pass timer
  std::string lock_dir;        // where the single-instance lock lives; empty: the default
  Clock* clock = nullptr;      // the sign-in's waits; null: the system's
  // Opens an address in a browser; null: the desktop's, when there is one.
  std::function<bool(const std::string&)> open_url;
  int sign_in_wait_seconds = 600;
};

// Exit status of a run that did not happen (another instance runs, or the
// instance lock cannot be had): EX_TEMPFAIL, so that cron and timers say so.
inline constexpr int kExitTemporaryFailure = 75;

// One "Start forwarding" run over all accounts, then exit (0 clean, 1 errors
// recorded, 2 refused, 75 when another instance runs).
int RunOnce(const RunContext& context, const std::string& log_file, bool verbose = false);
// The unattended program: a run at once, then a tick every minute, until stopped.
int RunDaemon(const RunContext& context, const std::string& log_file, bool verbose = false);
// Forwards sample mail between small local servers and shows what happened.
int RunDemo(std::FILE* out, std::FILE* err);

// The command line (without the program name); returns the exit status.
int RunHeadlessApp(const std::vector<std::string>& args, const RunContext& context);

}  // namespace quillet
