#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/settings.h"
#include "platform/cancellation.h"
#include "platform/clock.h"
#include "transport/resolver.h"
#include "transport/session_sink.h"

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
  int fd() const { return fd_; }
  // Closes the socket (nothing when none is open).
  void Close();

  // `blocking_error` is shown and traced when a blocking connect fails; that
  // failure closes the socket.
  int Connect(const HostAddress& address, bool nonblocking, const std::string& blocking_error);
  int WaitReadable();
  // One raw receive of up to `length` bytes; the count, 0 when the peer has
  // closed the connection, or -1.
  int ReceiveBlock(char* buffer, size_t length, int tag);
  // Receives into the reply until it ends with CR LF; the count of the last
  // receive, or -1 (also when the peer closes or the reply overflows).
  int ReceiveReply(int tag);
  // Sends all `text`; `masked` is what the trace shows for secret lines.
  int SendText(std::string_view text, int tag, std::string_view masked = {});

  const std::string& reply() const { return reply_; }
  void ClearReply() { reply_.clear(); }
  void SetReply(std::string text) { reply_ = std::move(text); }

  // Traces a text when debug logging is on.
  void Trace(std::string_view text) { sink_.Trace(text); }
  // Sleeps, cut short when the run is cancelled.
  void Pause(uint32_t milliseconds) { SleepUnlessCancelled(clock_, token_, milliseconds); }

 private:
  std::string TimeStamp();
  void ReportError(const std::string& text, const char* trace_detail = nullptr);
  // Waits for `events` for at most `timeout_ms` (-1: no limit): 0 on time-out,
  // -1 on error or cancellation, else positive.
  int Poll(short events, int timeout_ms);
  // recv with the retry window for temporary errors; sets `error` on -1.
  long RetryingReceive(char* buffer, size_t length, int tag, const char* retry_line, int& error);

  SessionSink& sink_;
  Clock& clock_;
  CancelToken* token_;
  ChannelTimeouts timeouts_;
  int fd_ = -1;
  std::string reply_;
};

}  // namespace quillet
