/*
 * Wraps one TCP connection, optionally under TLS, for the mail protocols: connecting with
 * time-outs, the TLS handshake with session tickets kept per server, and sending and receiving
 * text with tracing. POSIX errno values are translated into the numeric codes of the error-text
 * table, so failures reach the sink as fixed messages. Receiving keeps a pending_ buffer: bytes
 * read past the end of a status line are pushed back there and served first by later reads, and
 * StartTls and Close discard it. Waits go through Poll, which also watches the cancel token's
 * event descriptor, so cancelling ends such a wait. Close saves a finished TLS session's ticket
 * before tearing the connection down.
 */
#include "transport/socket_channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quillet {
namespace {

// One code of the error table and the text appended after "Communication error." for it.
struct ErrorEntry {
  int code;
  const char* text;
};

// Searched front to back by ErrorText; a code absent from it is reported by its number instead.
constexpr ErrorEntry kErrorTexts[] = {
    {6, ": Specified event object handle is invalid."},
    {8, ": Insufficient memory available."},
    {87, ": One or more parameters are invalid."},
    {995, ": Overlapped operation aborted."},
    {996, ": Overlapped I/O event object not in signaled state."},
    {997, ": Overlapped operations will complete later."},
    {10004, ": Interrupted function call."},
    {10013, ": Permission denied."},
    {10014, ": Bad address."},
    {10022, ": Invalid argument."},
    {10024, ": Too many open files."},
    {10035, ": Resource temporarily unavailable."},
    {10036, ": Operation now in progress."},
    {10037, ": Operation already in progress."},
    {10038, ": Socket operation on non-socket."},
    {10039, ": Destination address required."},
    {10040, ": Message too long."},
    {10041, ": Protocol wrong type for socket."},
    {10042, ": Bad protocol option."},
    {10043, ": Protocol not supported."},
    {10044, ": Socket type not supported."},
    {10045, ": Operation not supported."},
    {10046, ": Protocol family not supported."},
    {10047, ": Address family not supported by protocol family."},
    {10048, ": Address already in use."},
    {10049, ": Cannot assign requested address."},
    {10050, ": Network is down."},
    {10051, ": Network is unreachable."},
    {10052, ": Network dropped connection on reset."},
    {10053, ": Software caused connection abort."},
    {10054, ": Connection reset by peer."},
    {10055, ": No buffer space available."},
    {10056, ": Socket is already connected."},
    {10057, ": Socket is not connected."},
    {10058, ": Cannot send after socket shutdown."},
    {10060, ": Connection timed out."},
    {10061, ": Connection refused."},
    {10064, ": Host is down."},
    {10065, ": No route to host."},
    {10067, ": Too many processes."},
    {10091, ": Network subsystem is unavailable."},
    {10092, ": WINSOCK.DLL version out of range."},
    {10093, ": Successful WSAStartup not yet performed."},
    {10101, ": Graceful shutdown in progress."},
    {10107, ": System call failure."},
    {10109, ": Class type not found."},
    {11001, ": Host not found."},
    {11002, ": Non-authoritative host not found."},
    {11003, ": This is a non-recoverable error."},
    {11004, ": Valid name, no data record of requested type."},
};

// Trace prefixes by tag; tags outside 0..7 get none. The three tables differ only at tags 3 to 5,
// where the masked prefix is used for some directions.
const char* SendLabel(int tag) {
  static const char* const kLabels[] = {
      "", "SMTP:", "POP3:", "****:", "POP3:", "APOP:", "SMTP:", "POP3:"};
  return tag >= 0 && tag <= 7 ? kLabels[tag] : "";
}
const char* ReplyLabel(int tag) {
  static const char* const kLabels[] = {
      "", "SMTP:", "POP3:", "****:", "****:", "APOP:", "SMTP:", "POP3:"};
  return tag >= 0 && tag <= 7 ? kLabels[tag] : "";
}
const char* RetryLabel(int tag) {
  static const char* const kLabels[] = {
      "", "SMTP:", "POP3:", "****:", "****:", "****:", "SMTP:", "POP3:"};
  return tag >= 0 && tag <= 7 ? kLabels[tag] : "";
}

// True only when the flags can be read and O_NONBLOCK is clear; a failed fcntl counts as
// non-blocking.
bool IsBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

// The code of the last socket error. A blocking socket whose time-out expired
// reports EAGAIN here, where the original platform reports a time-out.
int LastError(int fd, int err) {
  // Without this, an expired SO_RCVTIMEO on a blocking socket would come back as would-block, and
  // RetryingReceive would keep retrying instead of ending the receive as a time-out.
  if ((err == EAGAIN || err == EWOULDBLOCK) && IsBlocking(fd)) return kWsaTimedOut;
  return WsaCodeFromErrno(err);
}

constexpr char kPeerClosed[] = "Communication error. The server closed the connection.";
constexpr char kReplyTooLong[] = "Communication error. The reply of the server is too long.";
// The stack buffer each receive in ReceiveUntil reads into; the reply itself is capped separately
// at kReplyBufferSize.
constexpr size_t kReplyChunk = 4096;

}  // namespace

// Several errno values share one code (EACCES and EPERM, ECONNRESET and EPIPE), EAGAIN and
// EINPROGRESS both become kWsaWouldBlock, and an errno not listed passes through unchanged.
int WsaCodeFromErrno(int err) {
  switch (err) {
    case ENOMEM:
      return 8;
    case EINTR:
      return 10004;
    case EACCES:
    case EPERM:
      return 10013;
    case EFAULT:
      return 10014;
    case EINVAL:
      return 10022;
    case EMFILE:
    case ENFILE:
      return 10024;
    case EAGAIN:
      return kWsaWouldBlock;
    case EINPROGRESS:
      return kWsaWouldBlock;  // a pending non-blocking connect
    case EALREADY:
      return 10037;
    case ENOTSOCK:
    case EBADF:
      return 10038;
    case EDESTADDRREQ:
      return 10039;
    case EMSGSIZE:
      return 10040;
    case EPROTOTYPE:
      return 10041;
    case ENOPROTOOPT:
      return 10042;
    case EPROTONOSUPPORT:
      return 10043;
    case ESOCKTNOSUPPORT:
      return 10044;
    case EOPNOTSUPP:
      return 10045;
    case EPFNOSUPPORT:
      return 10046;
    case EAFNOSUPPORT:
      return 10047;
    case EADDRINUSE:
      return 10048;
    case EADDRNOTAVAIL:
      return 10049;
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return 10051;
    case ENETRESET:
      return 10052;
    case ECONNABORTED:
      return 10053;
    case ECONNRESET:
    case EPIPE:
      return 10054;
    case ENOBUFS:
      return 10055;
    case EISCONN:
      return 10056;
    case ENOTCONN:
      return 10057;
    case ESHUTDOWN:
      return 10058;
    case ETIMEDOUT:
      return 10060;
    case ECONNREFUSED:
      return 10061;
    case EHOSTDOWN:
      return 10064;
    case EHOSTUNREACH:
      return 10065;
    default:
      return err;
  }
}

// For example 10061 gives "Communication error.: Connection refused.", and an unknown 42 gives
// "Communication error. code=42".
std::string ErrorText(int code) {
  for (const ErrorEntry& e : kErrorTexts)
    if (e.code == code) return std::string("Communication error.") + e.text;
  return "Communication error. code=" + std::to_string(code);
}

// Defaults stay unless custom_timeout is set. Then 30 seconds gives timeout_ms 30000 and
// wait_seconds 30; zero or a negative count gives timeout_ms 0 and wait_seconds 3600.
ChannelTimeouts TimeoutsFor(const GlobalSettings& g) {
  ChannelTimeouts t;
  if (g.custom_timeout != 0) {
    t.timeout_ms = g.timeout_seconds < 0 ? 0u : static_cast<uint32_t>(g.timeout_seconds) * 1000u;
    t.wait_seconds = g.timeout_seconds <= 0 ? 3600 : g.timeout_seconds;
  }
  return t;
}

bool SocketChannel::OpenSocket(int family) {
  // Releases an earlier attempt's socket, TLS session and token registration before fd_ is
  // replaced.
  Close();
  fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  // Commands and the last piece of data go out at once, not when the peer's
  // delayed acknowledgement lets Nagle's algorithm send them.
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Registered with the cancel token here and removed again in Close.
  if (token_ != nullptr) token_->AddSocket(fd_);
  return true;
}

void SocketChannel::Close() {
  // Cleared even when no socket is open, so a reused channel starts without leftover bytes or an
  // expected end.
  pending_.clear();
  end_expected_ = false;
  // ticket_key_ is set only after a finished handshake, so only such sessions store or drop a
  // ticket here.
  if (tls_ != nullptr && !ticket_key_.empty()) {
    // Taken at the end: a server sends its tickets after the handshake.
    if (TlsTicketPtr ticket = tls_->Ticket())
      tickets_[ticket_key_] = std::move(ticket);
    else
      tickets_.erase(ticket_key_);
  }
  // close_notify is skipped when no socket is left or the run was cancelled.
  if (tls_ != nullptr && fd_ >= 0 && !cancelled()) tls_->Shutdown();
  tls_.reset();
  // A second Close only clears the state above and returns here.
  if (fd_ < 0) return;
  if (token_ != nullptr) token_->RemoveSocket(fd_);
  close(fd_);
  fd_ = -1;
}

int SocketChannel::Poll(short events, int timeout_ms) {
  // The second entry watches the cancel token's event descriptor; it is counted only when valid,
  // so without a token poll sees the socket alone. EINTR restarts the wait with the full time-out.
  pollfd p[2] = {{fd_, events, 0}, {token_ != nullptr ? token_->event_fd() : -1, POLLIN, 0}};
  int r;
  do {
    r = poll(p, token_ != nullptr && token_->event_fd() >= 0 ? 2 : 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  if (cancelled()) return -1;
  return r;
}

std::string SocketChannel::TimeStamp() {
  return FormatTimeStamp(clock_.LocalTime());
}

void SocketChannel::ReportError(const std::string& text, const char* trace_detail) {
  sink_.Error(text, false);
  Trace(std::string("ERROR REPORT: ") + (trace_detail != nullptr ? trace_detail : text.c_str()) +
        "\r\n");
}

// With end_expected_ set, a closed connection or 10054 (what ECONNRESET and EPIPE map to) is
// traced and not reported as an error.
void SocketChannel::ReportIoError(int error, bool ended) {
  if (end_expected_ && (ended || error == 10054)) {
    Trace("****: the server ended the connection\r\n");
    return;
  }
  ReportError(ended ? kPeerClosed : ErrorText(error));
}

// Sets the socket's send and receive time-outs from timeout_ms; `limit_ms`, when nonzero, replaces
// it for the connect step only. With `quiet`, failures are traced but not reported. Returns 1 or
// -1, and connect_error_ keeps the code.
int SocketChannel::Connect(const HostAddress& address, bool nonblocking,
                           const std::string& blocking_error, uint32_t limit_ms, bool quiet) {
  uint32_t timeout = timeouts_.timeout_ms;
  uint32_t connect_limit = limit_ms != 0 ? limit_ms : timeout;
  connect_error_ = 0;
  // For example 2500 ms becomes 2 seconds and 500000 microseconds; a zero timeval means no
  // time-out for these options.
  timeval tv{static_cast<time_t>(timeout / 1000), static_cast<suseconds_t>(timeout % 1000 * 1000)};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  const auto* addr = reinterpret_cast<const sockaddr*>(&address.storage);
  if (!nonblocking) {
    Trace("[Blk-Mode]");
    // Connected without blocking underneath, so that a cancelled run never
    // hangs in connect(); the socket is blocking again afterwards.
    int flags = fcntl(fd_, F_GETFL);
    int code = 0;
    if (flags >= 0 && fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0) {
      if (connect(fd_, addr, address.length) != 0) {
        code = WsaCodeFromErrno(errno);
        if (code == kWsaWouldBlock) {
          // A limit of 0 waits without end, though a cancelled run still ends the poll.
          int r = Poll(POLLOUT, connect_limit == 0 ? -1 : static_cast<int>(connect_limit));
          int so_error = 0;
          socklen_t len = sizeof so_error;
          // A time-out and a cancellation, where Poll returns -1, are both recorded as
          // kWsaTimedOut.
          if (r <= 0)
            code = kWsaTimedOut;
          else if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0)
            code = WsaCodeFromErrno(errno);
          else
            code = so_error != 0 ? WsaCodeFromErrno(so_error) : 0;
        }
      }
      // The original flags come back whether the connect succeeded or failed.
      fcntl(fd_, F_SETFL, flags);
    } else {
      code = WsaCodeFromErrno(errno);
    }
    connect_error_ = code;
    if (code != 0 && quiet) {
      Trace(" " + ErrorText(code) + "\r\n");
      Close();
      return -1;
    }
    // The status line gets `blocking_error` and the sink gets the code's text.
    if (code != 0) {
      sink_.Status(blocking_error, kStatusError);
      Close();
      Trace(blocking_error + "\r\n");
      sink_.Error(ErrorText(code), false);
      return -1;
    }
    Trace("\r\n");
    return 1;
  }
  // In this mode the socket stays non-blocking after a successful return.
  Trace("[Non-Blk-Mode]");
  int flags = fcntl(fd_, F_GETFL);
  if (flags < 0 || fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
    Trace("[error:ioctlsocket]\r\n");
    return -1;
  }
  if (connect(fd_, addr, address.length) != 0) {
    int code = WsaCodeFromErrno(errno);
    if (code != kWsaWouldBlock) {
      connect_error_ = code;
      // Said now rather than at the first receive, where only "not connected" would show.
      Trace(quiet ? " " + ErrorText(code) + "\r\n" : std::string("\r\n"));
      if (!quiet) ReportError(ErrorText(code));
      return -1;
    }
    uint32_t start = clock_.TickCount();
    int ready;
    do {
      // Waits for the connection itself, a tenth of a second at a time.
      ready = Poll(POLLOUT, 100);
      if (ready < 0 && cancelled()) return -1;
      // Leaves the loop when writable, and also on a poll error that was not a cancellation, which
      // the SO_ERROR check below then judges.
      if (ready != 0) break;
      // Unsigned subtraction keeps the elapsed time right across a wrap of the tick counter.
      if (clock_.TickCount() - start > connect_limit) {
        Trace("<timeout>\r\n");
        connect_error_ = kWsaTimedOut;
        if (!quiet) sink_.Error("Receiving timeout : connect() failed", false);
        return -1;
      }
      Trace("#");
    } while (ready == 0);
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) {
      Trace("[error:getsockopt]\r\n");
      return -1;
    }
    if (so_error != 0) {
      connect_error_ = WsaCodeFromErrno(so_error);
      std::string text = ErrorText(connect_error_);
      Trace(quiet ? " " + text + "\r\n" : std::string("\r\n"));
      if (!quiet) ReportError(text);
      return -1;
    }
  }
  Trace("\r\n");
  return 1;
}

// Tries the addresses in order until one connects. With timeout 9000 and three addresses the first
// gets 3000 ms; if it uses all of it, 6000 are left and the second gets 6000/2 = 3000. Once the
// budget is spent each gets 1 ms; timeout 0 gives share 0, so Connect falls back to timeout_ms.
int SocketChannel::ConnectAny(const std::vector<HostAddress>& addresses, uint16_t port,
                              bool nonblocking, const std::string& blocking_error) {
  uint32_t start = clock_.TickCount();
  uint32_t timeout = timeouts_.timeout_ms;
  for (size_t i = 0; i < addresses.size(); ++i) {
    bool last = i + 1 == addresses.size();
    // An address whose socket cannot be created is skipped, unless it is the last one.
    if (!OpenSocket(addresses[i].family())) {
      if (last) return -1;
      continue;
    }
    // What is left of the time-out is shared among the addresses not tried yet.
    uint32_t used = clock_.TickCount() - start;
    uint32_t left = timeout > used ? timeout - used : 1;
    uint32_t share = timeout == 0 ? 0 : std::max<uint32_t>(left / (addresses.size() - i), 1);
    // Quiet for all but the last address, so only the final failure reaches the sink.
    if (Connect(WithPort(addresses[i], port), nonblocking, blocking_error, share, !last) > 0)
      return 1;
    if (cancelled()) return -1;
    Close();
  }
  return -1;
}

// The ticket key joins the peer's raw address bytes with the host, CA file and fingerprint,
// separated by NUL, so a ticket is offered again only to the same address under the same trust
// settings. When getpeername fails the address part is empty.
bool SocketChannel::StartTls(const TlsPolicy& policy) {
  // Whatever came before the handshake is not to be trusted.
  pending_.clear();
  std::string error;
  // Tickets are kept by the server's address and the trust asked of it.
  sockaddr_storage peer{};
  socklen_t peer_length = sizeof peer;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) peer_length = 0;
  std::string key = std::string(reinterpret_cast<const char*>(&peer), peer_length) + '\0' +
                    policy.host + '\0' + policy.ca_file + '\0' + policy.fingerprint;
  auto known = tickets_.find(key);
  tls_ = TlsSession::Create(fd_, policy, error, known != tickets_.end() ? known->second : nullptr);
  // Cleared before the handshake, so a Close during a failed one stores nothing under the key.
  ticket_key_.clear();
  if (tls_ == nullptr) {
    sink_.Error("TLS error: " + error + ".", true);
    Trace("ERROR REPORT: TLS: " + error + "\r\n");
    Close();
    return false;
  }
  uint32_t start = clock_.TickCount();
  uint32_t timeout = timeouts_.timeout_ms;
  // The handshake never blocks: its waits are the channel's.
  int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  TlsSession::Step step;
  bool timed_out = false;
  // Each pass polls up to 100 ms in the direction the handshake asks for. It ends on completion or
  // failure, a poll error, cancellation, or when timeout_ms has passed; 0 sets no limit.
  while ((step = tls_->Handshake()) == TlsSession::Step::kWantRead ||
         step == TlsSession::Step::kWantWrite) {
    int r = Poll(step == TlsSession::Step::kWantRead ? POLLIN : POLLOUT, 100);
    if (r < 0 || cancelled()) break;
    if (timeout != 0 && clock_.TickCount() - start >= timeout) {
      timed_out = true;
      break;
    }
  }
  // The flags come back whatever the outcome.
  if (flags >= 0) fcntl(fd_, F_SETFL, flags);
  if (step == TlsSession::Step::kDone) {
    Trace("TLS: " + tls_->Description() + (tls_->resumed() ? ", resumed" : "") + "\r\n");
    ticket_key_ = key;
    return true;
  }
  // Once a handshake fails, the next attempt to this server is offered no ticket.
  tickets_.erase(key);
  // A cancelled run reports nothing.
  if (!cancelled()) {
    std::string text;
    if (timed_out) {
      text = "TLS error: no secure connection with " + policy.host +
             " (the handshake did not finish within the time-out).";
    } else if (tls_->certificate_refused()) {
      text = "TLS error: the certificate of " + policy.host + " was not accepted (" +
             tls_->failure() + ").";
      if (!tls_->fingerprint().empty())
        text += " The server presented the SHA-256 fingerprint " + tls_->fingerprint() + ".";
    } else {
      text = "TLS error: no secure connection with " + policy.host + " (" + tls_->failure() + ").";
    }
    sink_.Error(text, true);
    Trace("ERROR REPORT: " + text + "\r\n");
  }
  tls_.reset();  // no close_notify for a session that never was
  Close();
  return false;
}

long SocketChannel::Recv(char* buffer, size_t length) {
  if (tls_ != nullptr) return tls_->Read(buffer, length);
  return recv(fd_, buffer, length, 0);
}

long SocketChannel::Send(const char* data, size_t length) {
  if (tls_ != nullptr) return tls_->Write(data, length);
  // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE, which maps to 10054, rather than
  // raise SIGPIPE.
  return send(fd_, data, length, MSG_NOSIGNAL);
}

// Returns 1 at once when bytes wait in pending_ or inside the TLS session, which polling the
// socket would not see. Two limits apply: wait_seconds from this call's start, and `limit_ms`
// counted from `since`. With limit 30000 and `since` 25 s ago, it gives up after about 5 s.
int SocketChannel::WaitReadable(uint32_t since, uint32_t limit_ms) {
  if (cancelled()) return -1;
  if (!pending_.empty() || (tls_ != nullptr && tls_->Pending())) return 1;
  // Waited for in slices, so that the time-outs follow the engine's clock.
  constexpr int kSliceMs = 100;
  uint32_t start = clock_.TickCount();
  uint32_t wait_ms = static_cast<uint32_t>(timeouts_.wait_seconds) * 1000u;
  // Without a socket the loop is skipped and the call reports a socket error.
  int r = fd_ >= 0 ? 0 : -1;
  while (r == 0) {
    r = Poll(POLLIN, kSliceMs);
    if (r != 0) break;
    uint32_t now = clock_.TickCount();
    if (now - start >= wait_ms || (limit_ms > 0 && now - since >= limit_ms)) break;
  }
  if (cancelled()) return -1;
  if (r > 0) return 1;
  if (r == 0) {
    ReportError("Receiving timeout : code=02", "select()=TIMEOUT");
    return -1;
  }
  ReportError("Receiving error : code=03", "select()=SOCKET_ERROR");
  return -1;
}

// Retries would-block in 100 ms waits until timeout_ms has passed since the first attempt; `error`
// then stays kWsaWouldBlock. A return of 0 (peer closed) goes back to the caller as it is.
long SocketChannel::RetryingReceive(char* buffer, size_t length, int tag, const char* retry_line,
                                    int& error) {
  uint32_t start = clock_.TickCount();
  uint32_t window = timeouts_.timeout_ms;
  for (;;) {
    long n = Recv(buffer, length);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    error = LastError(fd_, errno);
    if (error != kWsaWouldBlock) return -1;
    if (tag != kTagNone && tracing())
      Trace(std::string(RetryLabel(tag)) + TimeStamp() + retry_line);
    if (Poll(POLLIN, 100) < 0) return -1;  // until there is something after all
    if (clock_.TickCount() - start > window) return -1;
  }
}

// Bytes in pending_ are returned without waiting or tracing; ReceiveUntil already traced them in
// the reply they came with. A closed peer returns 0, not -1.
int SocketChannel::ReceiveBlock(char* buffer, size_t length, int tag) {
  if (cancelled()) return -1;
  if (!pending_.empty()) {
    size_t n = std::min(length, pending_.size());
    std::memcpy(buffer, pending_.data(), n);
    pending_.erase(0, n);
    return static_cast<int>(n);
  }
  if (WaitReadable() < 0) return -1;
  int error = 0;
  long n = RetryingReceive(buffer, length, tag, "[recv]: temporary error : retry\r\n", error);
  if (tag != kTagNone && n >= 0 && tracing())
    Trace(std::string(RetryLabel(tag)) + TimeStamp() + "[<-]" +
          std::string(buffer, static_cast<size_t>(n)));
  if (n < 0) {
    ReportError(ErrorText(error));
    return -1;
  }
  return static_cast<int>(n);
}

// Appends chunks to reply_ until `done` holds, served from pending_ first. Returns the size of the
// last chunk, not of the reply.
template <typename Done>
int SocketChannel::ReceiveUntil(int tag, Done done) {
  if (cancelled()) return -1;
  reply_.clear();
  char chunk[kReplyChunk];
  long n = 0;
  // The whole reply must come within the time-out, however it trickles in.
  uint32_t since = clock_.TickCount();
  do {
    if (WaitReadable(since, timeouts_.timeout_ms) < 0) return -1;
    int error = 0;
    if (!pending_.empty()) {
      n = static_cast<long>(std::min(pending_.size(), kReplyChunk));
      std::memcpy(chunk, pending_.data(), static_cast<size_t>(n));
      pending_.erase(0, static_cast<size_t>(n));
    } else {
      n = RetryingReceive(chunk, kReplyChunk, tag, "[recv]: temporary error : retry", error);
    }
    // n == 0 is a closed peer, reported as such; error is still 0 then.
    if (n <= 0) {
      // An error, or the server went away before the line was complete.
      ReportIoError(error, n == 0);
      return -1;
    }
    // Whatever does not fit into kReplyBufferSize is dropped; a full buffer that is still not
    // complete is an error.
    size_t room = kReplyBufferSize - reply_.size();
    reply_.append(chunk, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    if (reply_.size() >= kReplyBufferSize && !done(reply_)) {
      ReportError(kReplyTooLong);
      return -1;
    }
    // `since` is fixed at the start: with timeout 30000, a reply arriving a byte a second fails at
    // 30 s even though every receive succeeded.
    if (!done(reply_) && clock_.TickCount() - since >= timeouts_.timeout_ms) {
      // A reply that trickles in byte by byte holds nobody longer than this.
      ReportError("Receiving timeout : code=02", "reply incomplete at the time-out");
      return -1;
    }
  } while (!done(reply_));
  if (tag != kTagNone && tracing())
    Trace(std::string(ReplyLabel(tag)) + TimeStamp() + "[<-]" + reply_);
  return static_cast<int>(n);
}

int SocketChannel::ReceiveReply(int tag) {
  // Complete when the bytes received end in CR LF, so a read that stops mid-line keeps waiting.
  return ReceiveUntil(tag, [](const std::string& r) { return r.ends_with("\r\n"); });
}

int SocketChannel::ReceiveStatusLine(int tag) {
  int n = ReceiveUntil(tag, [](const std::string& r) { return r.find('\n') != std::string::npos; });
  if (n < 0) return n;
  // For example "+OK 3\r\n1 120\r\n" leaves reply_ as "+OK 3\r\n" and puts "1 120\r\n" at the
  // front of pending_, ahead of any later bytes still there, so their order is kept.
  size_t end = reply_.find('\n') + 1;
  pending_.insert(0, reply_.substr(end));
  reply_.resize(end);
  return n;
}

// Writes the whole text, going on after short writes, with the time-out counted from the last
// progress. The trace line is written after sending but carries the time taken before.
int SocketChannel::SendText(std::string_view text, int tag, std::string_view masked) {
  if (cancelled()) return -1;
  // The time the command went, when anybody keeps it.
  std::string stamp = tag != kTagNone && tracing() ? TimeStamp() : std::string();
  // The time-out counts from the last progress: a large text on a slow line
  // goes on for as long as the relay keeps taking it.
  uint32_t last_progress = clock_.TickCount();
  uint32_t window = timeouts_.timeout_ms;
  size_t sent = 0;
  int error = 0;
  while (sent < text.size()) {
    long n = Send(text.data() + sent, text.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);  // a short send goes on with the rest
      last_progress = clock_.TickCount();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A send that returns 0 is handled as connection reset (10054).
    error = n < 0 ? LastError(fd_, errno) : 10054;
    if (error != kWsaWouldBlock) break;
    if (tag != kTagNone && tracing())
      Trace(std::string(RetryLabel(tag)) + TimeStamp() + "[send]: temporary error : retry");
    if (Poll(POLLOUT, 100) < 0) break;  // until there is room again
    // With window 30000, a send that has made no progress for more than 30 s ends as kWsaTimedOut
    // and is reported as "code=01".
    if (clock_.TickCount() - last_progress > window) {
      error = kWsaTimedOut;
      break;
    }
  }
  // Traced even after a failure, as the whole text; PASS and APOP lines show fixed masks, and the
  // secret tags show `masked` instead of the text.
  if (tag != kTagNone && tracing()) {
    std::string_view shown = text;
    if (tag == kTagPass) shown = "PASS *****\r\n";
    if (tag == kTagApop) shown = "APOP ***** *****\r\n";
    if (tag == kTagSmtpSecret || tag == kTagPop3Secret) shown = masked;
    Trace(std::string(SendLabel(tag)) + stamp + "[->]" + std::string(shown));
  }
  if (sent < text.size()) {
    if (error == kWsaTimedOut)
      ReportError("Receiving timeout : code=01", "WSAETIMEDOUT");
    else
      ReportIoError(error, false);
    return -1;
  }
  return static_cast<int>(sent);
}

// Each stored secret is overwritten with NUL characters before the map is cleared.
void SocketChannel::ForgetSecrets() {
  for (auto& [command, secret] : secrets_) std::fill(secret.begin(), secret.end(), '\0');
  secrets_.clear();
}

}  // namespace quillet
