#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "demo_servers.h"
#include "headless_app.h"
#include "quillet/settings.h"
#include "store/settings_file.h"
#include "store/settings_text.h"
#include "support/sandbox.h"
#include "support/test_helpers.h"

namespace quillet {
namespace {

using testing::WaitUntil;

class DaemonTest : public testing::SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    pop3.AddMailbox("carol", "pw");
    // A settings file in the working directory makes it the data directory.
    auto settings = std::make_unique<Settings>();
    ApplyDefaults(*settings, ScreenSize{});
    ApplyFixUps(*settings, ScreenSize{});
    std::string error;
    ASSERT_TRUE(ImportSettingsText(
        "[account.0]\nenabled = 1\npop3_user = \"carol\"\npop3_password = \"pw\"\n"
        "pop3_server = \"127.0.0.1\"\nsmtp_server = \"127.0.0.1\"\nmail_address = "
        "\"carol@example.org\"\n"
        "forward_to = \"phone@example.net\"\ncheck_interval_minutes = 1\nsmtp_port_manual = 1\n"
        "delete_after_forward = 1\npop3_port = " +
            std::to_string(pop3.port()) + "\nsmtp_port = " + std::to_string(smtp.port()) + "\n",
        *settings, error))
        << error;
    SettingsPaths paths{dirs().current, dirs().config, true};
    ASSERT_TRUE(SaveSettings(*settings, paths, ScreenSize{}, nullptr));
  }
  // In a child about to run the real program: the sandbox's directories.
  void InSandbox() {
    if (chdir(dirs().current.c_str()) != 0) _exit(100);
    setenv("XDG_RUNTIME_DIR", root().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root() + "/config").c_str(), 1);
  }
  // The real program's --once in the sandbox, its standard output and error
  // made by `redirect` (in the child); its exit status, or 128 + the signal.
  int RealOnce(const std::function<bool()>& redirect) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      InSandbox();
      if (!redirect()) _exit(101);
      execl(QUILLET_BINARY, QUILLET_BINARY, "--headless", "--once", static_cast<char*>(nullptr));
      _exit(102);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void Mail(const std::string& uid) {
    pop3.Deliver("carol", {uid, "From: x@example.com\r\nSubject: " + uid + "\r\n\r\nbody\r\n"});
  }

  // The daemon's context: ticks of 200 ms, output into `log`, stopped by `stop`.
  RunContext DaemonContext(StopSignal& stop, const std::string& log) {
    RunContext context;
    context.dirs = dirs();
    context.out = std::fopen(log.c_str(), "w");
    context.err = context.out;
    context.stop = &stop;
    context.tick_ms = 200;
    context.lock_dir = root();
    return context;
  }

  DemoPop3Server pop3;
  DemoSmtpServer smtp;
};

TEST_F(DaemonTest, ForwardsBetweenTicksSurvivesAnOutageAndStopsCleanly) {
  Mail("first");
  StopSignal stop;
  std::string log = root() + "/console.txt";
  RunContext context = DaemonContext(stop, log);
  int status = -1;
  std::thread daemon([&] {
    status = RunHeadlessApp({"--headless", "--log-file", root() + "/copy.txt"}, context);
  });

  EXPECT_TRUE(WaitUntil([&] { return smtp.Messages().size() == 1; }));
  Mail("second");
  EXPECT_TRUE(WaitUntil([&] { return smtp.Messages().size() == 2; }));
  EXPECT_TRUE(WaitUntil([&] { return pop3.Count("carol") == 0; }));  // deleted after forwarding
  pop3.SetAvailable(false);
  Mail("during the outage");
  // A pass meets the outage, says so, and forwards nothing.
  EXPECT_TRUE(WaitUntil([&] {
    std::vector<uint8_t> console = ReadFile(log);
    return std::string(console.begin(), console.end()).find("Can't connect to the POP server") !=
           std::string::npos;
  }));
  EXPECT_EQ(smtp.Messages().size(), 2u);
  pop3.SetAvailable(true);
  EXPECT_TRUE(WaitUntil([&] { return smtp.Messages().size() == 3; }));
  EXPECT_TRUE(WaitUntil([&] { return pop3.Count("carol") == 0; }));  // deleted after forwarding

  stop.Request();
  daemon.join();
  std::fclose(context.out);
  EXPECT_EQ(status, 0);
  std::vector<uint8_t> console = ReadFile(log);
  std::string text(console.begin(), console.end());
  EXPECT_NE(text.find("[error] (carol) Can't connect to the POP server"), std::string::npos);
  // ...and which server it was and what it did.
  EXPECT_NE(text.find("POP3 127.0.0.1:" + std::to_string(pop3.port()) +
                      " (in clear): the server closed the connection without an answer"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("stopped; settings saved."), std::string::npos);
  std::vector<uint8_t> copy = ReadFile(root() + "/copy.txt");
  EXPECT_NE(std::string(copy.begin(), copy.end()).find("[forwarded]"), std::string::npos);
  EXPECT_EQ(ReadFile(dirs().current + "/qlt3uidl.mbx").size(), 2949176u);
  EXPECT_EQ(ReadFile(dirs().current + "/quillet3.prf").size(), 334930u);
}

// Under systemd standard error is the journal: a line per event with its
// priority and no time stamp of ours; progress lines only when asked for.
TEST_F(DaemonTest, InTheJournalEachLineCarriesItsPriority) {
  auto once = [&](std::vector<std::string> args) {
    std::string journal = root() + "/journal.txt", out = root() + "/out.txt";
    RunContext context;
    context.dirs = dirs();
    context.out = std::fopen(out.c_str(), "w");
    context.err = std::fopen(journal.c_str(), "w");
    context.lock_dir = root();
    struct stat st {};
    EXPECT_EQ(fstat(fileno(context.err), &st), 0);
    std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    setenv("JOURNAL_STREAM", stream.c_str(), 1);
    RunHeadlessApp(args, context);
    unsetenv("JOURNAL_STREAM");
    std::fclose(context.out);
    std::fclose(context.err);
    EXPECT_TRUE(ReadFile(out).empty());  // everything went to the journal
    std::vector<uint8_t> bytes = ReadFile(journal);
    return std::string(bytes.begin(), bytes.end());
  };
  Mail("first");
  std::string quiet = once({"--headless", "--once"});
  EXPECT_NE(quiet.find("<6>history: [forwarded] (carol) first | "), std::string::npos) << quiet;
  EXPECT_EQ(quiet.find("status:"), std::string::npos) << quiet;
  std::istringstream lines(quiet);
  for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("<", 0), 0u) << line;

  pop3.SetAvailable(false);
  std::string verbose = once({"--headless", "--once", "--verbose"});
  EXPECT_NE(verbose.find("<3>history: [error] (carol) Can't connect to the POP server"),
            std::string::npos)
      << verbose;
  EXPECT_NE(verbose.find("<7>status: "), std::string::npos) << verbose;
}

// The real program, stopped by a real signal.
TEST_F(DaemonTest, TheProgramStopsOnSigtermAndASecondInstanceLeavesAtOnce) {
  Mail("one");
  auto spawn = [&](std::vector<std::string> args, const std::string& output) {
    std::fflush(nullptr);  // the child must not write our buffered output again
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dirs().current.c_str()) != 0) _exit(100);
      setenv("XDG_RUNTIME_DIR", root().c_str(), 1);
      setenv("XDG_CONFIG_HOME", (root() + "/config").c_str(), 1);
      FILE* f = std::freopen(output.c_str(), "w", stdout);
      if (f == nullptr || dup2(fileno(stdout), 2) < 0) _exit(101);
      std::vector<char*> argv;
      std::string program = QUILLET_BINARY;
      argv.push_back(program.data());
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(102);
    }
    return pid;
  };
  pid_t daemon = spawn({"--headless"}, root() + "/daemon.txt");
  ASSERT_GT(daemon, 0);
  EXPECT_TRUE(WaitUntil([&] { return smtp.Messages().size() == 1; }));

  pid_t second = spawn({"--headless", "--once"}, root() + "/second.txt");
  int second_status = -1;
  waitpid(second, &second_status, 0);
  // A run that did not happen says so, to cron and timers too.
  EXPECT_TRUE(WIFEXITED(second_status));
  EXPECT_EQ(WEXITSTATUS(second_status), 75);
  std::vector<uint8_t> said = ReadFile(root() + "/second.txt");
  EXPECT_NE(std::string(said.begin(), said.end()).find("another instance is already running"),
            std::string::npos);

  // SIGHUP reads the settings again, and the daemon goes on.
  kill(daemon, SIGHUP);
  EXPECT_TRUE(WaitUntil([&] {
    return ReadText(root() + "/daemon.txt").find("The settings were read again") !=
           std::string::npos;
  })) << ReadText(root() + "/daemon.txt");
  EXPECT_EQ(waitpid(daemon, nullptr, WNOHANG), 0);

  kill(daemon, SIGTERM);
  int status = -1;
  waitpid(daemon, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::vector<uint8_t> out = ReadFile(root() + "/daemon.txt");
  EXPECT_NE(std::string(out.begin(), out.end()).find("stopped; settings saved."),
            std::string::npos);
  // Nothing half-written is left beside the files.
  for (const auto& entry : std::filesystem::directory_iterator(dirs().current))
    EXPECT_EQ(entry.path().string().find(".XXXX"), std::string::npos);
  EXPECT_EQ(ReadFile(dirs().current + "/quillet3.prf").size(), 334930u);
}

// Under systemd (Type=notify): readiness, a status line after each pass, and
// the watchdog pings WatchdogSec= asks for, on a notify socket of our own.
TEST_F(DaemonTest, SystemdHearsReadinessPassesAndWatchdogPings) {
  Mail("one");
  Mail("two");
  std::string path = root() + "/notify";
  int socket_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(socket_fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size());
  ASSERT_EQ(bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    InSandbox();
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
    setenv("WATCHDOG_USEC", "200000", 1);
    if (std::freopen((root() + "/daemon.txt").c_str(), "w", stdout) == nullptr) _exit(101);
    execl(QUILLET_BINARY, QUILLET_BINARY, "--headless", static_cast<char*>(nullptr));
    _exit(102);
  }
  ASSERT_GT(pid, 0);
  // Every datagram, in order, until `want` has come (or the wait is too long).
  std::vector<std::string> heard;
  auto hear = [&](const std::string& want) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{socket_fd, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) continue;
      char buffer[4096];
      ssize_t n = recv(socket_fd, buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      heard.emplace_back(buffer, static_cast<size_t>(n));
      if (heard.back().find(want) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(hear("READY=1"));
  EXPECT_TRUE(hear("STATUS=last pass: 2 forwarded, 0 errors"));
  EXPECT_EQ(smtp.Messages().size(), 2u);
  EXPECT_TRUE(hear("WATCHDOG=1"));
  EXPECT_TRUE(hear("WATCHDOG=1"));
  kill(pid, SIGTERM);
  EXPECT_TRUE(hear("STOPPING=1"));
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(socket_fd);
  EXPECT_EQ(heard.front().find("READY=1"), 0u) << heard.front();
}

// Settings imported while the daemon runs are taken by it at once, used by the
// next pass and never written over with its older copy; so are settings
// written by another program, and SIGHUP's reload.
TEST_F(DaemonTest, SettingsChangedWhileTheDaemonRunsAreUsedAndKept) {
  Mail("before");
  StopSignal stop;
  std::string log = root() + "/console.txt";
  RunContext context = DaemonContext(stop, log);
  int status = -1;
  std::thread daemon([&] { status = RunHeadlessApp({"--headless"}, context); });
  EXPECT_TRUE(WaitUntil([&] { return smtp.Messages().size() == 1; }));

  // The import goes to the running daemon, which applies and saves it.
  WriteFile(root() + "/new.txt", "[account.0]\nforward_to = \"tablet@example.net\"\n");
  RunContext importer = context;
  std::string said = root() + "/import.txt";
  importer.out = importer.err = std::fopen(said.c_str(), "w");
  EXPECT_EQ(RunHeadlessApp({"--import-settings", root() + "/new.txt"}, importer), 0);
  std::fclose(importer.out);
  Mail("after-import");
  EXPECT_TRUE(WaitUntil([&] { return smtp.Messages().size() == 2; })) << ReadText(said);
  if (smtp.Messages().size() >= 2) {
    EXPECT_EQ(smtp.Messages()[1].to, std::vector<std::string>{" <tablet@example.net>"});
  }

  // Another program writes the file: the next pass uses it.
  auto written = std::make_unique<Settings>();
  SettingsPaths paths{dirs().current, dirs().config, true};
  LoadSettings(*written, paths, ScreenSize{});
  SetText(written->accounts[0].forward_to, "watch@example.net");
  ASSERT_TRUE(SaveSettings(*written, paths, ScreenSize{}, nullptr));
  Mail("after-write");
  bool third = WaitUntil([&] { return smtp.Messages().size() == 3; });
  EXPECT_TRUE(third) << ReadText(log);
  if (third) {
    EXPECT_EQ(smtp.Messages()[2].to, std::vector<std::string>{" <watch@example.net>"});
  }

  // A reload on request (SIGHUP) reads the file as it is.
  stop.RequestReload();
  EXPECT_TRUE(WaitUntil([&] {
    std::vector<uint8_t> console = ReadFile(log);
    return std::string(console.begin(), console.end()).find("settings were read again") !=
           std::string::npos;
  }));
  stop.Request();
  daemon.join();
  std::fclose(context.out);
  EXPECT_EQ(status, 0);
  auto kept = std::make_unique<Settings>();
  LoadSettings(*kept, paths, ScreenSize{});
  EXPECT_EQ(GetText(kept->accounts[0].forward_to), "watch@example.net");
}

// The real program: a console that goes away ends nothing, and a lock that
// cannot be had is a run that did not happen.
TEST_F(DaemonTest, AClosedConsoleEndsNothingAndAMissingLockIsNoSuccess) {
  Mail("one");
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[0]);  // nobody reads: every write meets a closed pipe
  int status = RealOnce([&] { return dup2(pipe_fds[1], 1) >= 0 && dup2(pipe_fds[1], 2) >= 0; });
  close(pipe_fds[1]);
  EXPECT_EQ(status, 0) << "above 128: ended by signal " << status - 128;
  EXPECT_EQ(smtp.Messages().size(), 1u);

  WriteFile(root() + "/not-a-directory", "x");
  RunContext context;
  context.dirs = dirs();
  std::string said = root() + "/said.txt";
  context.out = context.err = std::fopen(said.c_str(), "w");
  context.lock_dir = root() + "/not-a-directory";
  EXPECT_EQ(RunHeadlessApp({"--headless", "--once"}, context), 75);
  std::fclose(context.out);
  EXPECT_NE(ReadText(said).find("cannot be taken"), std::string::npos) << ReadText(said);
}

// The real program with its data directory on a small file system of its
// own, which fills up or turns read-only. Mounting needs root (as in CI).
class SmallDiskTest : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    data = root() + "/config/quilletpost";
    std::filesystem::create_directories(data);
    if (mount("tmpfs", data.c_str(), "tmpfs", 0, "size=16m,mode=0700") != 0)
      GTEST_SKIP() << "mounting a file system needs root: " << std::strerror(errno);
    mounted = true;
    // The settings move into it (none stay in the working directory).
    std::filesystem::copy_file(dirs().current + "/quillet3.prf", data + "/quillet3.prf");
    std::filesystem::remove(dirs().current + "/quillet3.prf");
    std::filesystem::remove(dirs().current + "/quillet3.prf.sum");
    std::filesystem::remove(dirs().current + "/quillet3.prf.bak");
  }
  void TearDown() override {
    if (mounted) umount2(data.c_str(), MNT_DETACH);
    DaemonTest::TearDown();
  }
  // The real program's --once; its output into `output`.
  int Once(const std::string& output) {
    return RealOnce([&] {
      return std::freopen(output.c_str(), "w", stdout) != nullptr && dup2(fileno(stdout), 2) >= 0;
    });
  }
  // Takes every byte the file system has left.
  void Fill() {
    int fd = open((data + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::string block(65536, 'f');
    for (size_t size = block.size(); size > 0; size /= 2)
      while (write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
      }
    close(fd);
  }
  std::string data;
  bool mounted = false;
};

TEST_F(SmallDiskTest, AFullDiskStopsThePassBeforeAnyDeletionAndSaysSo) {
  Mail("one");
  ASSERT_EQ(Once(root() + "/first.txt"), 0) << ReadText(root() + "/first.txt");
  ASSERT_EQ(smtp.Messages().size(), 1u);
  std::vector<uint8_t> store = ReadFile(data + "/qlt3uidl.mbx");
  for (const char* id : {"two", "three", "four"}) Mail(id);
  Fill();
  EXPECT_EQ(Once(root() + "/full.txt"), 1);
  std::string said = ReadText(root() + "/full.txt");
  EXPECT_NE(said.find(data + "/qlt3uidl.jnl: No space left on device"), std::string::npos) << said;
  // The first message of the pass went out; the pass stopped there, and
  // nothing was deleted.
  EXPECT_EQ(smtp.Messages().size(), 2u);
  EXPECT_EQ(pop3.Count("carol"), 3u);
  EXPECT_EQ(ReadFile(data + "/qlt3uidl.mbx"), store);  // the store in place is whole
  // Space again: the rest goes, at most the one message forwarded twice,
  // and everything is deleted.
  std::filesystem::remove(data + "/filler");
  EXPECT_EQ(Once(root() + "/again.txt"), 0) << ReadText(root() + "/again.txt");
  EXPECT_GE(smtp.Messages().size(), 4u);
  EXPECT_LE(smtp.Messages().size(), 5u);
  EXPECT_EQ(pop3.Count("carol"), 0u);
}

TEST_F(SmallDiskTest, AReadOnlyDataDirectoryIsAnErrorNeverAReasonToMove) {
  Mail("one");
  ASSERT_EQ(Once(root() + "/first.txt"), 0) << ReadText(root() + "/first.txt");
  Mail("two");
  ASSERT_EQ(mount("tmpfs", data.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=16m,mode=0700"), 0)
      << std::strerror(errno);
  EXPECT_EQ(Once(root() + "/readonly.txt"), 1);
  std::string said = ReadText(root() + "/readonly.txt");
  EXPECT_NE(said.find("Read-only file system"), std::string::npos) << said;
  EXPECT_EQ(pop3.Count("carol"), 1u);  // nothing deleted while nothing can be written down
  for (const char* name : {"quillet3.prf", "qlt3uidl.mbx", "qlt3uidl.jnl"})
    EXPECT_FALSE(Exists(dirs().current + "/" + name)) << name;
  ASSERT_EQ(mount("tmpfs", data.c_str(), "tmpfs", MS_REMOUNT, "size=16m,mode=0700"), 0);
  EXPECT_EQ(Once(root() + "/writable.txt"), 0) << ReadText(root() + "/writable.txt");
  EXPECT_EQ(pop3.Count("carol"), 0u);
}

#ifdef QUILLET_WITH_DESKTOP
// A second desktop start hands over to the first and ends at once.
TEST_F(DaemonTest, ASecondDesktopStartRaisesTheFirstAndEnds) {
  auto spawn = [&](const std::string& output) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dirs().current.c_str()) != 0) _exit(100);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      setenv("USER", ("quillet-test-" + std::to_string(getppid())).c_str(), 1);
      setenv("XDG_CONFIG_HOME", (root() + "/config").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", root().c_str(), 1);
      setenv("TMPDIR", root().c_str(), 1);  // where the window's local server listens
      if (std::freopen(output.c_str(), "w", stdout) == nullptr || dup2(fileno(stdout), 2) < 0)
        _exit(101);
      execl(QUILLET_BINARY, QUILLET_BINARY, static_cast<char*>(nullptr));
      _exit(102);
    }
    return pid;
  };
  pid_t first = spawn(root() + "/first.txt");
  ASSERT_GT(first, 0);
  // The first window is up once its local server listens.
  std::string listening = root() + "/Quillet_3.0-quillet-test-" + std::to_string(getpid());
  EXPECT_TRUE(WaitUntil([&] { return Exists(listening); }, 30));
  pid_t second = spawn(root() + "/second.txt");
  int status = -1;
  bool ended = WaitUntil([&] { return waitpid(second, &status, WNOHANG) == second; }, 20);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0);  // the first one still runs

  // Settings imported meanwhile go to the window, which applies and saves
  // them; it never writes its older copy back.
  std::string user = std::getenv("USER") != nullptr ? std::getenv("USER") : "";
  std::string tmpdir = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
  setenv("USER", ("quillet-test-" + std::to_string(getpid())).c_str(), 1);
  setenv("TMPDIR", root().c_str(), 1);
  WriteFile(root() + "/new.txt", "[account.0]\nforward_to = \"desk@example.net\"\n");
  RunContext importer;
  importer.dirs = dirs();
  importer.lock_dir = root();
  std::string said = root() + "/import.txt";
  importer.out = importer.err = std::fopen(said.c_str(), "w");
  int imported = RunHeadlessApp({"--import-settings", root() + "/new.txt"}, importer);
  std::fclose(importer.out);
  setenv("USER", user.c_str(), 1);
  setenv("TMPDIR", tmpdir.c_str(), 1);
  if (tmpdir.empty()) unsetenv("TMPDIR");
  EXPECT_EQ(imported, 0) << ReadText(said);
  kill(first, SIGTERM);
  waitpid(first, nullptr, 0);
  if (!ended) kill(second, SIGKILL);
  auto kept = std::make_unique<Settings>();
  SettingsPaths paths{dirs().current, dirs().config, true};
  LoadSettings(*kept, paths, ScreenSize{});
  EXPECT_EQ(GetText(kept->accounts[0].forward_to), "desk@example.net");
  // The window took them itself.
  EXPECT_NE(ReadText(dirs().current + "/quillet_.log").find("Imported settings were applied"),
            std::string::npos)
      << ReadText(said);
}
#endif

}  // namespace
}  // namespace quillet
