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
// The forwarding addresses: split at runs of blanks, at most ten.
std::vector<std::string> ForwardAddresses(std::string_view forward_to);

// Delivers forwarded mail to one account's relay, over a channel.
class SmtpClient {
 public:
  SmtpClient(SocketChannel& channel, const Account& account)
      : channel_(channel), account_(account) {}

  // Resolves, connects and reads the greeting: 1, or -1.
  [[nodiscard]] int Open();
  // HELO, or EHLO and authentication: 1, -1 (the session is over), or 0 when
  // the relay did not accept the greeting.
  [[nodiscard]] int Greeting();
  // One message: RSET, MAIL FROM, RCPT TO for each address, DATA, the text and
  // the final dot. 1 when the relay accepted it, -1 otherwise.
  [[nodiscard]] int Transaction(std::string_view text);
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
  std::string Name() const;

  SocketChannel& channel_;
  const Account& account_;
};

}  // namespace quillet
