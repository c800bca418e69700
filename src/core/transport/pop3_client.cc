/*
 * Runs one POP3 session over a SocketChannel, which holds the current reply and any bytes read
 * ahead of it. Open connects and starts TLS or STLS. It then signs in with an OAuth SASL
 * mechanism, APOP or USER/PASS, and returns the STAT message count. UIDL and CAPA listings are
 * streamed line by line through ListingReader. Retrieved messages go through MessageDecoder to
 * undo dot-stuffing, into memory or a private file. The Request* methods can send several commands
 * in one write; Receive, DeletionAnswer and QuitAnswer must then be called once per command, in
 * the order sent.
 */
#include "transport/pop3_client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/failpoint.h"
#include "platform/paths.h"
#include "platform/version.h"
#include "transport/digests.h"
#include "transport/session_security.h"

namespace quillet {
namespace {

constexpr char kPeerClosed[] = "Communication error. The server closed the connection.";
// Listings and messages are read in blocks of this size at least.
constexpr size_t kListingBlock = 65536;
constexpr size_t kMessageBlock = 262144;

// Loops over partial writes and retries when a signal interrupts the call, so the whole block
// reaches the file or false is returned.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}
// Larger than any message the loader could hold.
constexpr long long kLargestRetrieval = 0x7FFFFFFFLL - 1048576;

}  // namespace

// Reads the first number after the status token. Example: "+OK 3 420\r\n" skips "+OK" and gives 3.
// The result is -1 when there is no +OK, no number follows, or the value passes 2^31-1.
int ParseCountReply(std::string_view reply) {
  if (reply.find("+OK") == std::string_view::npos) return -1;
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < reply.size() && reply[i] == ' ') ++i;
  };
  skip_blanks();
  while (i < reply.size() && reply[i] != ' ') ++i;  // the status token
  skip_blanks();
  if (i >= reply.size()) return -1;  // no count at all
  // The usual decimal conversion: an optional sign, then the leading digits.
  bool negative = reply[i] == '-';
  if (reply[i] == '-' || reply[i] == '+') ++i;
  long long value = 0;
  while (i < reply.size() && reply[i] >= '0' && reply[i] <= '9') {
    value = value * 10 + (reply[i++] - '0');
    // Checked inside the loop so the accumulator cannot overflow however many digits arrive.
    if (value > 0x7FFFFFFF) return -1;
  }
  // A signed count comes back negative, which Open treats as a failure just like -1.
  return static_cast<int>(negative ? -value : value);
}

// Copies from the first '<' through the next '>', capped at kApopTimestampLimit characters; a
// greeting without '<' gives an empty stamp.
std::string ApopTimestamp(std::string_view greeting) {
  std::string stamp;
  bool copying = false;
  for (char c : greeting) {
    if (c == '<') copying = true;
    if (copying && stamp.size() < kApopTimestampLimit) stamp += c;
    if (c == '>') break;
  }
  return stamp;
}

// `tail_` keeps the last four bytes of the whole stream across blocks. Example: a block ending
// "x\r\n." leaves "\r\n." in the tail, and a next block "\r\n" shifts it to "\n.\r\n", so true is
// returned. `state_` records how this block ended, and `label_state_` keeps the previous block's
// value.
bool EndOfMessage::Feed(std::string_view block) {
  label_state_ = state_;
  // Only the last four bytes of the stream matter.
  for (char c : block.substr(block.size() > 4 ? block.size() - 4 : 0)) {
    if (tail_size_ == 4) {
      std::memmove(tail_, tail_ + 1, 3);
      tail_size_ = 3;
    }
    tail_[tail_size_++] = c;
  }
  if (block.ends_with("\n.\r"))
    state_ = 1;
  else if (block.ends_with("\n."))
    state_ = 2;
  else if (block.ends_with("\n"))
    state_ = 3;
  else
    state_ = 0;
  return tail_size_ == 4 && std::memcmp(tail_, "\n.\r\n", 4) == 0;
}

// The label describes how the block before the final one ended, as recorded in `label_state_`.
const char* EndOfMessage::LastLabel() const {
  static const char* const kLabels[] = {"RNDRN(0)\r\n", "rndrN(1)\r\n", "rndRN(2)\r\n",
                                        "rnDRN(3)\r\n", "rNDRN(4)\r\n"};
  return kLabels[label_state_];
}

// Undoes POP3 dot-stuffing as bytes arrive, keeping its state between blocks so a line may be
// split anywhere. A dot at line start is dropped, so "..x\r\n" yields ".x\r\n"; a line of just "."
// ends the message and is not copied. used() then gives how many bytes of the block belonged to
// the message.
bool MessageDecoder::Feed(std::string_view block, std::string& out) {
  const char* data = block.data();
  size_t i = 0, n = block.size();
  while (i < n) {
    switch (state_) {
      case State::kDone:
        used_ = i;
        return true;
      case State::kLineStart:
        if (data[i] == '.') {
          state_ = State::kDot;
          ++i;
          continue;
        }
        state_ = State::kInLine;
        [[fallthrough]];
      case State::kInLine: {
        // The rest of the line as it is, in one piece.
        const void* lf = std::memchr(data + i, '\n', n - i);
        size_t end =
            lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - data) + 1 : n;
        out.append(data + i, end - i);
        i = end;
        if (lf != nullptr) state_ = State::kLineStart;
        continue;
      }
      case State::kDot: {
        // The dot the server put in front of the line is not the message's.
        char c = data[i++];
        if (c == '\r') {
          state_ = State::kDotCr;
        } else if (c == '\n') {
          state_ = State::kDone;
        } else {
          out += c;
          state_ = State::kInLine;
        }
        continue;
      }
      case State::kDotCr: {
        char c = data[i++];
        if (c == '\n') {
          state_ = State::kDone;
          continue;
        }
        // A CR after the dot that is not followed by LF is ordinary data, so both bytes go out.
        out += '\r';
        out += c;
        state_ = State::kInLine;
        continue;
      }
    }
  }
  // The whole block was consumed; used_ equals n even when the end line finished on its last byte.
  used_ = n;
  return state_ == State::kDone;
}

// Splits on CR, LF or CRLF. The first line is the status line and is skipped, and a line of "."
// ends the listing with true. Each line is cut to kUidlLineLimit - 1 characters, so an overlong
// line cannot grow without bound.
bool ListingReader::Feed(std::string_view block,
                         const std::function<void(std::string_view)>& line) {
  for (size_t i = 0; i < block.size(); ++i) {
    char c = block[i];
    // The LF of a CRLF within the block was already handled by its CR.
    if (c == '\n' && i > 0 && block[i - 1] == '\r') continue;
    if (c != '\r' && c != '\n') {
      if (current_.size() < kUidlLineLimit - 1) current_ += c;
      continue;
    }
    std::string done;
    done.swap(current_);
    if (done == ".") return true;
    if (first_line_) {
      first_line_ = false;
      continue;
    }
    line(done);
  }
  return false;
}

std::string Pop3Client::Name() const {
  return std::string(GetText(account_.account_name));
}

void Pop3Client::Error(std::string_view text) {
  channel_.sink().Error(text, true);
}

// Once the channel is cancelled nothing more is sent, and -1 makes every caller stop.
int Pop3Client::Send(const std::string& command, int tag, std::string_view masked) {
  if (channel_.cancelled()) return -1;
  return channel_.SendText(command, tag, masked);
}

// The reply is cleared first, so Positive and Continuation judge only this answer.
int Pop3Client::ReadReply(int tag) {
  channel_.ClearReply();
  return channel_.ReceiveReply(tag);
}

// The status is matched case-insensitively; a reply shorter than three bytes counts as negative.
bool Pop3Client::Positive() const {
  std::string_view r = channel_.reply();
  if (r.size() < 3) return false;
  return (r[0] == '+') && (r[1] == 'o' || r[1] == 'O') && (r[2] == 'k' || r[2] == 'K');
}

// From here on a failed open closes its socket, so none is left behind.
int Pop3Client::Fail() {
  Close(false);
  return -1;
}

// A negative reply: the client's own words (if any), then the server's. A
// response code (RFC 2449) says what the refusal really is.
int Pop3Client::Refused(const char* why) {
  std::string_view r = channel_.reply();
  // A response code replaces the caller's reason, because it explains the refusal better. The
  // server's own line is still logged after it.
  if (r.find("[IN-USE]") != std::string_view::npos)
    why =
        "The mailbox is in use by another session (the server answered [IN-USE]). It is tried "
        "again with the next pass.";
  else if (r.find("[LOGIN-DELAY]") != std::string_view::npos)
    why =
        "The server allows no new login so soon after the last one (it answered "
        "[LOGIN-DELAY]). It is tried again with the next pass.";
  else if (r.find("[SYS/TEMP]") != std::string_view::npos)
    why =
        "The server has a passing problem (it answered [SYS/TEMP]). It is tried again with the "
        "next pass.";
  if (why != nullptr) Error(why);
  Error(channel_.reply());
  return Fail();
}

// Returns the mailbox's message count, or -1 with the reason already reported. On failure after
// connecting, the socket is closed; a failure before connecting has nothing open.
int Pop3Client::Open() {
  const Account& a = account_;
  const Connection& c = connection_;
  SessionSink& sink = channel_.sink();
  std::string name = Name();
  channel_.Trace("---- " + std::string(kProductBanner) + " starts POP3 session : " +
                 FormatDateStamp(channel_.clock().LocalTime()) + " ----\r\n");
  // A password command runs before the server is kept waiting for it.
  Sasl sasl = EffectiveSasl(c, c.pop3_sasl);
  // Access tokens are used only when a SASL mechanism is chosen, the connection uses OAuth and a
  // token source exists; otherwise the password path supplies the secret.
  bool signed_tokens = sasl != Sasl::kDefault && UsesOAuth(c) && tokens_ != nullptr;
  KeyringItem keyring = Pop3KeyringItem(a);
  std::optional<std::string> secret =
      signed_tokens ? tokens_->AccessToken(false)
                    : SecretFor(channel_, GetText(a.pop3_password), c.pop3_password_command, "POP3",
                                c.password_keyring ? &keyring : nullptr);
  if (!secret) return -1;
  sink.Status("[" + name + "] Connecting.....", kStatusConnecting);
  channel_.Trace("POP3: gethostbyname..\r\n");
  std::vector<HostAddress> addresses = ResolveHost(a.pop3_server, channel_.token());
  if (addresses.empty()) {
    sink.Status("Error:OpenRcvSession:gethostbyname:", kStatusError);
    channel_.Trace("Error:OpenRcvSession:gethostbyname:\r\n");
    Error(ErrorText(11001));
    return -1;
  }
  channel_.Trace("POP3: opening socket..\r\n");
  channel_.Trace("POP3: connecting session..");
  if (channel_.ConnectAny(addresses, static_cast<uint16_t>(a.pop3_port), a.nonblocking != 0,
                          "Error:OpenRcvSession:connect") < 0)
    return Fail();
  channel_.Trace("\r\n");
  TlsPolicy policy = PolicyFor(c, GetText(a.pop3_server));
  // Implicit TLS starts before the greeting; STLS waits for it below.
  if (c.pop3_security == Security::kTls && !channel_.StartTls(policy)) return Fail();
  channel_.Trace("POP3: receiving response of connect..\r\n");
  if (ReadReply() < 0) return Fail();
  if (!Positive()) return Refused(nullptr);
  std::string greeting = channel_.reply();
  if (c.pop3_security == Security::kStartTls) {
    if (Send("STLS\r\n") < 0 || ReadReply() < 0) return Fail();
    if (!Positive()) {
      Error("TLS error: the POP3 server does not offer STLS. Nothing was sent in clear.");
      Error(channel_.reply());
      // Only the STLS command has been sent in clear, so the session is ended politely with QUIT.
      Close(true);
      return -1;
    }
    if (channel_.has_unread() || HasMoreThanOneLine(channel_.reply())) {
      // Bytes sent ahead of the handshake could be taken as answers after it.
      Error("TLS error: the POP3 server sent data ahead of TLS. Nothing was sent in clear.");
      return Fail();
    }
    if (!channel_.StartTls(policy)) return Fail();
  }
  sink.Status("[" + name + "] Authorizing... # ", kStatusConnecting);
  if (sasl != Sasl::kDefault) {
    // 0 comes back only when `last` was false, that is with signed tokens, so `tokens_` is set
    // when a fresh token is asked for.
    int signed_in = Authenticate(*secret, !signed_tokens);
    if (signed_in == 0) {
      // A token refused: a new one, once.
      std::optional<std::string> fresh = tokens_->AccessToken(true);
      if (!fresh) return Fail();
      signed_in = Authenticate(*fresh, true);
    }
    if (signed_in < 0) return -1;
  } else if (a.use_apop != 0) {
    // The APOP digest covers the greeting's timestamp followed by the secret; the secret itself is
    // never sent.
    std::string stamp = ApopTimestamp(greeting) + *secret;
    std::string digest = ApopDigest(stamp);
    if (Send("APOP " + std::string(GetText(a.pop3_user)) + " " + digest + "\r\n", kTagApop) < 0 ||
        ReadReply(kTagApop) < 0)
      return Fail();
    if (!Positive()) return Refused("User name is incorrect.");
    sink.Status("[" + name + "] Authorizing... ## ", kStatusConnecting);
  } else {
    if (Send("USER " + std::string(GetText(a.pop3_user)) + "\r\n") < 0 || ReadReply() < 0)
      return Fail();
    if (!Positive()) return Refused("User name is incorrect.");
    sink.Status("[" + name + "] Authorizing... ## ", kStatusConnecting);
    if (Send("PASS " + *secret + "\r\n", kTagPass) < 0 || ReadReply() < 0) return Fail();
    if (!Positive()) return Refused("User name or password is incorrect");
    sink.Status("[" + name + "] Receiving... ### ", kStatusReceiving);
  }
  if (Send("STAT\r\n") < 0 || ReadReply() < 0) return Fail();
  if (!Positive()) return Refused(nullptr);
  int count = ParseCountReply(channel_.reply());
  if (count < 0) return Fail();
  return count;
}

// A SASL continuation is "+" followed by a space or a line end; "+OK" does not match.
bool Pop3Client::Continuation() const {
  std::string_view r = channel_.reply();
  return r.starts_with("+ ") || r.starts_with("+\r") || r.starts_with("+\n");
}

// Returns 1 when signed in, -1 after a failure that closed the session, and 0 when the token was
// refused and `last` is false. That 0 leaves the session open so Open can retry once with a fresh
// token.
int Pop3Client::Authenticate(const std::string& token, bool last) {
  const Account& a = account_;
  bool xoauth2 = EffectiveSasl(connection_, connection_.pop3_sasl) == Sasl::kXOAuth2;
  const char* mechanism = xoauth2 ? "XOAUTH2" : "OAUTHBEARER";
  std::string user(GetText(a.pop3_user));
  // The response goes on a line of its own: tokens are longer than a
  // command line may be.
  if (Send(std::string("AUTH ") + mechanism + "\r\n") < 0 || ReadReply() < 0) return Fail();
  if (!Continuation())
    return Refused(
        (std::string("The POP3 server cannot accept <") + mechanism + "> authentication type .")
            .c_str());
  std::string response = xoauth2 ? XOAuth2Response(user, token)
                                 : OAuthBearerResponse(user, TlsHost(GetText(a.pop3_server)),
                                                       static_cast<uint16_t>(a.pop3_port), token);
  // The trace shows the mask in place of the response, which carries the token.
  if (Send(response + "\r\n", kTagPop3Secret, "*****\r\n") < 0 || ReadReply() < 0) return Fail();
  if (Positive()) {
    channel_.sink().Status("[" + Name() + "] Receiving... ### ", kStatusReceiving);
    return 1;
  }
  std::string why = std::string("POP3 authentication error. (Type=") + mechanism + ")";
  bool challenged = Continuation();
  if (challenged && last) {
    // The server explains in a challenge; the exchange is ended as the
    // mechanism asks, and its final answer is the one recorded.
    Error(why);
    Error(channel_.reply());
  }
  // A challenge must be answered before the server gives its final reply; the empty line and
  // "AQ==" are the answers each mechanism expects.
  if (challenged && (Send(xoauth2 ? "\r\n" : "AQ==\r\n") < 0 || ReadReply() < 0)) return Fail();
  if (!last) return 0;
  return Refused(challenged ? nullptr : why.c_str());
}

// With `polite`, QUIT is sent and its reply read before the socket is closed; without it, the
// socket is just closed.
void Pop3Client::Close(bool polite) {
  if (!channel_.is_open()) return;
  if (polite && Send("QUIT\r\n", kTagQuit) >= 0) {
    ReadReply(kTagQuit);
    channel_.sink().Status("Closing.....", kStatusTextOnly);
  }
  channel_.Close();
}

// Fails a transfer whose rate stays low, not only one that stalls. Each window must gather
// kMinimumBytesPerWindow bytes before timeout_ms has passed, or the next Add returns false.
class Pop3Client::Progress {
 public:
  explicit Progress(SocketChannel& channel)
      : channel_(channel), window_start_(channel.clock().TickCount()) {}
  bool Add(size_t bytes) {
    window_bytes_ += bytes;
    if (window_bytes_ >= SocketChannel::kMinimumBytesPerWindow) {
      window_start_ = channel_.clock().TickCount();
      window_bytes_ = 0;
      return true;
    }
    if (channel_.clock().TickCount() - window_start_ < channel_.timeouts().timeout_ms) return true;
    channel_.sink().Error("Receiving timeout : the server sends too slowly.", false);
    channel_.Trace("ERROR REPORT: the server sends too slowly\r\n");
    return false;
  }

 private:
  SocketChannel& channel_;
  uint32_t window_start_;
  size_t window_bytes_ = 0;
};

// Returns kRefused on a negative status and kFailed when the transfer breaks, the peer closes or
// the rate check fails. `accepted` runs once, after a positive status and before any line.
Pop3Client::Listing Pop3Client::Multiline(const std::string& command,
                                          const std::function<void()>& accepted,
                                          const std::function<void(std::string_view)>& line) {
  channel_.ClearReply();
  // The status line may arrive with the first listing lines in the same reply.
  if (Send(command) < 0 || channel_.ReceiveStatusLine(kTagPop3) < 0) return Listing::kFailed;
  if (!Positive()) return Listing::kRefused;
  accepted();
  // The listing is read as a stream, line by line: its length is bounded only
  // by the number of messages.
  ListingReader reader;
  // Fed first, because a short listing may be complete within the status read.
  if (reader.Feed(channel_.reply(), line)) return Listing::kDone;
  Progress progress(channel_);
  auto block = std::make_unique_for_overwrite<char[]>(kListingBlock);
  for (;;) {
    int n = channel_.ReceiveBlock(block.get(), kListingBlock, kTagPop3);
    if (n < 0) return Listing::kFailed;
    if (n == 0) {
      channel_.sink().Error(kPeerClosed, false);
      return Listing::kFailed;
    }
    if (reader.Feed(std::string_view(block.get(), static_cast<size_t>(n)), line))
      return Listing::kDone;
    if (!progress.Add(static_cast<size_t>(n))) return Listing::kFailed;
  }
}

Pop3Client::Listing Pop3Client::Uidl(const std::function<void()>& accepted,
                                     const std::function<void(std::string_view)>& line) {
  channel_.sink().Status("[" + Name() + "] Receiving... UIDL.. ", kStatusReceiving);
  return Multiline("UIDL\r\n", accepted, line);
}

// Returns 1 if CAPA lists PIPELINING, 0 if not or if CAPA is refused, and -1 when the session
// failed.
int Pop3Client::Pipelining() {
  bool pipelining = false;
  Listing listing = Multiline(
      "CAPA\r\n", [] {},
      [&](std::string_view text) {
        // Only the first word of each capability line counts, compared in upper case.
        std::string word;
        for (char c : text.substr(0, text.find(' ')))
          word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (word == "PIPELINING") pipelining = true;
      });
  if (listing == Listing::kFailed) return -1;
  return pipelining ? 1 : 0;
}

bool Pop3Client::Retrieve(int number, const std::string& path, std::string* memory, size_t room) {
  return RequestRetrieve({number}) && Receive(path, memory, room);
}

// All RETR commands go out in one write; each answer is then read by its own Receive call, in
// order.
bool Pop3Client::RequestRetrieve(const std::vector<int>& numbers) {
  std::string commands;
  for (int n : numbers) commands += "RETR " + std::to_string(n) + "\r\n";
  return Send(commands) >= 0;
}

// Reads one RETR answer, which may already sit in the channel from a pipelined read. The message
// stays in `memory` up to `room` bytes and moves to a private file at `path` once larger; it goes
// straight to the file when `memory` is null. On failure the file is removed and `memory` emptied.
bool Pop3Client::Receive(const std::string& path, std::string* memory, size_t room) {
  SessionSink& sink = channel_.sink();
  channel_.ClearReply();
  if (memory != nullptr) memory->clear();
  if (channel_.ReceiveStatusLine(kTagNone) < 0) return false;
  if (!Positive()) {
    Error(channel_.reply());
    return false;
  }
  // A file is made only for a message that does not fit in memory.
  int fd = -1;
  auto spill = [&]() {
    fd = CreatePrivateFile(path);
    if (fd < 0) {
      // Reading on would take the message for the next reply: give up instead.
      sink.Error("Error: Cannot open or allocate temporary file", false);
      return false;
    }
    return true;
  };
  if (memory == nullptr && !spill()) return false;
  // The receive buffer setting is a lower bound: blocks are large enough to
  // take what a fast line brings between two waits.
  int level = receive_buffer_level_;
  // A level outside 1..8 counts as 1. Since level * 1024 is at most 8192, the block is always
  // kMessageBlock, 262144 bytes.
  size_t length =
      std::max(static_cast<size_t>(level < 1 || level > 8 ? 1 : level) * 1024, kMessageBlock);
  auto block = std::make_unique_for_overwrite<char[]>(length);
  EndOfMessage end;
  MessageDecoder decoder;
  Progress progress(channel_);
  std::string status = channel_.reply(), message;
  long long total = static_cast<long long>(status.size());
  bool ok = true;
  std::string name = Name();
  for (;;) {
    sink.Touch();
    int n = channel_.ReceiveBlock(block.get(), length, kTagNone);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) {
      sink.Error(kPeerClosed, false);
      ok = false;
      break;
    }
    std::string_view data(block.get(), static_cast<size_t>(n));
    total += n;
    // In file mode `message` holds only this block's decoded bytes, which are written out and then
    // cleared.
    std::string& out = fd < 0 ? *memory : message;
    if (fd >= 0) message.clear();
    bool complete = decoder.Feed(data, out);
    // On passing `room`, all that was decoded so far moves into `message` and `memory` is left
    // empty; the write below then puts it in the file in one piece.
    if (fd < 0 && memory->size() > room) {
      if (!spill()) {
        ok = false;
        break;
      }
      message.swap(*memory);
    }
    if (fd >= 0 && !WriteAll(fd, message)) {
      sink.Error("Error: Cannot write temporary file " + path, false);
      ok = false;
      break;
    }
    if (complete) {
      // What follows the end line is the next answer of a pipeline.
      channel_.Unread(data.substr(decoder.used()));
      data = data.substr(0, decoder.used());
    }
    // The trace names how the end arrived, counting the status line as data.
    end.Feed(status.empty() ? data : std::string_view(status += data));
    status.clear();
    if (complete) break;
    Failpoint("retrieve-block");
    // `total` counts the status line and every raw byte, dot-stuffing included.
    if (total > kLargestRetrieval) {
      Error("Error: The message is too large to be retrieved.");
      ok = false;
      break;
    }
    if (!progress.Add(static_cast<size_t>(n))) {
      ok = false;
      break;
    }
    sink.Status("[" + name + "] Receiving... " + std::to_string(total) + " byte ", kStatusTextOnly);
  }
  // A close error is reported only when nothing failed before, so the first error is the one
  // shown.
  if (fd >= 0 && close(fd) != 0 && ok) {
    sink.Error("Error: Cannot write temporary file " + path, false);
    ok = false;
  }
  if (!ok) {
    if (fd >= 0) unlink(path.c_str());
    if (memory != nullptr) memory->clear();
    return false;
  }
  channel_.Trace(std::string("POP3: ") + end.LastLabel());
  return true;
}

// Sends one DELE and reads its answer at once.
Pop3Client::Deletion Pop3Client::Delete(int number) {
  if (!RequestDelete({number}, false)) return Deletion::kFailed;
  return DeletionAnswer();
}

// With an empty list and `then_quit`, only QUIT is sent. Each DELE needs its own DeletionAnswer,
// and a QUIT needs QuitAnswer, in the order sent.
bool Pop3Client::RequestDelete(const std::vector<int>& numbers, bool then_quit) {
  std::string commands;
  for (int n : numbers) commands += "DELE " + std::to_string(n) + "\r\n";
  if (!commands.empty() && Send(commands) < 0) return false;
  return !then_quit || Send("QUIT\r\n", kTagQuit) >= 0;
}

// kMarked means the server marked the message; deletion itself happens only once QUIT is accepted.
Pop3Client::Deletion Pop3Client::DeletionAnswer() {
  channel_.ClearReply();
  if (channel_.ReceiveStatusLine(kTagPop3) < 0) return Deletion::kFailed;
  if (Positive()) return Deletion::kMarked;
  Error(channel_.reply());
  return Deletion::kRefused;
}

// The channel is closed whether or not the QUIT reply arrives; true only when the server confirmed
// it.
bool Pop3Client::QuitAnswer() {
  if (!channel_.is_open()) return false;
  channel_.ClearReply();
  bool confirmed = channel_.ReceiveStatusLine(kTagQuit) >= 0 && Positive();
  channel_.sink().Status("Closing.....", kStatusTextOnly);
  channel_.Close();
  return confirmed;
}

// A failed send still closes the channel, so no session is left open.
bool Pop3Client::Quit() {
  if (!channel_.is_open()) return false;
  if (Send("QUIT\r\n", kTagQuit) < 0) {
    channel_.sink().Status("Closing.....", kStatusTextOnly);
    channel_.Close();
    return false;
  }
  return QuitAnswer();
}

}  // namespace quillet
