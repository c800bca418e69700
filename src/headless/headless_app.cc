/*
 * Turns the command line into one action and its exit status. One-shot commands (help, version,
 * settings export and import, retry-refused, discover, check, authorize, history, demo) return at
 * once, while --once and --headless take the instance lock and build a HeadlessRun around the
 * engine. When the lock is held elsewhere, import and retry-refused hand their request to the
 * running program through AskInstance, and that program's ControlServer posts the request onto the
 * daemon thread. The daemon thread sleeps in StopSignal::WaitFor, which also runs posted work and
 * SIGHUP reloads. Anything that must not overlap a pass is held back while engine.working() is
 * true.
 */
#include "headless_app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <utility>

#include "console_ui.h"
#include "control_channel.h"
#include "history_command.h"
#include "instance_lock.h"
#include "quillet/check.h"
#include "quillet/discovery.h"
#include "quillet/engine.h"
#include "quillet/oauth.h"
#include "quillet/settings.h"
#include "quillet/settings_text.h"
#include "quillet/text.h"
#include "quillet/version.h"
#include "service_notifier.h"

namespace quillet {
namespace {

// Printed to stdout for --help with status 0, and to stderr through Usage with status 2.
constexpr char kUsage[] =
    "Usage: quilletpost [OPTION]...\n"
    "Without options, the desktop program starts (when there is a display).\n"
    "Forwards the mail of up to ten POP3 mailboxes through SMTP relays.\n"
    "\n"
    "  --headless               run unattended: a pass at once, then every minute the\n"
    "                           accounts that are due, until SIGINT or SIGTERM\n"
    "  --headless --once        run one forwarding pass over all accounts and exit\n"
    "  --log-file FILE          also append the console lines to FILE\n"
    "  --verbose                progress lines in the system journal too\n"
    "  --retry-refused          forward again, with the next pass, the mail the relays\n"
    "                           refused for good (it is otherwise tried again only\n"
    "                           once the account's forwarding settings change)\n"
    "  --discover ADDRESS       find the POP3 server and relay of a mail address and\n"
    "                           print the settings text for it, saying where each\n"
    "                           value came from (progress on standard error)\n"
    "  --check [N]              sign in to the servers of every enabled account (or\n"
    "                           account N, as [account.N]) without forwarding or\n"
    "                           deleting anything, and say what each answered\n"
    "  --authorize N [--browser]\n"
    "                           sign account N in by OAuth 2.0: with a code typed on\n"
    "                           the provider's page (the device grant), or through a\n"
    "                           browser; the sign-in is kept in the keyring, else in\n"
    "                           quillet3.tokens (mode 0600) beside the settings\n"
    "  --history [--account N] [--since DATE] [--errors] [--json]\n"
    "                           the history log, one entry per line, oldest first:\n"
    "                           account N's (as [account.N]), those since DATE\n"
    "                           (2026-12-01 or 2026-12-01T10:00), the errors, or as\n"
    "                           JSON objects\n"
    "  --demo                   forward sample mail between local servers and show it\n"
    "  --export-settings [FILE] write the settings as text to FILE or stdout\n"
    "  --import-settings FILE   apply the settings of FILE and save them; a running\n"
    "                           instance takes them at once\n"
    "  --help                   show this help and exit\n"
    "  --version                show the version and exit\n"
    "\n"
    "Settings, the UIDL store and the history log live in the current directory\n"
    "when it holds quillet3.prf, else in $XDG_CONFIG_HOME/quilletpost\n"
    "(by default ~/.config/quilletpost).\n"
    "\n"
    "Besides the fields of quillet3.prf, each [account.N] of the settings text\n"
    "takes these, kept in quillet3.ext beside it:\n"
    "  pop3_security, smtp_security   none, starttls (STLS, STARTTLS) or tls\n"
    "  tls_ca_file                    PEM file of the authorities trusted instead\n"
    "                                 of the system's\n"
    "  tls_fingerprint                SHA-256 fingerprint of the one server\n"
    "                                 certificate accepted\n"
    "  pop3_password_command,         a command (no shell) whose first line of\n"
    "  smtp_password_command          output is the password or token\n"
    "  pop3_sasl, smtp_sasl           default, xoauth2 or oauthbearer\n"
    "  password_keyring               1: the passwords are in the session's keyring\n"
    "                                 (the window puts them there when one runs)\n"
    "  oauth_provider                 microsoft, google, or \"\" for one's own\n"
    "  oauth_issuer                   the provider's address; its metadata names\n"
    "                                 the endpoints\n"
    "  oauth_authorization_url,       the endpoints themselves, over the\n"
    "  oauth_token_url,               provider's and the metadata's\n"
    "  oauth_device_url\n"
    "  oauth_client_id,               the application registered with the\n"
    "  oauth_client_secret            provider (the secret may be empty)\n"
    "  oauth_scope                    over the provider's scopes\n"
    "\n"
    "Exit status of --once: 0 when the run recorded no error, 1 when it did,\n"
    "2 when the run was refused or the command line was wrong, 75 when it could\n"
    "not run (another instance runs, or the instance lock cannot be had).\n"
    "SIGHUP makes the daemon read its settings again.\n";

// Returns 2, the wrong-command-line status, so a caller can write `return Usage(err)`.
int Usage(std::FILE* err) {
  std::fputs(kUsage, err);
  return 2;
}

// --discover ADDRESS: a settings text for the servers found for it.
int DiscoverServers(const RunContext& context, const std::string& address) {
  SystemClock clock;
  // Progress goes to err through TerminalSafe, so stdout carries only the settings text and can be
  // redirected into a file.
  Discovery found = Discover(address, clock, [&](const std::string& step) {
    std::fprintf(context.err, "quilletpost: %s\n", TerminalSafe(step).c_str());
  });
  // Nothing found at all: stdout stays empty and the status is 1.
  if (!found.pop3_found && !found.smtp_found) {
    std::fprintf(context.err,
                 "quilletpost: no POP3 server or relay was found for %s (the places looked at are "
                 "above); ask the provider for its POP3 and SMTP settings.\n",
                 address.c_str());
    return 1;
  }
  std::string text = DiscoverySettingsText(found, address, 0);
  std::fwrite(text.data(), 1, text.size(), context.out);
  // Half a result still writes the text, then names what is missing and returns 1. For example, a
  // POP3 server found without a relay prints "no relay was found".
  if (!found.pop3_found || !found.smtp_found) {
    std::fprintf(context.err, "quilletpost: no %s was found for %s.\n",
                 found.pop3_found ? "relay" : "POP3 server", address.c_str());
    return 1;
  }
  return 0;
}

// --check [N]: signs in to the servers of every enabled account (or of
// account N) and says in a sentence what each answered.
int CheckAccounts(const RunContext& context, const std::vector<std::string>& args) {
  // -1 selects every enabled account. One argument selects that account through ParseAccountIndex,
  // and more than one is a usage error.
  int only = -1;
  if (args.size() > 1) return Usage(context.err);
  if (args.size() == 1) {
    if (!ParseAccountIndex(args[0], only)) return Usage(context.err);
  }
  auto settings = std::make_unique<Settings>();
  SettingsPaths paths{context.dirs.current, context.dirs.config, false};
  LoadSettings(*settings, paths, ScreenSize{});
  SystemClock clock;
  int checked = 0, failed = 0;
  for (int k = 0; k < kAccountCount; ++k) {
    const Account& a = settings->accounts[k];
    // With N, account N is checked even when disabled. Without N, disabled accounts are skipped.
    if (only >= 0 ? k != only : a.enabled == 0) continue;
    // Skipped accounts do not count as checked. So `--check 3` on an account with no server ends
    // with status 2, and prints no "no enabled account" line.
    if (a.pop3_server[0] == '\0') {
      std::fprintf(context.err, "quilletpost: account %d has no server to check.\n", k);
      continue;
    }
    std::string name = SjisToUtf8(AccountLabelOrIndex(a, k));
    // Each ServerCheck counts once. Successes go to out and failures to err, so a script can
    // separate them.
    for (const ServerCheck& c : CheckServers(*settings, k, clock, paths.DataDirectory())) {
      ++checked;
      failed += c.ok ? 0 : 1;
      std::fprintf(c.ok ? context.out : context.err, "%s: %s: %s\n", name.c_str(), c.server.c_str(),
                   TerminalSafe(c.sentence).c_str());
    }
  }
  // Status 2 when nothing was checked, 1 when any check failed, 0 when all answered well.
  if (checked == 0) {
    if (only < 0) std::fputs("quilletpost: no enabled account to check.\n", context.err);
    return 2;
  }
  return failed == 0 ? 0 : 1;
}

// The desktop's browser, when there is a desktop.
bool OpenInBrowser(const std::string& url) {
  // Without X11 or Wayland it returns false without starting a process.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The child's stdin, stdout and stderr go to /dev/null so xdg-open cannot write into the
    // console. If /dev/null cannot be opened, the inherited descriptors stay.
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    execlp("xdg-open", "xdg-open", url.c_str(), static_cast<char*>(nullptr));
    // _exit in the child skips atexit handlers and stdio flushing inherited from the parent. The
    // 127 makes the parent see a nonzero status and return false.
    _exit(127);
  }
  int status = 0;
  // Success means xdg-open itself exited with 0; the browser it starts is not waited for.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// --authorize N [--browser]: signs account N in by OAuth 2.0.
int AuthorizeAccount(const RunContext& context, const std::vector<std::string>& args) {
  // Accepted forms are "N" and "N --browser". Any other second argument, or more than two, gives
  // the usage text.
  bool browser = args.size() == 2 && args[1] == "--browser";
  int k = -1;
  if (args.empty() || args.size() > 2 || (args.size() == 2 && !browser) ||
      !ParseAccountIndex(args[0], k))
    return Usage(context.err);
  auto settings = std::make_unique<Settings>();
  SettingsPaths paths{context.dirs.current, context.dirs.config, false};
  LoadSettings(*settings, paths, ScreenSize{});
  SystemClock system_clock;
  // A context clock lets a test drive the device-code waits. Otherwise the local SystemClock is
  // used, and it lives until the function returns.
  Clock& clock = context.clock != nullptr ? *context.clock : system_clock;
  SignInIo io;
  io.say = [&](const std::string& line) {
    std::fprintf(context.out, "%s\n", TerminalSafe(line).c_str());
    std::fflush(context.out);
  };
  io.open = context.open_url ? context.open_url : OpenInBrowser;
  io.wait_seconds = context.sign_in_wait_seconds;
  // The result message goes to out on success and to err on failure, with status 0 or 1.
  SignInResult result = browser
                            ? SignInWithBrowser(*settings, k, paths.DataDirectory(), io)
                            : SignInWithDeviceCode(*settings, k, paths.DataDirectory(), clock, io);
  std::fprintf(result.ok ? context.out : context.err, "quilletpost: account %d: %s\n", k,
               TerminalSafe(result.message).c_str());
  return result.ok ? 0 : 1;
}

int ExportSettings(const Directories& dirs, const std::string* file, std::FILE* out,
                   std::FILE* err) {
  auto settings = std::make_unique<Settings>();
  SettingsPaths paths{dirs.current, dirs.config, false};
  // Anything unread is reported, but the export still writes whatever settings did load.
  std::string unread = LoadSettings(*settings, paths, ScreenSize{});
  if (!unread.empty()) std::fprintf(err, "quilletpost: not read: %s\n", unread.c_str());
  std::string text = ExportSettingsText(*settings);
  if (file == nullptr) {
    std::fwrite(text.data(), 1, text.size(), out);
    return 0;
  }
  // The text holds passwords: a new file is the user's alone.
  int fd = open(file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // fdopen owns the descriptor once it succeeds, so close is called only when fdopen failed;
  // otherwise fclose releases it.
  std::FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  bool written = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose flushes the buffered text, so a full disk may show only here. Its result is therefore
  // combined with the fwrite result.
  if (f != nullptr)
    written = std::fclose(f) == 0 && written;
  else if (fd >= 0)
    close(fd);
  if (!written) {
    std::fprintf(err, "quilletpost: cannot write %s\n", file->c_str());
    return 2;
  }
  return 0;
}

// An empty lock_dir means the default directory under the configuration directory.
std::string LockDirectory(const RunContext& context) {
  return context.lock_dir.empty() ? InstanceLock::DefaultDirectory(context.dirs.config)
                                  : context.lock_dir;
}

// Where the desktop program's single-instance server listens: the name it
// takes in the temporary directory, as Qt places it.
std::string DesktopSocketPath() {
  // TMPDIR counts only when it is absolute. Trailing slashes are trimmed down to a lone "/", so
  // TMPDIR="/tmp//" with USER unset gives "/tmp/Quillet_3.0-user".
  const char* tmp = std::getenv("TMPDIR");
  const char* user = std::getenv("USER");
  std::string dir = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir + "/Quillet_3.0-" + (user != nullptr ? user : "user");
}

int ImportSettings(const RunContext& context, const std::string& file) {
  std::FILE* err = context.err;
  std::ifstream f(file, std::ios::binary);
  if (!f) {
    std::fprintf(err, "quilletpost: cannot read %s\n", file.c_str());
    return 2;
  }
  std::stringstream buffer;
  buffer << f.rdbuf();
  std::string text = buffer.str();
  auto settings = std::make_unique<Settings>();
  SettingsPaths paths{context.dirs.current, context.dirs.config, false};
  ScreenSize screen;
  std::vector<std::string> problems;
  // The current settings are loaded first, so the imported text is applied over them. Load
  // problems are printed but do not stop the import.
  std::string unread = LoadSettings(*settings, paths, screen, &problems);
  for (const std::string& p : problems) std::fprintf(err, "quilletpost: %s\n", p.c_str());
  if (!unread.empty()) std::fprintf(err, "quilletpost: not read: %s\n", unread.c_str());
  std::string error;
  std::vector<std::string> warnings;
  // The text is checked in memory before any running program is asked. A file that fails here
  // changes nothing anywhere and gives status 2.
  if (!ImportSettingsText(text, *settings, error, ImportScope::kAll, &warnings)) {
    std::fprintf(err, "quilletpost: %s: %s\n", file.c_str(), error.c_str());
    return 2;
  }
  for (const std::string& w : warnings)
    std::fprintf(err, "quilletpost: %s: warning: %s\n", file.c_str(), w.c_str());
  // A running instance takes the text itself: the window when it runs (it
  // answers on its own socket), else the daemon through the lock's socket.
  std::string window = DesktopSocketPath();
  struct stat socket_stat {};
  // The window is asked only when a socket exists at its path. If AskInstance fails there, for
  // example on a leftover socket, the lock path below is tried.
  if (lstat(window.c_str(), &socket_stat) == 0 && S_ISSOCK(socket_stat.st_mode)) {
    std::string answer;
    if (AskInstance(window, "settings", text, answer, 60 * 1000)) {
      // A reply starting with "ok" gives 0. A refusal containing "busy" gives 75 so the import can
      // be repeated later; any other refusal gives 2.
      if (answer.rfind("ok", 0) == 0) return 0;
      std::fprintf(err, "quilletpost: the running window refused the settings: %s", answer.c_str());
      return answer.find("busy") != std::string::npos ? kExitTemporaryFailure : 2;
    }
  }
  std::string directory = LockDirectory(context);
  // If the lock is had here, no daemon holds it, and it stays held until the function returns. A
  // daemon starting meanwhile finds it taken.
  InstanceLock lock(directory);
  if (!lock.acquired()) {
    std::string answer;
    // The daemon applies the text only between passes, hence the fifteen-minute wait. If it cannot
    // be reached, nothing is saved and the status is 75.
    if (!AskInstance(ControlPath(directory), "settings", text, answer, 15 * 60 * 1000)) {
      std::fprintf(err,
                   "quilletpost: another instance runs (pid %ld) and could not take the "
                   "settings: %s\nquilletpost: nothing was changed; stop it and import again.\n",
                   lock.holder(), answer.c_str());
      return kExitTemporaryFailure;
    }
    if (answer.rfind("ok", 0) == 0) return 0;
    std::fprintf(err, "quilletpost: the running instance refused the settings: %s", answer.c_str());
    return 2;
  }
  // This path saves the settings itself. The instance paths above send the raw text, which the
  // receiver applies.
  ApplyFixUps(*settings, screen);
  if (!SaveSettings(*settings, paths, screen, nullptr, &error)) {
    std::fprintf(err, "quilletpost: the settings were not saved: %s\n", error.c_str());
    return 2;
  }
  return 0;
}

// Everything a headless run keeps alive: its console and the engine.
struct HeadlessRun {
  // Members are built in declaration order (clock, ui, engine), whatever the initializer list
  // says, and destroyed in reverse. So the clock and console outlive the engine that refers to
  // them, and Load runs only once both exist.
  HeadlessRun(const RunContext& context, const std::string& log_file, bool once,
              bool verbose = false)
      : ui(clock, context.out, context.err, log_file,
           ConsoleStyle{IsJournalStream(context.err), verbose}),
        engine(clock, ui, EngineOptions{context.dirs, ScreenSize{}, once}) {
    engine.Load();
  }
  SystemClock clock;
  ConsoleUi ui;
  Engine engine;
};

int AlreadyRunning(const InstanceLock& lock, std::FILE* err) {
  // A positive holder means another process has the lock. Otherwise the lock could not be made,
  // and its error is shown instead; both cases return 75.
  if (lock.holder() > 0)
    std::fprintf(err,
                 "quilletpost: another instance is already running (pid %ld, lock %s); this run "
                 "did not happen.\n",
                 lock.holder(), lock.path().c_str());
  else
    std::fprintf(err,
                 "quilletpost: the instance lock %s cannot be taken: %s; this run did not "
                 "happen.\n",
                 lock.path().c_str(), lock.error().c_str());
  return kExitTemporaryFailure;
}

// Mail the relays refused for good is let go, to be forwarded by the next
// pass: by the running instance when there is one.
int RetryRefusedMail(const RunContext& context) {
  std::string directory = LockDirectory(context);
  InstanceLock lock(directory);
  int count = 0;
  // The lock is held elsewhere, so the running instance is asked. Its reply must start with "ok "
  // and carry the count: "ok 3\n" gives atoi("3\n") = 3.
  if (!lock.acquired()) {
    std::string answer;
    // No connection, or any other reply, gives 75 and no count.
    if (!AskInstance(ControlPath(directory), "retry-refused", "", answer, 15 * 60 * 1000) ||
        answer.rfind("ok ", 0) != 0) {
      std::fprintf(context.err, "quilletpost: the running instance (pid %ld) did not answer: %s\n",
                   lock.holder(), answer.c_str());
      return kExitTemporaryFailure;
    }
    count = std::atoi(answer.c_str() + 3);
  } else {
    // No instance runs, so a local engine loads the settings and lets the refused mail go; nothing
    // is forwarded by this run.
    HeadlessRun run(context, std::string(), false);
    count = run.engine.RetryRefused();
  }
  std::fprintf(context.out,
               "quilletpost: %d refused mail(s) will be forwarded again by the next pass.\n",
               count);
  return 0;
}

}  // namespace

void StopSignal::Request() {
  // The flag is set under the mutex, so a WaitFor between its check and its wait cannot miss the
  // notify.
  std::lock_guard<std::mutex> lock(mutex_);
  requested_ = true;
  cv_.notify_all();
}

void StopSignal::RequestReload() {
  std::lock_guard<std::mutex> lock(mutex_);
  reload_ = true;
  cv_.notify_all();
}

// Queued work runs later in WaitFor on the waiting thread, not on the caller's thread.
void StopSignal::Post(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(mutex_);
  work_.push_back(std::move(work));
  cv_.notify_all();
}

// Returns true on stop, and otherwise false after a timeout or after running one batch of work.
// The caller then looks again at what is due.
bool StopSignal::WaitFor(uint32_t milliseconds, const std::function<void()>& reload) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // A stop is checked first, so it wins over pending work and reloads, which then never run.
    if (requested_) return true;
    if (reload_ || !work_.empty()) {
      // The reload flag is cleared even when no reload callback was given.
      bool again = std::exchange(reload_, false);
      // work_ is cleared after the move because a moved-from vector's contents are unspecified.
      std::vector<std::function<void()>> work = std::move(work_);
      work_.clear();
      // The work and the reload run with the mutex released, so they may call Post, Request or
      // requested without deadlock.
      lock.unlock();
      if (again && reload) reload();
      for (auto& w : work) w();
      lock.lock();
      return requested_;  // the caller looks again at what is due
    }
    // The loop re-checks the flags after a spurious wakeup. On timeout the current stop flag is
    // returned.
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) return requested_;
  }
}

bool StopSignal::requested() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requested_;
}

int RunOnce(const RunContext& context, const std::string& log_file, bool verbose) {
  // The lock is held for the whole run, so a second --once or a daemon cannot work on the same
  // files.
  InstanceLock lock(LockDirectory(context));
  if (!lock.acquired()) return AlreadyRunning(lock, context.err);
  HeadlessRun run(context, log_file, true, verbose);
  Engine& engine = run.engine;
  engine.WindowCreated();
  // The debug reminder is an error-kind entry, but not an error of the run.
  int errors_before = engine.error_count();
  engine.Execute(Command::kStartForwarding);
  // The watchdog looks in every minute, as in the daemon: no pass is stuck for ever.
  while (!engine.WaitIdle(std::chrono::milliseconds(context.tick_ms)))
    engine.Execute(Command::kWatchdog);
  // Settings are saved before the status is chosen, also when startup was refused.
  engine.Save();
  // A refused start gives 2 whatever the error count.
  if (engine.startup_refused()) return 2;
  return engine.error_count() > errors_before ? 1 : 0;
}

int RunDaemon(const RunContext& context, const std::string& log_file, bool verbose) {
  std::string directory = LockDirectory(context);
  InstanceLock lock(directory);
  if (!lock.acquired()) return AlreadyRunning(lock, context.err);
  HeadlessRun run(context, log_file, false, verbose);
  Engine& engine = run.engine;
  StopSignal never;
  // Without a context signal, a local StopSignal is used that nothing requests, so this loop does
  // not end through a stop.
  StopSignal& stop = context.stop != nullptr ? *context.stop : never;
  // Work that must not meet a pass waits on this thread until none runs.
  std::vector<std::function<void()>> waiting;
  // Only the daemon thread calls this, from posted work, so `waiting` needs no lock. It is drained
  // only by the loop below once no pass runs.
  auto between_passes = [&engine, &waiting](std::function<void()> work) {
    if (engine.working())
      waiting.push_back(std::move(work));
    else
      work();
  };
  // Settings handed over by another process are applied here, between passes.
  ControlServer control(
      ControlPath(directory), [&](const std::string& name, const std::string& body) -> std::string {
        // Only two request names are known; any other is answered at once without touching the
        // engine.
        if (name != "settings" && name != "retry-refused")
          return "error unknown request " + name + "\n";
        // The promise sits in a shared_ptr because std::function needs a copyable callable, and a
        // promise can only be moved.
        auto answer = std::make_shared<std::promise<std::string>>();
        std::future<std::string> said = answer->get_future();
        // Applied on the daemon's thread between passes: one that runs now
        // is never waited for, so the watchdog keeps looking after it.
        stop.Post([&engine, &between_passes, name, body, answer] {
          between_passes([&engine, name, body, answer] {
            if (name == "retry-refused") {
              answer->set_value("ok " + std::to_string(engine.RetryRefused()) + "\n");
              return;
            }
            std::string error;
            std::vector<std::string> warnings;
            bool ok = engine.ApplySettingsText(body, error, &warnings);
            std::string text = ok ? "ok\n" : "error " + error + "\n";
            for (const std::string& w : warnings) text += "warning: " + w + "\n";
            answer->set_value(text);
          });
        });
        // Polls every 200 ms so that a stop ends the wait with an error reply instead of blocking
        // the control thread; the posted work may then never run.
        while (said.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
          if (stop.requested()) return "error the running instance is stopping\n";
        return said.get();
      });
  // Without the control socket the daemon still runs, but imports from other processes cannot
  // reach it.
  if (!control.listening())
    std::fprintf(context.err,
                 "quilletpost: the control socket %s cannot be made; settings imported while this "
                 "runs are read with the next pass.\n",
                 control.path().c_str());
  // SIGHUP: read at once, or as soon as the pass running now ends.
  bool reload_due = false;
  // Runs inside WaitFor on this thread. During a pass it only marks the reload due, and the loop
  // performs it once the pass ends.
  auto reload = [&engine, &reload_due] {
    if (engine.working())
      reload_due = true;
    else
      engine.ReloadSettings(true);
  };
  // systemd hears of each pass that talked to a server or recorded something.
  ServiceNotifier notifier;
  int forwarded_before = 0, errors_before = 0, connections_before = 0;
  // Counters are stored at every command, so each status reports only the change since the last
  // one. For example, forwarded 10 to 13 with errors steady gives PassStatus(3, 0), sent when the
  // command ends.
  run.ui.OnCommand([&](bool running) {
    int forwarded = engine.forwarded_count(), errors = engine.error_count(),
        connections = engine.connection_count();
    if (!running && (connections != connections_before || forwarded != forwarded_before ||
                     errors != errors_before))
      notifier.Status(PassStatus(forwarded - forwarded_before, errors - errors_before));
    forwarded_before = forwarded;
    errors_before = errors;
    connections_before = connections;
  });
  engine.WindowCreated();
  // Ready is sent before the first pass starts, so systemd's wait for startup does not depend on
  // the servers.
  notifier.Ready("started; no pass yet");
  engine.Execute(Command::kStartForwarding);
  using Steady = std::chrono::steady_clock;
  // The first tick comes one tick_ms after start; the immediate pass is the kStartForwarding
  // above.
  auto next_tick = Steady::now() + std::chrono::milliseconds(context.tick_ms);
  auto ping = notifier.ping_interval();
  for (;;) {
    // Work waiting for the pass to end is looked at often; ticks come as set.
    auto until_tick =
        std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - Steady::now());
    // A missed tick clamps to 0. Pending work shortens the wait to 200 ms, and the ping interval
    // caps it: with a tick 45 s away, work waiting and a 30 s ping, the wait is 200 ms.
    uint32_t wait = static_cast<uint32_t>(std::max<int64_t>(0, until_tick.count()));
    if (reload_due || !waiting.empty()) wait = std::min<uint32_t>(wait, 200);
    if (ping.count() > 0) wait = std::min<uint32_t>(wait, static_cast<uint32_t>(ping.count()));
    // The pings say this loop and the engine's own watchdog are alive: a
    // command the watchdog could not bring back stops them.
    if (engine.responsive()) notifier.Ping();
    // A stop leaves the loop; shutdown follows.
    if (stop.WaitFor(wait, reload)) break;
    // Never waited for during a pass: the watchdog must keep its eye on it.
    if (!engine.working()) {
      // std::exchange empties `waiting` before the work runs, so this batch runs once.
      for (auto& work : std::exchange(waiting, {})) work();
      if (std::exchange(reload_due, false)) engine.ReloadSettings(true);
    }
    // Early wakeups, for work or pings, skip the tick.
    if (Steady::now() < next_tick) continue;
    // The next tick is measured from now, so a late wakeup does not cause a burst of ticks.
    next_tick = Steady::now() + std::chrono::milliseconds(context.tick_ms);
    // Settings written by another program are taken before the next pass.
    if (!engine.working()) engine.ReloadSettings();
    engine.Execute(Command::kTick);
  }
  // systemd hears of the stop before the possibly long wait below.
  notifier.Stopping();
  // A pass in progress may finish; one that will not is cancelled, and the
  // UIDL store keeps its last saved state, so nothing is marked as handled
  // that was not.
  engine.Stop(std::chrono::seconds(30));
  // Nobody can answer the question here: mail is deleted on quit only when
  // that needs no confirmation.
  engine.Execute(Command::kQuit);
  // Settings are saved after the quit command, so its changes are kept.
  engine.Save();
  std::fprintf(context.out, "quilletpost: stopped; settings saved.\n");
  return 0;
}

int RunHeadlessApp(const std::vector<std::string>& args, const RunContext& context) {
  bool headless = false, once = false, verbose = false;
  std::string log_file;
  // Options are read left to right, and the first action option decides the run. --discover,
  // --check, --authorize and --history count only as the first argument; their remaining arguments
  // go to them.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help") {
      std::fputs(kUsage, context.out);
      return 0;
    }
    if (a == "--version") {
      std::fprintf(context.out, "QuilletPost %s\n", kProductBanner);
      return 0;
    }
    if (a == "--export-settings") {
      // At most one argument may follow --export-settings. Without one, the settings go to stdout.
      if (args.size() > i + 2) return Usage(context.err);
      return ExportSettings(context.dirs, i + 1 < args.size() ? &args[i + 1] : nullptr, context.out,
                            context.err);
    }
    if (a == "--import-settings") {
      if (args.size() != i + 2) return Usage(context.err);
      return ImportSettings(context, args[i + 1]);
    }
    if (a == "--retry-refused") {
      // --retry-refused must stand alone.
      if (args.size() != 1) return Usage(context.err);
      return RetryRefusedMail(context);
    }
    if (a == "--discover" && i == 0) {
      if (args.size() != 2) return Usage(context.err);
      return DiscoverServers(context, args[1]);
    }
    if (a == "--check" && i == 0)
      return CheckAccounts(context, std::vector<std::string>(args.begin() + 1, args.end()));
    if (a == "--authorize" && i == 0)
      return AuthorizeAccount(context, std::vector<std::string>(args.begin() + 1, args.end()));
    if (a == "--history" && i == 0)
      return ShowHistory(context.dirs, std::vector<std::string>(args.begin() + 1, args.end()),
                         context.out, context.err);
    if (a == "--demo") {
      if (args.size() != 1) return Usage(context.err);
      return RunDemo(context.out, context.err);
    }
    if (a == "--headless") {
      headless = true;
    } else if (a == "--once") {
      once = true;
    } else if (a == "--log-file" && i + 1 < args.size()) {
      log_file = args[++i];
    } else if (a == "--verbose") {
      verbose = true;
    } else {
      std::fprintf(context.err, "quilletpost: unknown option %s\n", a.c_str());
      return Usage(context.err);
    }
  }
  // --once runs one pass with or without --headless. --headless alone starts the daemon, and
  // neither option gives status 2.
  if (once) return RunOnce(context, log_file, verbose);
  if (headless) return RunDaemon(context, log_file, verbose);
  std::fputs(
      "quilletpost: the desktop program is not part of this build; use --headless (see --help)\n",
      context.err);
  return 2;
}

}  // namespace quillet
