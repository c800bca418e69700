#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillet {

// Small mail servers on 127.0.0.1 for the demo and for tests that need a
// server which behaves rather than one that follows a script. Each serves one
// connection at a time and stops when destroyed.
class LoopbackServer {
 public:
  // What goes wrong at one exchange, for tests of the forwarder's recovery.
  enum class Fault {
    kNone,
    kDrop,   // the connection ends before the reply
    kStall,  // no reply, until the client gives up
    kError,  // a negative reply ("-ERR", "451")
    kHalf,   // half the answer, then the connection ends (a message in RETR)
  };
  // Decides for the exchange `exchange` (0: the greeting, then one per
  // command) of the `connection`-th connection (from 0).
  using FaultPlan = std::function<Fault(int connection, int exchange)>;

  virtual ~LoopbackServer();
  uint16_t port() const { return port_; }
  void SetFaults(FaultPlan plan);
  // Called again and again while a stall lasts (a test moves the client's clock).
  void SetStallHook(std::function<void()> hook);
  // Exchanges served per connection so far.
  std::vector<int> Exchanges();
  // Offers pipelining (POP3 CAPA PIPELINING; SMTP PIPELINING and, with
  // `chunking`, CHUNKING) from the next connection on.
  void OfferExtensions(bool on, bool chunking = true) {
    extensions_ = on;
    chunking_ = chunking;
  }

 protected:
  bool Start();
  void Stop();
  // Serves one accepted connection.
  virtual void Serve(int fd) = 0;
  // Reads one line ending in LF; false when the client is gone or stopping.
  bool ReadLine(int fd, std::string& line);
  // Reads exactly `count` bytes.
  bool ReadExact(int fd, size_t count, std::string& out);
  static void Send(int fd, const std::string& text);
  // The fault for the next exchange of the connection being served.
  Fault NextExchange();
  // The greeting exchange, or the fault planned for it; true when the
  // session goes on.
  bool Greet(int fd, const std::string& greeting, const std::string& refusal);
  // Waits, silent, until the client goes away.
  void Stall(int fd);

  std::atomic<bool> stop_{false};
  std::atomic<bool> extensions_{false};
  std::atomic<bool> chunking_{true};

 private:
  std::mutex fault_mutex_;
  FaultPlan plan_;
  std::function<void()> stall_hook_;
  std::vector<int> exchanges_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// A POP3 server with a mailbox per user (USER/PASS, STAT, UIDL, LIST, RETR,
// DELE, RSET, NOOP, QUIT). Deletions take effect at QUIT.
class DemoPop3Server final : public LoopbackServer {
 public:
  struct Message {
    std::string uid;
    std::string text;  // CR LF line ends
  };
  DemoPop3Server() { Start(); }
  ~DemoPop3Server() override { Stop(); }
  void AddMailbox(const std::string& user, const std::string& password);
  void Deliver(const std::string& user, Message message);
  size_t Count(const std::string& user);
  // Makes the server refuse every connection until allowed again.
  void SetAvailable(bool available) { available_ = available; }

 private:
  void Serve(int fd) override;
  struct Mailbox {
    std::string password;
    std::vector<Message> messages;
  };
  std::mutex mutex_;
  std::map<std::string, Mailbox> boxes_;
  std::atomic<bool> available_{true};
};

// An SMTP server that accepts every message and keeps it.
class DemoSmtpServer final : public LoopbackServer {
 public:
  struct Received {
    std::string from;
    std::vector<std::string> to;
    std::string data;  // as sent, up to the final dot line
  };
  DemoSmtpServer() { Start(); }
  ~DemoSmtpServer() override { Stop(); }
  std::vector<Received> Messages();

 private:
  void Serve(int fd) override;
  // Keeps a message that reached the end of its data.
  void Keep(const Received& message);
  std::mutex mutex_;
  std::vector<Received> received_;
};

}  // namespace quillet
