#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace quillet {

// The running instance's door for the others: a Unix socket, private to the
// user, beside the instance lock. A request is one line naming it and its
// length, then that many bytes ("settings 120\n..."); the answer is one line,
// "ok" or "error <why>", followed by any further lines of text.
class ControlServer {
 public:
  // `handle` answers a request (its name and its bytes); it runs on the
  // server's own thread and may wait for the engine.
  using Handler = std::function<std::string(const std::string& name, const std::string& body)>;
  ControlServer(std::string path, Handler handle);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  bool listening() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  void Serve();

  std::string path_;
  Handler handle_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

// The control socket's path in the instance lock's directory.
std::string ControlPath(const std::string& lock_directory);

// Sends a request to the running instance and waits for its answer (at most
// `timeout_ms`); false with `answer` saying why when nobody answered.
bool AskInstance(const std::string& path, const std::string& name, const std::string& body,
                 std::string& answer, int timeout_ms);

}  // namespace quillet
