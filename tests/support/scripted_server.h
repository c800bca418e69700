#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillet::testing {

// A scripted server on 127.0.0.1 and an ephemeral port, for POP3 and SMTP
// tests that read like the conversation they check. Each accepted connection
// plays the next session script: what the server sends (optionally cut into
// segments with pauses between them), what the client must send next (a
// mismatch is recorded and ends the session), stalls and dropped connections.
// Every byte the client sent is kept.
class ScriptedServer {
 public:
  struct Step {
    enum Kind { kSend, kExpect, kExpectData, kStall, kDrop, kDrip } kind;
    std::string text;
    std::vector<size_t> cuts;  // offsets at which a send is split
    int pause_ms = 0;
  };
  using Script = std::vector<Step>;

  // Server text; `cuts` split it into segments sent `pause_ms` apart.
  static Step S(std::string text, std::vector<size_t> cuts = {}, int pause_ms = 150) {
    return {Step::kSend, std::move(text), std::move(cuts), pause_ms};
  }
  // The client's next line, CR LF included.
  static Step C(std::string line) { return {Step::kExpect, std::move(line), {}, 0}; }
  // Message data up to and including the final "\r\n.\r\n".
  static Step Data() { return {Step::kExpectData, {}, {}, 0}; }
  // Silence for `ms` of the client's clock (see AdvanceClockWith), or of real
  // time without it; ends early when the client goes away.
  static Step Stall(int ms) { return {Step::kStall, {}, {}, ms}; }
  // `text` one byte at a time, `ms` of the client's clock apart.
  static Step Drip(std::string text, int ms) { return {Step::kDrip, std::move(text), {}, ms}; }
  static Step Drop() { return {Step::kDrop, {}, {}, 0}; }

  ScriptedServer();
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  uint16_t port() const { return port_; }
  // Stalls and drips move the client's (fake) clock instead of waiting real time.
  void AdvanceClockWith(std::function<void(uint32_t)> advance) { advance_ = std::move(advance); }
  void AddSession(Script script);
  // Waits (at most `ms`) until every added session has run.
  bool WaitDone(int ms = 10000);
  std::vector<std::string> Failures();
  // Every byte the client sent in session `index` (0-based).
  std::string Received(size_t index);
  // The message data of the last Data() step of session `index`.
  std::string DataOf(size_t index);
  int accepted() const { return accepted_; }

 private:
  void Run();
  void Play(int fd, size_t index);
  bool ReadLine(int fd, size_t index, std::string& line);
  // Waits until the client goes away, at most `real_ms`.
  void WaitForClose(int fd, int real_ms);
  void Fail(std::string text);

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::vector<Script> scripts_;
  std::vector<std::string> received_;
  std::vector<std::string> data_;
  std::vector<std::string> failures_;
  std::function<void(uint32_t)> advance_;
  std::string buffered_;  // read from the client, not taken as a line yet
  size_t finished_ = 0;
  std::thread thread_;
};

}  // namespace quillet::testing
