#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/settings.h"
#include "platform/cancellation.h"
#include "platform/clock.h"
#include "transport/resolver.h"
#include "transport/session_sink.h"
#include "transport/tls_session.h"

namespace quillet {

// The last server reply is never longer than this.
inline constexpr size_t kReplyBufferSize = 32768;

// Traffic tags: whether and how an exchange is traced.
enum TrafficTag : int {
  kTagNone = 0,
  kTagSmtp = 1,
  kTagPop3 = 2,
  kTagQuit = 3,
  kTagPass = 4,
  kTagApop = 5,
  // An SMTP line that carries the relay password: traced as "SMTP:" with the
  // masked text the caller gives, never in clear or in Base64.
  kTagSmtpSecret = 6,
  // A POP3 line that carries a secret (an AUTH response): traced as "POP3:"
  // with the masked text the caller gives.
  kTagPop3Secret = 7,
};

// Winsock-style error codes, used for the error texts.
inline constexpr int kWsaWouldBlock = 10035;
inline constexpr int kWsaTimedOut = 10060;

// Maps an errno value onto the Winsock code of the error-text table; values
// without a counterpart are returned unchanged.
int WsaCodeFromErrno(int err);
// "Communication error." and the text for the code.
std::string ErrorText(int code);

// Time-outs of one session, from the global settings.
struct ChannelTimeouts {
  uint32_t timeout_ms = 60000;  // connect, send and the retry windows of receives
  int wait_seconds = 60;        // the readiness wait before each receive
};
ChannelTimeouts TimeoutsFor(const GlobalSettings& global);

// The thin layer under both mail protocols: connect with a time-out, wait for
// data, receive a block or a whole reply, send, and trace every exchange. It
// holds the socket of the one session it serves at a time and the last reply.
// Failures are recorded as error entries (no account) and give -1.
class SocketChannel {
 public:
  SocketChannel(SessionSink& sink, Clock& clock, CancelToken* token = nullptr)
      : sink_(sink), clock_(clock), token_(token) {}
  ~SocketChannel() { Close(); }
  SocketChannel(const SocketChannel&) = delete;
  SocketChannel& operator=(const SocketChannel&) = delete;

  void SetTimeouts(ChannelTimeouts timeouts) { timeouts_ = timeouts; }
  const ChannelTimeouts& timeouts() const { return timeouts_; }
  SessionSink& sink() { return sink_; }
  Clock& clock() { return clock_; }
  CancelToken* token() const { return token_; }
  bool cancelled() const { return IsCancelled(token_); }

  // A new stream socket for `address`, known to the run's cancel token; false on failure.
  [[nodiscard]] bool OpenSocket(int family = AF_INET);
  bool is_open() const { return fd_ >= 0; }
  // The Winsock-style code of the last connect that failed, 0 after one that
  // did not.
  int connect_error() const { return connect_error_; }
  int fd() const { return fd_; }
  // Closes the socket (nothing when none is open).
  void Close();
  // While set (until the next Close), the server ending the connection is
  // traced, not reported: the caller takes it as an answer, as from a relay
  // that takes no more mail on a connection.
  void set_end_expected(bool expected) { end_expected_ = expected; }

  // `blocking_error` is shown and traced when a blocking connect fails; that
  // failure closes the socket. Within `limit_ms` (0: the time-out); a `quiet`
  // failure is traced only, as another address is tried next.
  int Connect(const HostAddress& address, bool nonblocking, const std::string& blocking_error,
              uint32_t limit_ms = 0, bool quiet = false);
  // Opens a socket for each address in turn and connects it to `port`, all
  // within the time-out: 1 once one is connected, else -1 with the failure
  // of the last one reported.
  int ConnectAny(const std::vector<HostAddress>& addresses, uint16_t port, bool nonblocking,
                 const std::string& blocking_error);
  // Starts TLS on the connected socket, within the time-out. False when the
  // handshake fails or the certificate is not accepted: an error entry for
  // the account says why (with the fingerprint the server presented) and the
  // socket is closed; nothing has been sent but the handshake.
  [[nodiscard]] bool StartTls(const TlsPolicy& policy);
  bool secure() const { return tls_ != nullptr; }
  // Whether bytes arrived that nobody has read yet (a server that talks
  // ahead of a STARTTLS answer).
  bool has_unread() const { return !pending_.empty(); }
  // Gives back bytes received beyond what the caller needed (the answers
  // that follow in a pipeline); they are read first.
  void Unread(std::string_view bytes) { pending_.insert(0, bytes); }
  // Waits until data can be read: at most the wait time-out, and never past
  // `limit_ms` after `since` (a tick count) when a limit is given.
  int WaitReadable(uint32_t since = 0, uint32_t limit_ms = 0);
  // One raw receive of up to `length` bytes (what is left over from a reply
  // comes first); the count, 0 when the peer has closed the connection, or -1.
  int ReceiveBlock(char* buffer, size_t length, int tag);
  // Receives into the reply until it ends with CR LF; the count of the last
  // receive, or -1 (also when the peer closes, the reply overflows, or the
  // whole reply takes longer than the time-out).
  int ReceiveReply(int tag);
  // Receives the status line of a multi-line answer into the reply; what came
  // after it is kept for ReceiveBlock. As ReceiveReply otherwise.
  int ReceiveStatusLine(int tag);
  // Sends all `text`; `masked` is what the trace shows for secret lines.
  int SendText(std::string_view text, int tag, std::string_view masked = {});

  const std::string& reply() const { return reply_; }
  void ClearReply() { reply_.clear(); }
  // A stream (a listing, a message) must bring this much in every time-out
  // window, or the server is taken as stuck.
  static constexpr size_t kMinimumBytesPerWindow = 1024;
  void SetReply(std::string text) { reply_ = std::move(text); }

  // Traces a text when debug logging is on.
  void Trace(std::string_view text) { sink_.Trace(text); }
  bool tracing() const { return sink_.tracing(); }
  // Sleeps, cut short when the run is cancelled.
  void Pause(uint32_t milliseconds) { SleepUnlessCancelled(clock_, token_, milliseconds); }

  // The answers of password commands, kept for one command of the engine so
  // that a helper runs once per pass; forgotten (and overwritten) between.
  std::map<std::string, std::string>& secrets() { return secrets_; }
  void ForgetSecrets();

 private:
  std::string TimeStamp();
  void ReportError(const std::string& text, const char* trace_detail = nullptr);
  // Waits for `events` for at most `timeout_ms` (-1: no limit): 0 on time-out,
  // -1 on error or cancellation, else positive.
  int Poll(short events, int timeout_ms);
  // recv and send, through TLS once it is up.
  long Recv(char* buffer, size_t length);
  long Send(const char* data, size_t length);
  // recv with the retry window for temporary errors; sets `error` on -1.
  long RetryingReceive(char* buffer, size_t length, int tag, const char* retry_line, int& error);
  // Reports a failure of a receive or send, unless it is the server ending
  // the connection while that is expected.
  void ReportIoError(int error, bool ended);
  // Receives until `done` holds for the reply; the count of the last receive or -1.
  template <typename Done>
  int ReceiveUntil(int tag, Done done);

  SessionSink& sink_;
  Clock& clock_;
  CancelToken* token_;
  ChannelTimeouts timeouts_;
  int fd_ = -1;
  int connect_error_ = 0;
  bool end_expected_ = false;
  std::string reply_;
  std::string pending_;  // received after a status line, not read yet
  std::unique_ptr<TlsSession> tls_;
  // Tickets of earlier sessions, by server address and policy: the next
  // connection to the same server (the deleting session, a relay's new
  // connection) resumes instead of starting over.
  std::map<std::string, TlsTicketPtr> tickets_;
  std::string ticket_key_;
  std::map<std::string, std::string> secrets_;
};

}  // namespace quillet
