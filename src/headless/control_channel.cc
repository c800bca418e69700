/*
 * Carries requests from other processes to the running instance over a Unix stream socket.
 * ControlServer binds a socket file readable only by its owner, then serves it on its own thread:
 * it takes one client at a time, refuses peers of another user, reads one framed request, passes
 * it to the handler and writes the answer before closing. AskInstance is the other end; it sends
 * one frame and reads until the server closes. The destructor wakes the serving thread through a
 * pipe, joins it, and only then closes and removes the socket.
 */
#include "control_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillet {
namespace {

// A settings text is far smaller; a request beyond this is refused.
constexpr size_t kLargestRequest = 4u << 20;

// The path must leave room for a terminating NUL, which the memset supplies; a path of exactly
// sizeof sun_path bytes is refused.
bool MakeAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// Retries on EINTR and after partial sends. MSG_NOSIGNAL makes a closed peer an error return here
// rather than a SIGPIPE. An empty view returns true at once.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until `done` says the text is complete, the peer closes, or the
// time runs out.
template <typename Done>
bool ReadUntil(int fd, std::string& text, int timeout_ms, Done done) {
  // Each round polls with the full timeout again, so trickling data can stretch the total wait
  // past timeout_ms. A poll timeout or error gives false; the peer closing gives whatever `done`
  // says. The cap leaves 64 bytes above kLargestRequest for the head line.
  char buffer[65536];
  while (!done(text)) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done(text);
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kLargestRequest + 64) return false;
  }
  return true;
}

// The request's name and length from its first line; false when malformed.
bool ParseHead(const std::string& text, std::string& name, size_t& length, size_t& body_at) {
  // Example: "settings 120\n..." gives name "settings", length 120 and body_at 13. Anything after
  // the digits, such as a carriage return, makes the head malformed.
  size_t lf = text.find('\n');
  if (lf == std::string::npos) return false;
  std::string head = text.substr(0, lf);
  size_t blank = head.find(' ');
  if (blank == std::string::npos) return false;
  name = head.substr(0, blank);
  char* end = nullptr;
  unsigned long long n = std::strtoull(head.c_str() + blank + 1, &end, 10);
  if (end == head.c_str() + blank + 1 || *end != '\0' || n > kLargestRequest) return false;
  length = static_cast<size_t>(n);
  body_at = lf + 1;
  return true;
}

}  // namespace

std::string ControlPath(const std::string& lock_directory) {
  return lock_directory + "/quilletpost.sock";
}

// Any failure returns early with fd_ still -1, so listening() is false and no thread starts; the
// destructor still closes whatever pipe ends were opened.
ControlServer::ControlServer(std::string path, Handler handle)
    : path_(std::move(path)), handle_(std::move(handle)) {
  sockaddr_un address;
  if (!MakeAddress(path_, address)) return;
  if (pipe2(wake_, O_CLOEXEC) != 0) return;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // The caller holds the instance lock: a socket left here is a dead one's.
  unlink(path_.c_str());
  // The mask makes the socket file owner-only as bind creates it. Since umask is process-wide, it
  // is restored at once.
  mode_t old = umask(077);
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  umask(old);
  if (!bound || listen(fd, 4) != 0) {
    close(fd);
    return;
  }
  fd_ = fd;
  // The thread starts only after fd_ is set, because Serve polls fd_.
  thread_ = std::thread([this] { Serve(); });
}

// One byte on the pipe ends Serve's poll so the join can finish. A handler still running delays
// the join. The socket is closed only after the join so Serve never polls a closed descriptor.
ControlServer::~ControlServer() {
  if (wake_[1] >= 0) {
    char c = 0;
    ssize_t ignored = write(wake_[1], &c, 1);
    (void)ignored;
  }
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) {
    close(fd_);
    unlink(path_.c_str());
  }
  for (int f : wake_)
    if (f >= 0) close(f);
}

void ControlServer::Serve() {
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe is checked before accepting, so shutdown wins even over a waiting client.
    if (p[1].revents != 0) return;
    int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Only this user's programs may change this user's settings.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
      close(client);
      continue;
    }
    std::string text, name;
    size_t length = 0, body_at = 0;
    // The head is parsed again on each round; the request is whole once the head parses and the
    // body's bytes have all arrived. Bytes beyond the stated length are ignored.
    bool whole = ReadUntil(client, text, 5000, [&](const std::string& t) {
      return ParseHead(t, name, length, body_at) && t.size() >= body_at + length;
    });
    // A malformed, oversized, cut-off or timed-out request gets this fixed error line instead of
    // reaching the handler.
    std::string answer = whole ? handle_(name, text.substr(body_at, length))
                               : std::string("error the request was not understood\n");
    WriteAll(client, answer);
    close(client);
  }
}

// On every false return, `answer` holds the reason instead of a reply.
bool AskInstance(const std::string& path, const std::string& name, const std::string& body,
                 std::string& answer, int timeout_ms) {
  sockaddr_un address;
  if (!MakeAddress(path, address)) {
    answer = "the path " + path + " is too long for a socket";
    return false;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    answer = std::strerror(errno);
    return false;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    answer = path + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  answer.clear();
  // The whole answer: the instance closes the connection after it. No
  // half-close before: the window's socket would take it for the end and
  // could not answer.
  if (WriteAll(fd, name + " " + std::to_string(body.size()) + "\n" + body)) {
    // The predicate never reports completion, so reading stops only when the instance closes or
    // the time runs out; the return value is not used.
    ReadUntil(fd, answer, timeout_ms, [](const std::string&) { return false; });
  }
  close(fd);
  // A failed write, a timeout with nothing read, or an immediate close all end here. A partial
  // answer cut off by the timeout still counts as success.
  if (answer.empty()) {
    answer = "the running instance gave no answer";
    return false;
  }
  return true;
}

}  // namespace quillet
