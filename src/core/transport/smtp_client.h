#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/settings.h"
#include "transport/socket_channel.h"

namespace quillet {

inline constexpr int kMaxRecipients = 10;

// True when one line of the reply starts with three digits and a blank.
bool IsSmtpReplyComplete(std::string_view reply);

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
class DataEncoder {
 public:
  void Feed(std::string_view text, std::string& out);
  void Finish(std::string& out);

 private:
  bool line_start_ = true;
  bool pending_cr_ = false;
};

// The whole text encoded at once. `header_lines` receives the lines up to
// and including the empty line that ends the header.
std::string DataPayload(std::string_view text, std::vector<std::string_view>* header_lines);
// The forwarding addresses: split at runs of blanks, at most ten.
std::vector<std::string> ForwardAddresses(std::string_view forward_to);

// Delivers forwarded mail to one account's relay, over a channel.
class SmtpClient {
 public:
  SmtpClient(SocketChannel& channel, const Account& account, const Connection& connection)
      : channel_(channel), account_(account), connection_(connection) {}

  // Resolves, connects (trying each address), starts TLS at once when the
  // account wants implicit TLS, and reads the greeting: 1, or -1.
  [[nodiscard]] int Open();
  // HELO, or EHLO and authentication; with STARTTLS, EHLO and STARTTLS
  // first and EHLO again over TLS. 1, -1 (the session is over), or 0 when
  // the relay did not accept the greeting or TLS could not be had.
  [[nodiscard]] int Greeting();
  // One message: RSET, MAIL FROM, RCPT TO for each address, DATA, the text and
  // the final dot.
  [[nodiscard]] Delivery Transaction(std::string_view text);
  // The relay test at start-up: RSET and its whole reply, not judged.
  [[nodiscard]] int Reset();
  // Ends the session, with QUIT when polite.
  void Close(bool polite);

  const std::string& reply() const { return channel_.reply(); }

 private:
  int Send(const std::string& command, int tag = kTagSmtp, std::string_view masked = {});
  // Reads a whole reply; only the last segment stays, unless `keep_all`.
  int ReadReply(bool keep_all = false);
  bool Positive() const;
  void Error(std::string_view text);
  int AuthFailure(const char* text);
  // AUTH with a bearer token (XOAUTH2 or OAUTHBEARER): 1, or -1.
  int BearerAuth(const std::string& capabilities, const std::string& user,
                 const std::string& token);
  // EHLO, STARTTLS and the handshake: 1, 0 when TLS cannot be had, -1.
  int StartTls(const std::string& host);
  // The delivery after a negative reply, with the reply recorded.
  Delivery Refusal();
  std::string Name() const;

  SocketChannel& channel_;
  const Account& account_;
  const Connection& connection_;
};

}  // namespace quillet
