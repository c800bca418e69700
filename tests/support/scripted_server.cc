/*
 * Runs one listening socket on loopback and a thread that accepts connections one at a time,
 * playing the next added script on each, strictly in order. AddSession appends a script plus empty
 * received and data slots under mutex_, so all three vectors share an index. The server thread
 * copies a script before playing it and records client bytes, message data and failures under the
 * same lock. Received, DataOf, Failures and WaitDone read those from the test thread. Short poll
 * timeouts let stop_, set by the destructor, end the thread quickly.
 */
#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace quillet::testing {
namespace {

constexpr size_t kLineLimit = 1 << 20;

void SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE. Any
    // error ends the send silently and the script goes on.
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void Pause(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Shows CR and LF as \r and \n so failure texts stay on one line.
std::string Printable(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

}  // namespace

ScriptedServer::ScriptedServer() {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back.
  addr.sin_port = 0;
  bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listener_, 8);
  socklen_t len = sizeof addr;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, after listener_ and port_ are set, because Run uses them at once.
  thread_ = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer() {
  stop_ = true;
  thread_.join();
  close(listener_);
}

void ScriptedServer::AddSession(Script script) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_.push_back(std::move(script));
  received_.emplace_back();
  data_.emplace_back();
}

// Polls every 10 ms. finished_ counts sessions that ended, whether they passed or failed, so true
// only means every script has stopped.
bool ScriptedServer::WaitDone(int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (finished_ >= scripts_.size()) return true;
    }
    Pause(10);
  }
  return false;
}

std::vector<std::string> ScriptedServer::Failures() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_;
}

std::string ScriptedServer::Received(size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  return index < received_.size() ? received_[index] : std::string();
}

std::string ScriptedServer::DataOf(size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  return index < data_.size() ? data_[index] : std::string();
}

void ScriptedServer::Fail(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.push_back(std::move(text));
}

void ScriptedServer::Run() {
  size_t index = 0;
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    ++accepted_;
    bool scripted;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      scripted = index < scripts_.size();
    }
    // A connection beyond the added scripts is recorded as a failure and closed. index stays put,
    // so a script added later is played on the next connection.
    if (!scripted) {
      Fail("unexpected connection " + std::to_string(index + 1));
      close(fd);
      continue;
    }
    // Bytes left from the previous connection must not leak into this session's lines.
    buffered_.clear();
    Play(fd, index);
    close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    ++finished_;
    ++index;
  }
}

// Returns one line with its LF, taken from buffered_ first. Every byte read is also appended to
// received_[index], even bytes that stay buffered past the line. It returns false on close, error
// or stop.
bool ScriptedServer::ReadLine(int fd, size_t index, std::string& line) {
  line.clear();
  while (line.size() < kLineLimit && !stop_) {
    size_t lf = buffered_.find('\n');
    if (lf != std::string::npos) {
      line = buffered_.substr(0, lf + 1);
      buffered_.erase(0, lf + 1);
      return true;
    }
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, 20);
    // An empty 20 ms poll just loops again, so stop_ is checked often.
    if (r == 0) continue;
    char chunk[65536];
    ssize_t n = r < 0 ? -1 : recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffered_.append(chunk, static_cast<size_t>(n));
    std::lock_guard<std::mutex> lock(mutex_);
    received_[index].append(chunk, static_cast<size_t>(n));
  }
  return false;
}

// MSG_PEEK detects a close without consuming anything; pending data is left for later and only
// delays the loop by 10 ms.
void ScriptedServer::WaitForClose(int fd, int real_ms) {
  for (int waited = 0; waited < real_ms && !stop_; waited += 10) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
      char c;
      ssize_t r = recv(fd, &c, 1, MSG_PEEK);
      if (r <= 0) return;
      Pause(10);
    }
  }
}

void ScriptedServer::Play(int fd, size_t index) {
  Script script;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied under the lock, so an AddSession that grows scripts_ at the same time cannot move the
    // script mid-play.
    script = scripts_[index];
  }
  std::string where = "session " + std::to_string(index + 1) + ", step ";
  for (size_t n = 0; n < script.size(); ++n) {
    const Step& step = script[n];
    switch (step.kind) {
      case Step::kSend: {
        size_t from = 0;
        // Cuts are ascending offsets: "+OK\r\n" with cuts {2} sends "+O", waits pause_ms, then
        // sends "K\r\n". A pause follows each cut, but none follows the last segment.
        for (size_t cut : step.cuts) {
          SendAll(fd, step.text.data() + from, cut - from);
          from = cut;
          Pause(step.pause_ms);
        }
        SendAll(fd, step.text.data() + from, step.text.size() - from);
        break;
      }
      case Step::kExpect: {
        std::string line;
        if (!ReadLine(fd, index, line) || line != step.text) {
          // Session and step numbers are 1-based. Returning ends the session, and Run then closes
          // the connection.
          Fail(where + std::to_string(n + 1) + ": expected \"" + Printable(step.text) +
               "\", client sent \"" + Printable(line) + "\"");
          return;
        }
        break;
      }
      case Step::kExpectData: {
        std::string data, line;
        while (ReadLine(fd, index, line)) {
          data += line;
          // A lone ".\r\n" covers an empty body, where no CR LF precedes the dot. Whatever was
          // gathered is stored even if the client closed first.
          if (data == ".\r\n" || data.ends_with("\r\n.\r\n")) break;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        data_[index] = data;
        break;
      }
      case Step::kStall:
        // With a fake clock the stall ends the session. After 50 ms of real time for the client to
        // start waiting, the whole stall is added to its clock at once, and the server waits up to
        // 10 s for it to hang up. Later steps are not played.
        if (advance_) {
          // The client's time passes at once; it notices within its own wait.
          Pause(50);
          advance_(static_cast<uint32_t>(step.pause_ms));
          WaitForClose(fd, 10000);
          return;
        }
        WaitForClose(fd, step.pause_ms);
        break;
      case Step::kDrip:
        // Before each byte, a non-blocking peek tells whether the client has closed; if it sent
        // data instead, dripping goes on. The 5 ms real pause gives the client time to read each
        // byte before its clock moves again.
        for (char c : step.text) {
          pollfd p{fd, POLLIN, 0};
          if (poll(&p, 1, 0) > 0) {
            char peek;
            if (recv(fd, &peek, 1, MSG_PEEK) <= 0) return;  // the client gave up
          }
          SendAll(fd, &c, 1);
          if (advance_)
            advance_(static_cast<uint32_t>(step.pause_ms));
          else
            Pause(step.pause_ms);
          Pause(5);
        }
        break;
      case Step::kDrop:
        // Ends the session without a reply; Run closes the socket.
        return;
    }
  }
  // Keep what the client still sends until it closes, briefly.
  for (int idle = 0; idle < 100 && !stop_;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) == 0) {
      ++idle;
      continue;
    }
    char buffer[4096];
    ssize_t r = recv(fd, buffer, sizeof buffer, 0);
    if (r <= 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    received_[index].append(buffer, static_cast<size_t>(r));
  }
}

}  // namespace quillet::testing
