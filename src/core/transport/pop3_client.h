#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/settings.h"
#include "transport/bearer_tokens.h"
#include "transport/socket_channel.h"

namespace quillet {

inline constexpr size_t kUidlLineLimit = 4096;
inline constexpr size_t kApopTimestampLimit = 255;

// The second blank-separated token of a reply that holds "+OK", as a decimal
// count; -1 without "+OK", without a second token or with no digits.
int ParseCountReply(std::string_view reply);
// The APOP time stamp of a greeting: from the first "<" through the next ">".
std::string ApopTimestamp(std::string_view greeting);

// Recognises the end of a retrieved message across blocks. The message is
// complete when the stream received so far ends with "\n.\r\n", however the
// terminator was split; the state kept for the trace is the classic one.
class EndOfMessage {
 public:
  // Feeds one block; true when the message is complete.
  bool Feed(std::string_view block);
  // Trace label of the state before the last block.
  const char* LastLabel() const;

 private:
  int state_ = 0;
  int label_state_ = 0;
  char tail_[4] = {};
  size_t tail_size_ = 0;
};

// Undoes the POP3 framing of a retrieved message as its blocks arrive: the
// status line is not part of it (the caller has read it), a leading dot that
// the server added to a line is removed, and the line "." ends the message.
// Bytes after that line are not taken.
class MessageDecoder {
 public:
  // Appends the message bytes of `block` to `out`; true once the end was read.
  bool Feed(std::string_view block, std::string& out);
  bool complete() const { return state_ == State::kDone; }
  // How much of the last block belonged to the message (through its end line).
  size_t used() const { return used_; }

 private:
  enum class State { kLineStart, kInLine, kDot, kDotCr, kDone };
  State state_ = State::kLineStart;
  size_t used_ = 0;
};

// Splits a UIDL listing into lines across blocks. CR or LF ends a line; an LF
// right after a CR in the same block is skipped. Lines are cut at the limit.
class ListingReader {
 public:
  // Calls `line` for every completed line; stops and returns true at the "." line.
  bool Feed(std::string_view block, const std::function<void(std::string_view)>& line);

 private:
  std::string current_;
  bool first_line_ = true;
};

// Which requests of a pipeline go out when: at most `window` are on their
// way, and the next ones are sent while half the window still is, so the
// server never waits for a command. A window of 1 is one command at a time.
class PipelineWindow {
 public:
  PipelineWindow(size_t total, size_t window) : total_(total), window_(window < 1 ? 1 : window) {}
  // The requests [first, second) to send before the answer to request
  // `next` is read; empty when none are due.
  std::pair<size_t, size_t> Due(size_t next) {
    if (sent_ >= total_ || sent_ - next > window_ / 2) return {sent_, sent_};
    size_t from = sent_;
    sent_ = std::min(total_, next + window_);
    return {from, sent_};
  }
  // Requests sent whose answers are not read yet, with `next` the next to read.
  size_t outstanding(size_t next) const { return sent_ - next; }

 private:
  size_t total_;
  size_t window_;
  size_t sent_ = 0;
};

// The POP3 conversation with one account's server, over a channel. Each call
// is one exchange of RFC 1939; what the answers mean for the mailbox is the
// engine's business. Errors are reported through the channel's sink.
class Pop3Client {
 public:
  Pop3Client(SocketChannel& channel, const Account& account, const Connection& connection,
             int receive_buffer_level)
      : channel_(channel),
        account_(account),
        connection_(connection),
        receive_buffer_level_(receive_buffer_level) {}
  // Where an OAuth account's access tokens come from.
  void UseTokens(BearerTokens* tokens) { tokens_ = tokens; }

  // Resolves, connects (trying each address), starts TLS as the account
  // wants (at once, or by STLS after the greeting), logs in (USER/PASS, APOP,
  // or AUTH with a bearer token) and asks STAT: the message count, or -1
  // (the socket is then closed). No secret goes out before TLS when TLS is
  // wanted.
  [[nodiscard]] int Open();
  // Ends the session, with QUIT when polite.
  void Close(bool polite);

  enum class Listing { kDone, kRefused, kFailed };
  // UIDL: `accepted` once the server said yes, then `line` for each listing
  // line after the status line.
  [[nodiscard]] Listing Uidl(const std::function<void()>& accepted,
                             const std::function<void(std::string_view)>& line);
  // CAPA: whether the server takes commands sent without waiting for each
  // answer (RFC 2449 PIPELINING); false when it has no CAPA. -1 when the
  // session failed.
  [[nodiscard]] int Pipelining();
  // RETR n: the message, without the POP3 framing. It is kept in `*memory`
  // while it fits in `room` bytes (when `memory` is given); otherwise, and
  // from the moment it outgrows them, it goes to a new private file at
  // `path` and `*memory` is left empty.
  [[nodiscard]] bool Retrieve(int number, const std::string& path, std::string* memory = nullptr,
                              size_t room = 0);
  // Sends RETR for each number in one write (a pipeline); the answers are
  // read with Receive, in the same order.
  [[nodiscard]] bool RequestRetrieve(const std::vector<int>& numbers);
  [[nodiscard]] bool Receive(const std::string& path, std::string* memory = nullptr,
                             size_t room = 0);
  enum class Deletion { kMarked, kRefused, kFailed };
  // DELE n: marked for deletion (it happens at QUIT), refused by the server
  // (recorded as an error entry), or the session failed.
  [[nodiscard]] Deletion Delete(int number);
  // Sends DELE for each number in one write, then QUIT when `then_quit`;
  // the answers are read with DeletionAnswer (and Quit's with QuitAnswer).
  [[nodiscard]] bool RequestDelete(const std::vector<int>& numbers, bool then_quit);
  [[nodiscard]] Deletion DeletionAnswer();
  [[nodiscard]] bool QuitAnswer();
  // QUIT and its answer: true when the server confirmed it, which is when the
  // messages marked for deletion are gone. The socket is closed either way.
  [[nodiscard]] bool Quit();

  const std::string& reply() const { return channel_.reply(); }

 private:
  int Send(const std::string& command, int tag = kTagPop3, std::string_view masked = {});
  // A command whose positive answer is a multi-line listing.
  Listing Multiline(const std::string& command, const std::function<void()>& accepted,
                    const std::function<void(std::string_view)>& line);
  int ReadReply(int tag = kTagPop3);
  bool Positive() const;
  std::string Name() const;
  void Error(std::string_view text);
  int Fail();
  int Refused(const char* why);
  // Logs in by AUTH with the account's SASL mechanism: 1, or -1 (closed);
  // unless `last`, a refused token is 0 with the session kept for another.
  int Authenticate(const std::string& token, bool last);
  bool Continuation() const;
  // Counts the bytes of a stream; false (reported) when a whole time-out
  // window brought less than the channel's minimum.
  class Progress;

  SocketChannel& channel_;
  const Account& account_;
  const Connection& connection_;
  int receive_buffer_level_;
  BearerTokens* tokens_ = nullptr;
};

}  // namespace quillet
