#include "platform/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace quillet {
namespace {

// A password or a token is far shorter; more is not read.
constexpr size_t kOutputLimit = 65536;
// The longest first line taken: a token is a few kilobytes at most.
constexpr size_t kLineLimit = 4096;

// The first line of an error output, for the entry.
std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

struct Pipe {
  int read = -1, write = -1;
  bool Open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  ~Pipe() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
  }
  void CloseWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
};

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && quote == '"' && i + 1 < line.size() &&
                 std::strchr("$`\"\\\n", line[i + 1]) != nullptr) {
        // As in a shell: inside double quotes a backslash keeps only these.
        word += line[++i];
      } else {
        word += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
    } else {
      word += c;
    }
  }
  if (quote != 0) return {};
  if (in_word) words.push_back(std::move(word));
  return words;
}

CommandAnswer RunForFirstLine(std::string_view command_line, Clock& clock, const CancelToken* token,
                              uint32_t timeout_ms) {
  CommandAnswer answer;
  std::vector<std::string> words = SplitCommandLine(command_line);
  if (words.empty()) {
    answer.error = "the command is empty or has an open quote";
    return answer;
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  Pipe out, err;
  if (!out.Open() || !err.Open()) {
    answer.error = std::string("no pipe: ") + std::strerror(errno);
    return answer;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  // A group of its own: whatever the command leaves behind is ended with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  out.CloseWrite();
  err.CloseWrite();
  if (spawned != 0) {
    answer.error = words[0] + " cannot be started: " + std::strerror(spawned);
    return answer;
  }

  std::string output, errors;
  bool out_open = true, err_open = true, expired = false, exited = false;
  int status = 0;
  uint32_t start = clock.TickCount();
  auto line_arrived = [&] { return output.find('\n') != std::string::npos; };
  // The first line is taken once it is there and the command has ended or
  // closed its output; a child it left behind holding the pipe is not waited for.
  auto answered = [&] {
    return (line_arrived() && (exited || !out_open)) || (exited && !out_open);
  };
  while (!answered()) {
    if (IsCancelled(token) || clock.TickCount() - start >= timeout_ms) {
      expired = true;
      break;
    }
    if (!exited) {
      pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) {
        exited = true;
        continue;
      }
    }
    if (!out_open && !err_open) {
      poll(nullptr, 0, 20);  // only the exit is awaited
      continue;
    }
    pollfd p[2] = {{out_open ? out.read : -1, POLLIN, 0}, {err_open ? err.read : -1, POLLIN, 0}};
    int r = poll(p, 2, exited ? 0 : 20);
    if (r < 0 && errno != EINTR) break;
    if (r == 0 && exited) break;  // nothing more is coming now
    char buffer[4096];
    for (int i = 0; i < 2 && r > 0; ++i) {
      if (p[i].revents == 0) continue;
      long n = read(i == 0 ? out.read : err.read, buffer, sizeof buffer);
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
        continue;
      }
      std::string& into = i == 0 ? output : errors;
      if (into.size() < kOutputLimit)
        into.append(buffer, std::min(static_cast<size_t>(n), kOutputLimit - into.size()));
    }
  }
  // The command's whole group goes: at the time-out, and whatever it left
  // running once its answer is taken.
  bool ended_by_us = !exited;
  kill(-pid, SIGKILL);
  if (!exited) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  std::string detail = FirstLine(errors);
  if (!detail.empty()) detail = ": " + detail;
  size_t end = output.find('\n');
  std::string_view first(output.data(), end == std::string::npos ? output.size() : end);
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  if (expired) {
    answer.error = IsCancelled(token) ? words[0] + " was stopped"
                                      : words[0] + " gave no answer within the time-out";
  } else if (!ended_by_us && WIFSIGNALED(status)) {
    // (A command that answered and closed its output is not waited for.)
    answer.error = words[0] + " was ended by signal " + std::to_string(WTERMSIG(status)) + detail;
  } else if (!ended_by_us && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
    answer.error = words[0] + " ended with status " + std::to_string(WEXITSTATUS(status)) + detail;
  } else if (end == std::string::npos && output.size() > kLineLimit) {
    answer.error =
        words[0] + " printed more than " + std::to_string(kLineLimit) + " bytes without a line end";
  } else if (first.size() > kLineLimit) {
    answer.error =
        words[0] + " printed a first line longer than " + std::to_string(kLineLimit) + " bytes";
  } else if (first.find('\r') != std::string_view::npos ||
             first.find('\0') != std::string_view::npos) {
    // It would go into a protocol line as it is and end or split it there.
    answer.error = words[0] + " printed a carriage return or a NUL byte in its first line";
  } else if (first.empty()) {
    answer.error = words[0] + " printed nothing on its first line" + detail;
  } else {
    answer.ok = true;
    answer.first_line = std::string(first);
  }
  // The output held a secret.
  std::fill(output.begin(), output.end(), '\0');
  return answer;
}

}  // namespace quillet
