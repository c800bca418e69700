#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "model/settings.h"
#include "transport/bearer_tokens.h"
#include "transport/socket_channel.h"

namespace quillet {

inline constexpr int kMaxRecipients = 10;

// True when one line of the reply is a last line: three digits, then a blank
// or the line end.
bool IsSmtpReplyComplete(std::string_view reply);

// What an EHLO reply offers that changes how mail is sent.
struct SmtpCapabilities {
  bool pipelining = false;  // RFC 2920: commands sent without waiting for each answer
  bool chunking = false;    // RFC 3030: BDAT, the text sent as it is, counted
};
// The extensions named by the lines of an EHLO reply ("250-PIPELINING").
SmtpCapabilities ParseCapabilities(std::string_view ehlo_reply);

// What became of one message at the relay.
enum class Delivery {
  kAccepted,  // the reply after the final dot was positive
  kRefused,   // a 5xx reply: the relay will never take it
  kFailed,    // anything else (4xx, a dropped connection, a time-out): try again later
};
// The delivery a negative reply means: 5xx refuses, everything else fails for now.
Delivery Classify(std::string_view reply);

// Turns a text into what goes between DATA and the final dot, as it comes:
// CR LF line ends only (bare LF and bare CR become CR LF), a dot doubled at
// the start of a line, and a last line without its line end completed.
// Without `stuff_dots` (for BDAT), the dots are left as they are.
class DataEncoder {
 public:
  explicit DataEncoder(bool stuff_dots = true) : stuff_dots_(stuff_dots) {}
  void Feed(std::string_view text, std::string& out);
  void Finish(std::string& out);

 private:
  bool stuff_dots_;
  bool line_start_ = true;
  bool pending_cr_ = false;
};

// The whole text encoded at once. `header_lines` receives the lines up to
// and including the empty line that ends the header.
std::string DataPayload(std::string_view text, std::vector<std::string_view>* header_lines);
// The forwarding addresses: split at runs of blanks, at most ten.
std::vector<std::string> ForwardAddresses(std::string_view forward_to);

// Delivers forwarded mail to one account's relay, over a channel. One client
// serves one connection, which may carry any number of messages.
class SmtpClient {
 public:
  SmtpClient(SocketChannel& channel, const Account& account, const Connection& connection)
      : channel_(channel), account_(account), connection_(connection) {}
  // Where an OAuth account's access tokens come from.
  void UseTokens(BearerTokens* tokens) { tokens_ = tokens; }

  // The port Open connects to: the account's when set by hand or other than
  // the default 25, else the one its security implies (587, 465) or the
  // system's for mail.
  uint16_t Port() const;
  // Resolves, connects (trying each address), starts TLS at once when the
  // account wants implicit TLS, and reads the greeting: 1, or -1.
  [[nodiscard]] int Open();
  // EHLO (HELO when the relay does not know EHLO and nothing needs it) and
  // authentication; with STARTTLS, EHLO and STARTTLS first and EHLO again
  // over TLS. 1, -1 (the session is over), or 0 when the relay did not
  // accept the greeting or TLS could not be had.
  [[nodiscard]] int Greeting();
  // One message: MAIL FROM, RCPT TO for each address, DATA, the text and the
  // final dot (or BDAT and the text where the relay offers CHUNKING), in one
  // write where it offers PIPELINING. RSET first only after a transaction
  // that did not complete. With `more` (another message follows at once)
  // and PIPELINING without CHUNKING, the next message's MAIL, RCPT and DATA
  // travel with this one's final dot, so each message costs one turn; the
  // outcome of this one is still known before it returns.
  [[nodiscard]] Delivery Transaction(std::string_view text, bool more = false);
  // Whether the last transaction failed before the relay took its sender: the
  // relay took nothing of the message (it may have ended the connection
  // after its last message, as relays that limit messages per connection do).
  bool refused_at_start() const { return !mail_taken_; }
  // Messages this connection has delivered.
  int completed() const { return completed_; }
  const SmtpCapabilities& capabilities() const { return capabilities_; }
  // The relay test at start-up: RSET and its whole reply, not judged.
  [[nodiscard]] int Reset();
  // Ends the session, with QUIT when polite and no envelope is on its way
  // (after a DATA the relay would take QUIT as text: the connection is
  // dropped instead, which ends that transaction without a message).
  void Close(bool polite);

  const std::string& reply() const { return channel_.reply(); }

 private:
  // The requests whose answers are still to be read, in order.
  enum class Request { kReset, kMail, kRecipient, kData, kEnd };
  int Send(const std::string& command, int tag = kTagSmtp, std::string_view masked = {});
  // MAIL FROM, RCPT TO for each address and, unless chunked, DATA, noted as
  // outstanding.
  std::string Envelope(const std::vector<std::string>& to, bool chunked);
  // Reads the answer to the oldest outstanding request: the count, or -1
  // (nothing is outstanding any more).
  int Answer();
  // Reads one whole reply, line by line, into the channel's reply; what the
  // relay sent after it stays for the next. The count of the last receive or -1.
  int ReadReply();
  bool Positive() const;
  void Error(std::string_view text);
  int AuthFailure(const char* text);
  // AUTH with a bearer token (XOAUTH2 or OAUTHBEARER): 1, or -1; unless
  // `last`, a refused token is 0 with the session kept for another.
  int BearerAuth(const std::string& capabilities, const std::string& user, const std::string& token,
                 bool last);
  // EHLO, STARTTLS and the handshake: 1, 0 when TLS cannot be had, -1.
  int StartTls(const std::string& host);
  // The delivery after a negative reply, with the reply recorded.
  Delivery Refusal();
  // The transaction one answer at a time, for a relay without PIPELINING.
  Delivery StepByStep(std::string_view text, const std::vector<std::string>& to);
  // Sends the text: dot-stuffed and ended by the final dot (after DATA's
  // 354), or with `bdat_chunks` as BDAT chunks, counted there.
  // `then` goes in the write of the final dot.
  bool SendText(std::string_view text, int* bdat_chunks = nullptr, std::string_view then = {});
  void TraceHeader(std::string_view text);
  std::string Name() const;

  SocketChannel& channel_;
  const Account& account_;
  const Connection& connection_;
  BearerTokens* tokens_ = nullptr;
  SmtpCapabilities capabilities_;
  bool needs_reset_ = false;  // a transaction was left open at the relay
  std::deque<Request> outstanding_;
  bool mail_taken_ = false;
  int completed_ = 0;
};

}  // namespace quillet
