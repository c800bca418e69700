#include "headless_app.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "console_ui.h"
#include "instance_lock.h"
#include "quillet/engine.h"
#include "quillet/settings.h"
#include "quillet/settings_text.h"
#include "quillet/version.h"

namespace quillet {
namespace {

constexpr char kUsage[] =
    "Usage: quilletpost [OPTION]...\n"
    "Without options, the desktop program starts (when there is a display).\n"
    "Forwards the mail of up to ten POP3 mailboxes through SMTP relays.\n"
    "\n"
    "  --headless               run unattended: a pass at once, then every minute the\n"
    "                           accounts that are due, until SIGINT or SIGTERM\n"
    "  --headless --once        run one forwarding pass over all accounts and exit\n"
    "  --log-file FILE          also append the console lines to FILE\n"
    "  --demo                   forward sample mail between local servers and show it\n"
    "  --export-settings [FILE] write the settings as text to FILE or stdout\n"
    "  --import-settings FILE   apply the settings of FILE and save them\n"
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
    "\n"
    "Exit status of --once: 0 when the run recorded no error, 1 when it did,\n"
    "2 when the run was refused or the command line was wrong.\n";

int Usage(std::FILE* err) {
  std::fputs(kUsage, err);
  return 2;
}

int ExportSettings(const Directories& dirs, const std::string* file, std::FILE* out,
                   std::FILE* err) {
  auto settings = std::make_unique<Settings>();
  SettingsPaths paths{dirs.current, dirs.config, false};
  std::string unread = LoadSettings(*settings, paths, ScreenSize{});
  if (!unread.empty()) std::fprintf(err, "quilletpost: not read: %s\n", unread.c_str());
  std::string text = ExportSettingsText(*settings);
  if (file == nullptr) {
    std::fwrite(text.data(), 1, text.size(), out);
    return 0;
  }
  // The text holds passwords: a new file is the user's alone.
  int fd = open(file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  bool written = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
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

int ImportSettings(const Directories& dirs, const std::string& file, std::FILE* err) {
  std::ifstream f(file, std::ios::binary);
  if (!f) {
    std::fprintf(err, "quilletpost: cannot read %s\n", file.c_str());
    return 2;
  }
  std::stringstream buffer;
  buffer << f.rdbuf();
  auto settings = std::make_unique<Settings>();
  SettingsPaths paths{dirs.current, dirs.config, false};
  ScreenSize screen;
  std::string unread = LoadSettings(*settings, paths, screen);
  if (!unread.empty()) std::fprintf(err, "quilletpost: not read: %s\n", unread.c_str());
  std::string error;
  if (!ImportSettingsText(buffer.str(), *settings, error)) {
    std::fprintf(err, "quilletpost: %s: %s\n", file.c_str(), error.c_str());
    return 2;
  }
  ApplyFixUps(*settings, screen);
  if (!SaveSettings(*settings, paths, screen, nullptr)) {
    std::fprintf(err, "quilletpost: cannot write %s\n", paths.SettingsPath().c_str());
    return 2;
  }
  return 0;
}

// Everything a headless run keeps alive: its console and the engine.
struct HeadlessRun {
  HeadlessRun(const RunContext& context, const std::string& log_file, bool once)
      : ui(clock, context.out, context.err, log_file),
        engine(clock, ui, EngineOptions{context.dirs, ScreenSize{}, once}) {
    engine.Load();
  }
  SystemClock clock;
  ConsoleUi ui;
  Engine engine;
};

std::string LockDirectory(const RunContext& context) {
  return context.lock_dir.empty() ? InstanceLock::DefaultDirectory(context.dirs.config)
                                  : context.lock_dir;
}

int AlreadyRunning(const InstanceLock& lock, std::FILE* out) {
  std::fprintf(
      out, "quilletpost: another instance is already running (pid %ld, lock %s); nothing to do.\n",
      lock.holder(), lock.path().c_str());
  return 0;
}

}  // namespace

void StopSignal::Request() {
  std::lock_guard<std::mutex> lock(mutex_);
  requested_ = true;
  cv_.notify_all();
}

bool StopSignal::WaitFor(uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return requested_; });
}

bool StopSignal::requested() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requested_;
}

int RunOnce(const RunContext& context, const std::string& log_file) {
  InstanceLock lock(LockDirectory(context));
  if (!lock.acquired()) return AlreadyRunning(lock, context.out);
  HeadlessRun run(context, log_file, true);
  Engine& engine = run.engine;
  engine.WindowCreated();
  // The debug reminder is an error-kind entry, but not an error of the run.
  int errors_before = engine.error_count();
  engine.Execute(Command::kStartForwarding);
  // The watchdog looks in every minute, as in the daemon: no pass is stuck for ever.
  while (!engine.WaitIdle(std::chrono::milliseconds(context.tick_ms)))
    engine.Execute(Command::kWatchdog);
  engine.Save();
  if (engine.startup_refused()) return 2;
  return engine.error_count() > errors_before ? 1 : 0;
}

int RunDaemon(const RunContext& context, const std::string& log_file) {
  InstanceLock lock(LockDirectory(context));
  if (!lock.acquired()) return AlreadyRunning(lock, context.out);
  HeadlessRun run(context, log_file, false);
  Engine& engine = run.engine;
  StopSignal never;
  StopSignal& stop = context.stop != nullptr ? *context.stop : never;
  engine.WindowCreated();
  engine.Execute(Command::kStartForwarding);
  while (!stop.WaitFor(context.tick_ms)) engine.Execute(Command::kTick);
  // A pass in progress may finish; one that will not is cancelled, and the
  // UIDL store keeps its last saved state, so nothing is marked as handled
  // that was not.
  engine.Stop(std::chrono::seconds(30));
  // Nobody can answer the question here: mail is deleted on quit only when
  // that needs no confirmation.
  engine.Execute(Command::kQuit);
  engine.Save();
  std::fprintf(context.out, "quilletpost: stopped; settings saved.\n");
  return 0;
}

int RunHeadlessApp(const std::vector<std::string>& args, const RunContext& context) {
  bool headless = false, once = false;
  std::string log_file;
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
      if (args.size() > i + 2) return Usage(context.err);
      return ExportSettings(context.dirs, i + 1 < args.size() ? &args[i + 1] : nullptr, context.out,
                            context.err);
    }
    if (a == "--import-settings") {
      if (args.size() != i + 2) return Usage(context.err);
      return ImportSettings(context.dirs, args[i + 1], context.err);
    }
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
    } else {
      std::fprintf(context.err, "quilletpost: unknown option %s\n", a.c_str());
      return Usage(context.err);
    }
  }
  if (once) return RunOnce(context, log_file);
  if (headless) return RunDaemon(context, log_file);
  std::fputs(
      "quilletpost: the desktop program is not part of this build; use --headless (see --help)\n",
      context.err);
  return 2;
}

}  // namespace quillet
