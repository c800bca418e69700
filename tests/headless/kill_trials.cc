// Seeded SIGKILL trials against the real program: a daemon forwarding mail
// from a POP3 server to a relay is killed at random moments and at the
// narrow ones (mid-retrieval, between the relay's acceptance and the journal,
// between DELE and QUIT, while the store is written), again and again. In
// the end every message must have reached the relay, none more often than
// once per kill that landed in a pass, none may be left on the server (each
// was owed its deletion), and the settings file and the UIDL store must be
// whole after every kill.
//
//   quillet_kill_trials TRIALS SEED
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "demo_servers.h"
#include "quillet/settings.h"
#include "support/loopback_account.h"

namespace {

using namespace quillet;

long FileSizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Starts the program with `args` in `dir`, its output into `output`; the
// environment names a failpoint.
pid_t Spawn(const std::string& dir, const std::vector<std::string>& args,
            const std::string& crash_at, const std::string& output) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(dir.c_str()) != 0) _exit(100);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("TMPDIR", dir.c_str(), 1);
  if (crash_at.empty())
    unsetenv("QUILLET_CRASH_AT");
  else
    setenv("QUILLET_CRASH_AT", crash_at.c_str(), 1);
  if (std::freopen(output.c_str(), "w", stdout) == nullptr || dup2(fileno(stdout), 2) < 0)
    _exit(101);
  std::vector<char*> argv;
  std::string program = QUILLET_BINARY;
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(102);
}

bool Contains(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::string content;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
  std::fclose(f);
  return content.find(text) != std::string::npos;
}

// Waits for `pid` at most `ms`, or until `output` says the pass is over;
// true when it ended by a signal (killed).
bool Reap(pid_t pid, int ms, bool kill_at_end, const std::string& output = {}) {
  for (int waited = 0; waited < ms; waited += 5) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status);
    if (!output.empty() && Contains(output, "Waiting... ")) break;  // idle now
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!kill_at_end) return false;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int trials = argc > 1 ? std::atoi(argv[1]) : 100;
  unsigned seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1;
  std::mt19937 random(seed);
  std::string dir =
      std::filesystem::temp_directory_path().string() + "/quillet-kill-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);

  DemoPop3Server pop3;
  DemoSmtpServer smtp;
  pop3.AddMailbox("alice", "pw");
  auto settings = std::make_unique<Settings>();
  ApplyDefaults(*settings, ScreenSize{});
  Account& a = settings->accounts[0];
  testing::UseLoopbackServers(a, pop3.port(), smtp.port());
  a.delete_after_forward = 1;
  ApplyFixUps(*settings, ScreenSize{});
  SettingsPaths paths{dir, dir + "/config", true};
  if (!SaveSettings(*settings, paths, ScreenSize{}, nullptr)) {
    std::fprintf(stderr, "cannot write the settings\n");
    return 2;
  }

  const char* const kPoints[] = {"retrieve-block", "relay-accepted", "journal-written",
                                 "after-dele",     "store-write",    "store-rename"};
  std::map<std::string, int> aimed;
  std::vector<std::string> ids;
  int kills = 0, landed = 0, whole_failures = 0, clean_runs = 0, clean_duplicates = 0;
  auto delivered = [&smtp] {
    std::map<std::string, int> seen;
    for (const auto& m : smtp.Messages()) {
      size_t at = m.data.find("Message-ID: <");
      if (at != std::string::npos) seen[m.data.substr(at + 13, m.data.find('@', at) - at - 13)]++;
    }
    return seen;
  };
  for (int t = 0; t < trials; ++t) {
    int count = 1 + static_cast<int>(random() % 5);
    for (int i = 0; i < count; ++i) {
      std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
      ids.push_back(id);
      pop3.Deliver("alice", {id, "Message-ID: <" + id + "@trial>\r\nSubject: " + id +
                                     "\r\n\r\nline one\r\n.dot line\r\n" +
                                     std::string(random() % 3000, 'x') + "\r\n"});
    }
    if (t % 4 == 3) {
      // Now and then two undisturbed runs: the first finishes what the last
      // kill left; the second, after it, must forward nothing a second time.
      for (int run = 0; run < 2; ++run) {
        std::map<std::string, int> before = delivered();
        pid_t pid = Spawn(dir, {"--headless", "--once"}, "", dir + "/once.txt");
        Reap(pid, 120000, true);
        ++clean_runs;
        if (run == 0) continue;
        for (const auto& [id, n] : delivered())
          if (before.count(id) != 0 && n > before[id]) ++clean_duplicates;
      }
      continue;
    }
    std::string crash_at;
    int delay_ms = 0;
    if (random() % 2 == 0) {
      const char* point = kPoints[random() % (sizeof kPoints / sizeof *kPoints)];
      crash_at = std::string(point) + ":" + std::to_string(1 + random() % 4);
      ++aimed[point];
    } else {
      delay_ms = static_cast<int>(random() % 60);  // a pass takes some tens of milliseconds
    }
    std::string output = dir + "/daemon.txt";
    pid_t pid = Spawn(dir, {"--headless"}, crash_at, output);
    bool killed;
    if (crash_at.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      killed = true;
    } else {
      // The failpoint kills the program; when it is not reached, the pass
      // ends and the daemon waits: it is killed then.
      killed = Reap(pid, 60000, true, output);
    }
    kills += killed ? 1 : 0;
    // A kill landed in a pass when the pass had begun and not yet ended.
    if (killed && Contains(output, "Connecting") && !Contains(output, "Waiting... ")) ++landed;
    long store = FileSizeOf(dir + "/qlt3uidl.mbx");
    long prf = FileSizeOf(dir + "/quillet3.prf");
    if ((store != -1 && store != 2949176) || prf != 334930) {
      ++whole_failures;
      std::fprintf(stderr, "trial %d: store %ld bytes, settings %ld bytes\n", t, store, prf);
    }
  }
  // Undisturbed runs deliver whatever is left.
  for (int i = 0; i < 2; ++i) {
    pid_t pid = Spawn(dir, {"--headless", "--once"}, "", dir + "/once.txt");
    Reap(pid, 120000, true);
  }

  std::map<std::string, int> seen = delivered();
  int lost = 0, duplicates = 0;
  for (const std::string& id : ids) {
    int n = seen.count(id) != 0 ? seen[id] : 0;
    if (n == 0) ++lost;
    if (n > 1) duplicates += n - 1;
  }
  // Every message was forwarded with deletion on: after the clean passes
  // none may be left on the server.
  int left = static_cast<int>(pop3.Count("alice"));
  int messages = static_cast<int>(ids.size());
  std::printf("trials %d (seed %u): %d messages, %d kills, %d landed in a pass (%d aimed:", trials,
              seed, messages, kills, landed, [&] {
                int n = 0;
                for (const auto& [p, c] : aimed) n += c;
                return n;
              }());
  for (const auto& [point, n] : aimed) std::printf(" %s %d", point.c_str(), n);
  std::printf(
      "), %d undisturbed runs; %d lost, %d duplicates (%d by undisturbed runs), %d left on the "
      "server owed a deletion, %d damaged files\n",
      clean_runs, lost, duplicates, clean_duplicates, left, whole_failures);
  if (std::getenv("QUILLET_KILL_KEEP") == nullptr) std::filesystem::remove_all(dir);
  bool ok = lost == 0 && duplicates <= landed && clean_duplicates == 0 && left == 0 &&
            whole_failures == 0;
  return ok ? 0 : 1;
}
