#include "demo_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace quillet {
namespace {

// Caps a single line at 1 MiB so a client that never sends a newline cannot grow the buffer
// without end.
constexpr size_t kLineLimit = 1 << 20;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Only trailing CR, LF and spaces are removed.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

LoopbackServer::~LoopbackServer() = default;

void LoopbackServer::SetFaults(FaultPlan plan) {
  std::lock_guard<std::mutex> lock(fault_mutex_);
  plan_ = std::move(plan);
}

void LoopbackServer::SetStallHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(fault_mutex_);
  stall_hook_ = std::move(hook);
}

std::vector<int> LoopbackServer::Exchanges() {
  std::lock_guard<std::mutex> lock(fault_mutex_);
  return exchanges_;
}

// The last counter belongs to the connection being served, pushed before its Serve runs.
// Post-increment numbers the greeting 0 and each later step 1, 2, ...; the second connection's
// third step asks plan_(1, 2).
LoopbackServer::Fault LoopbackServer::NextExchange() {
  std::lock_guard<std::mutex> lock(fault_mutex_);
  int connection = static_cast<int>(exchanges_.size()) - 1;
  int exchange = exchanges_.back()++;
  return plan_ ? plan_(connection, exchange) : Fault::kNone;
}

// A false return makes Serve return, and the accept loop closes the connection. Drop, half and any
// other fault close without a word.
bool LoopbackServer::Greet(int fd, const std::string& greeting, const std::string& refusal) {
  switch (NextExchange()) {
    case Fault::kNone:
      Send(fd, greeting);
      return true;
    case Fault::kStall:
      Stall(fd);
      return false;
    case Fault::kError:
      Send(fd, refusal);
      return false;
    default:
      return false;
  }
}

// Holds the connection for up to 120 s in 50 ms steps, ending early on stop_ or when a peek shows
// the client closed. The hook is copied under the lock and run outside it, so it may call
// SetFaults or SetStallHook without deadlocking.
void LoopbackServer::Stall(int fd) {
  for (int waited = 0; waited < 120000 && !stop_; waited += 50) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char c;
      if (recv(fd, &c, 1, MSG_PEEK) <= 0) return;
    }
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(fault_mutex_);
      hook = stall_hook_;
    }
    if (hook) hook();
  }
}

bool LoopbackServer::Start() {
  // The address is zeroed, so port 0 lets the kernel pick a free port, read back by getsockname
  // into port_.
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) return false;
  int one = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_, 16) != 0)
    return false;
  socklen_t len = sizeof addr;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // One thread both accepts and serves, so a second client waits until the current session ends.
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      {
        std::lock_guard<std::mutex> lock(fault_mutex_);
        // The counter is pushed before Serve so NextExchange finds this connection as the last
        // entry.
        exchanges_.push_back(0);
      }
      Serve(fd);
      close(fd);
    }
  });
  return true;
}

// Setting stop_ makes the accept loop and every read or stall loop return within about 50 ms, so
// the join does not hang on a silent client.
void LoopbackServer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}

// Reads one byte at a time and keeps the line ending. True only when a line feed arrives; false on
// close, error, stop_ or the size cap.
bool LoopbackServer::ReadLine(int fd, std::string& line) {
  line.clear();
  while (!stop_ && line.size() < kLineLimit) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, 50);
    if (r == 0) continue;
    char c;
    if (r < 0 || recv(fd, &c, 1, 0) != 1) return false;
    line += c;
    if (c == '\n') return true;
  }
  return false;
}

// Appends to `out` rather than replacing it, so successive BDAT chunks add up in one message. A
// count of zero returns true at once.
bool LoopbackServer::ReadExact(int fd, size_t count, std::string& out) {
  char buffer[4096];
  while (!stop_ && count > 0) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, 50);
    if (r == 0) continue;
    ssize_t n = r < 0 ? -1 : recv(fd, buffer, std::min(count, sizeof buffer), 0);
    if (n <= 0) return false;
    out.append(buffer, static_cast<size_t>(n));
    count -= static_cast<size_t>(n);
  }
  return count == 0;
}

// Gives up silently on the first failed send; the next read then sees the closed connection.
void LoopbackServer::Send(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// operator[] creates the mailbox when needed; calling it again only changes the password. Deliver
// and Count likewise create an empty mailbox for an unknown user.
void DemoPop3Server::AddMailbox(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  boxes_[user].password = password;
}

void DemoPop3Server::Deliver(const std::string& user, Message message) {
  std::lock_guard<std::mutex> lock(mutex_);
  boxes_[user].messages.push_back(std::move(message));
}

size_t DemoPop3Server::Count(const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  return boxes_[user].messages.size();
}

void DemoPop3Server::Serve(int fd) {
  if (!available_) return;  // closed at once, as a server that is down
  if (!Greet(fd, "+OK demo POP3 server ready\r\n", "-ERR not now\r\n")) return;
  std::string user;
  bool authorised = false;
  std::vector<bool> deleted;
  std::string line;
  // Each command line is one exchange, so after the greeting the first command is exchange 1.
  while (ReadLine(fd, line)) {
    std::string command = Trim(line);
    std::string verb = Upper(command.substr(0, command.find(' ')));
    std::string arg =
        command.find(' ') == std::string::npos ? "" : command.substr(command.find(' ') + 1);
    Fault fault = NextExchange();
    // A half fault closes before any reply except on RETR, where half of the message goes out.
    if (fault == Fault::kDrop || (fault == Fault::kHalf && verb != "RETR")) return;
    if (fault == Fault::kStall) return Stall(fd);
    if (fault == Fault::kError) {
      Send(fd, "-ERR injected fault\r\n");
      if (verb == "QUIT") return;  // nothing deleted
      continue;
    }
    // The lock is held until this command's reply is sent, so Deliver and Count wait for it.
    std::lock_guard<std::mutex> lock(mutex_);
    if (verb == "USER") {
      user = arg;
      Send(fd, "+OK\r\n");
    } else if (verb == "PASS") {
      auto it = boxes_.find(user);
      // The deletion marks are sized to the mailbox at login; that size is the session's view of
      // the mailbox.
      authorised = it != boxes_.end() && it->second.password == arg;
      if (authorised) deleted.assign(it->second.messages.size(), false);
      Send(fd, authorised ? "+OK logged in\r\n" : "-ERR wrong user or password\r\n");
    } else if (verb == "QUIT") {
      // Deletions take effect only here; a connection that closes without QUIT deletes nothing.
      // Messages beyond the login-time view are always kept.
      if (authorised) {
        std::vector<Message>& messages = boxes_[user].messages;
        std::vector<Message> kept;
        for (size_t i = 0; i < messages.size(); ++i)
          if (i >= deleted.size() || !deleted[i]) kept.push_back(messages[i]);
        messages.swap(kept);
      }
      Send(fd, "+OK bye\r\n");
      return;
    } else if (!authorised) {
      Send(fd, "-ERR log in first\r\n");
    } else {
      // The session sees the mailbox as it was at login, as a real server
      // does; mail delivered meanwhile waits for the next session.
      std::vector<Message>& messages = boxes_[user].messages;
      size_t seen = std::min(deleted.size(), messages.size());
      // A missing or non-numeric argument gives 0 and so is invalid. Example: "RETR 2" with three
      // messages seen and none deleted is valid and sends messages[1].
      size_t n = std::strtoul(arg.c_str(), nullptr, 10);
      bool valid = n >= 1 && n <= seen && !deleted[n - 1];
      if (verb == "STAT") {
        size_t count = 0, bytes = 0;
        for (size_t i = 0; i < seen; ++i)
          if (!deleted[i]) ++count, bytes += messages[i].text.size();
        Send(fd, "+OK " + std::to_string(count) + " " + std::to_string(bytes) + "\r\n");
      } else if (verb == "UIDL" && arg.empty()) {
        std::string reply = "+OK\r\n";
        for (size_t i = 0; i < seen; ++i)
          if (!deleted[i]) reply += std::to_string(i + 1) + " " + messages[i].uid + "\r\n";
        Send(fd, reply + ".\r\n");
      } else if (verb == "LIST" && valid) {
        Send(fd, "+OK " + std::to_string(n) + " " + std::to_string(messages[n - 1].text.size()) +
                     "\r\n");
      } else if (verb == "RETR" && valid) {
        std::string out = "+OK\r\n";
        const std::string& text = messages[n - 1].text;
        size_t start = 0;
        // Sends each CRLF-ended line in turn, doubling a leading dot so no line of the message is
        // read as the end marker.
        while (start < text.size()) {
          size_t end = text.find("\r\n", start);
          end = end == std::string::npos ? text.size() : end + 2;
          std::string l = text.substr(start, end - start);
          if (!l.empty() && l[0] == '.') out += '.';  // dot-stuffing
          out += l;
          start = end;
        }
        if (!out.ends_with("\r\n")) out += "\r\n";
        // The first half of the reply goes out without the closing dot, and the connection is
        // closed.
        if (fault == Fault::kHalf) return Send(fd, out.substr(0, out.size() / 2));
        Send(fd, out + ".\r\n");
      } else if (verb == "DELE" && valid) {
        deleted[n - 1] = true;
        Send(fd, "+OK deleted\r\n");
      } else if (verb == "RSET") {
        // Clears every deletion mark within the login-time view.
        deleted.assign(seen, false);
        Send(fd, "+OK\r\n");
      } else if (verb == "NOOP") {
        Send(fd, "+OK\r\n");
      } else if (verb == "CAPA" && extensions_) {
        Send(fd, "+OK\r\nUIDL\r\nPIPELINING\r\n.\r\n");
      } else {
        Send(fd, "-ERR unknown command or message\r\n");
      }
    }
  }
}

std::vector<DemoSmtpServer::Received> DemoSmtpServer::Messages() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void DemoSmtpServer::Keep(const Received& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.push_back(message);
}

// The greeting is exchange 0, as for POP3.
void DemoSmtpServer::Serve(int fd) {
  if (!Greet(fd, "220 demo SMTP server ready\r\n", "421 not now\r\n")) return;
  // The extension setting is read once, so a change during the session applies only to later
  // connections.
  bool extensions = extensions_;
  // A transaction as a real relay keeps it: a recipient needs a sender, the
  // data needs a recipient, and either ends the transaction.
  Received current;
  bool has_sender = false;
  auto reset = [&] {
    current = Received{};
    has_sender = false;
  };
  std::string line;
  while (ReadLine(fd, line)) {
    std::string command = Trim(line);
    // The first four characters, upper-cased: "ehlo client" gives "EHLO".
    std::string verb = Upper(command.substr(0, 4));
    if (verb == "BDAT") {
      // The chunk follows its command whatever the answer will be.
      std::string size = command.substr(5, command.find(' ', 5) - 5);
      bool last = Upper(command).ends_with(" LAST");
      // The chunk is read before the fault plan is asked, so the data is consumed even when the
      // answer will refuse it.
      if (!ReadExact(fd, std::strtoul(size.c_str(), nullptr, 10), current.data)) return;
      Fault fault = NextExchange();
      // A refused last chunk discards the transaction; a refused earlier chunk leaves its bytes in
      // the message.
      if (fault == Fault::kError || current.to.empty()) {
        Send(fd, fault == Fault::kError ? "451 injected fault\r\n" : "554 no valid recipients\r\n");
        if (last) reset();
        continue;
      }
      if (!last) {
        Send(fd, "250 chunk taken\r\n");
        continue;
      }
      // A server that drops or stalls at the last answer has the message.
      Keep(current);
      reset();
      if (fault == Fault::kStall) return Stall(fd);
      // Drop and half close the connection without the final reply.
      if (fault != Fault::kNone) return;
      Send(fd, "250 queued\r\n");
      continue;
    }
    Fault fault = NextExchange();
    // For every other command, drop and half close before any reply.
    if (fault == Fault::kDrop || fault == Fault::kHalf) return;
    if (fault == Fault::kStall) return Stall(fd);
    if (fault == Fault::kError) {
      Send(fd, "451 injected fault\r\n");
      continue;
    }
    if (verb == "HELO" || verb == "EHLO") {
      reset();
      // EHLO lists PIPELINING and, only with extensions as well, CHUNKING before the final AUTH
      // line; HELO gets a single line. Both start a fresh transaction.
      std::string offer = extensions ? "250-PIPELINING\r\n" : "";
      if (extensions && chunking_) offer += "250-CHUNKING\r\n";
      Send(fd,
           verb == "EHLO" ? "250-demo\r\n" + offer + "250 AUTH PLAIN LOGIN\r\n" : "250 demo\r\n");
    } else if (verb == "AUTH") {
      // Any name and password will do, asked for as a real relay asks.
      std::string mechanism = Upper(command.substr(std::min<size_t>(5, command.size())));
      bool ok = true;
      if (mechanism.rfind("LOGIN", 0) == 0) {
        for (const char* prompt : {"334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n"}) {
          Send(fd, prompt);
          ok = ok && ReadLine(fd, line);
        }
      } else if (mechanism == "PLAIN") {
        Send(fd, "334 \r\n");
        ok = ReadLine(fd, line);
      }
      // A client that closes during a prompt ends the session.
      if (!ok) return;
      Send(fd, "235 accepted\r\n");
    } else if (verb == "RSET") {
      reset();
      Send(fd, "250 reset\r\n");
    } else if (verb == "MAIL") {
      if (has_sender) {
        Send(fd, "503 sender already given\r\n");
        continue;
      }
      has_sender = true;
      current.from = command.substr(command.find(':') + 1);
      Send(fd, "250 sender ok\r\n");
    } else if (verb == "RCPT") {
      if (!has_sender) {
        Send(fd, "503 need MAIL first\r\n");
        continue;
      }
      // Recipients are kept as given, trimmed but not checked; duplicates are kept too.
      current.to.push_back(Trim(command.substr(command.find(':') + 1)));
      Send(fd, "250 recipient ok\r\n");
    } else if (verb == "DATA") {
      if (current.to.empty()) {
        Send(fd, "554 no valid recipients\r\n");
        continue;
      }
      Send(fd, "354 go ahead\r\n");
      std::string data;
      // Lines are collected until a line of only ".\r\n"; leading dots are not unstuffed, so lines
      // are kept as the client sent them.
      while (ReadLine(fd, line)) {
        if (line == ".\r\n") break;
        data += line;
      }
      current.data = data;
      // The reply after the dot is an exchange of its own. A server that
      // drops or stalls there has the message already, as real ones do.
      Fault after_dot = NextExchange();
      // An injected error after the dot discards the message, so the client is told it was not
      // taken.
      if (after_dot == Fault::kError) {
        Send(fd, "451 injected fault\r\n");
        reset();
        continue;
      }
      Keep(current);
      reset();
      if (after_dot == Fault::kStall) return Stall(fd);
      if (after_dot != Fault::kNone) return;
      Send(fd, "250 queued\r\n");
    } else if (verb == "QUIT") {
      Send(fd, "221 bye\r\n");
      return;
    } else {
      // Any other command, such as NOOP, is simply answered 250.
      Send(fd, "250 ok\r\n");
    }
  }
}

}  // namespace quillet
