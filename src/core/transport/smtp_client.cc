#include "transport/smtp_client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/version.h"
#include "transport/digests.h"
#include "transport/session_security.h"

namespace quillet {
namespace {

// The message text is encoded and sent this much at a time.
constexpr size_t kDataChunk = 262144;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

namespace {

// A last line of a reply: three digits, then a blank or the end of the line.
bool IsLastLine(std::string_view line) {
  return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
         std::isdigit(static_cast<unsigned char>(line[1])) &&
         std::isdigit(static_cast<unsigned char>(line[2])) && (line.size() == 3 || line[3] == ' ');
}

template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = text.size();
    if (visit(text.substr(i, end - i))) return;
    i = end + 1;
  }
}

}  // namespace

bool IsSmtpReplyComplete(std::string_view reply) {
  bool complete = false;
  ForEachLine(reply, [&](std::string_view line) { return complete = IsLastLine(line); });
  return complete;
}

SmtpCapabilities ParseCapabilities(std::string_view ehlo_reply) {
  SmtpCapabilities out;
  bool first = true;
  ForEachLine(ehlo_reply, [&](std::string_view line) {
    if (line.empty()) return false;
    // The first line greets; each line after it names one extension.
    if (first || line.size() < 5) {
      first = false;
      return false;
    }
    std::string keyword;
    for (char c : line.substr(4, line.find(' ', 4) - 4))
      keyword += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (keyword == "PIPELINING") out.pipelining = true;
    if (keyword == "CHUNKING") out.chunking = true;
    return false;
  });
  return out;
}

Delivery Classify(std::string_view reply) {
  return !reply.empty() && reply[0] == '5' ? Delivery::kRefused : Delivery::kFailed;
}

void DataEncoder::Feed(std::string_view text, std::string& out) {
  const char* data = text.data();
  size_t i = 0, n = text.size();
  while (i < n) {
    char c = data[i];
    if (pending_cr_) {
      pending_cr_ = false;
      out += "\r\n";
      line_start_ = true;
      if (c == '\n') {
        ++i;
        continue;
      }
    }
    if (c == '\r') {
      pending_cr_ = true;
      ++i;
      continue;
    }
    if (c == '\n') {
      out += "\r\n";
      line_start_ = true;
      ++i;
      continue;
    }
    if (line_start_ && c == '.' && stuff_dots_) out += '.';
    line_start_ = false;
    // The rest of the line as it is, in one piece.
    const char* from = data + i;
    const void* lf = std::memchr(from, '\n', n - i);
    size_t length =
        lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - from) : n - i;
    const void* cr = std::memchr(from, '\r', length);
    if (cr != nullptr) length = static_cast<size_t>(static_cast<const char*>(cr) - from);
    out.append(from, length);
    i += length;
  }
}

void DataEncoder::Finish(std::string& out) {
  if (pending_cr_ || !line_start_) out += "\r\n";
  pending_cr_ = false;
  line_start_ = true;
}

std::string DataPayload(std::string_view text, std::vector<std::string_view>* header_lines) {
  std::string out;
  out.reserve(text.size() + text.size() / 32 + 16);
  DataEncoder encoder;
  encoder.Feed(text, out);
  encoder.Finish(out);
  if (header_lines != nullptr) {
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find("\r\n", start) + 2;
      header_lines->emplace_back(out.data() + start, end - start);
      if (end - start == 2) break;  // the empty line ends the header
      start = end;
    }
  }
  return out;
}

std::vector<std::string> ForwardAddresses(std::string_view forward_to) {
  return SplitAtBlanks(forward_to, kMaxRecipients);
}

std::string SmtpClient::Name() const {
  return std::string(GetText(account_.account_name));
}

void SmtpClient::Error(std::string_view text) {
  channel_.sink().Error(text, true);
}

int SmtpClient::Send(const std::string& command, int tag, std::string_view masked) {
  if (channel_.cancelled()) return -1;
  return channel_.SendText(command, tag, masked);
}

bool SmtpClient::Positive() const {
  // Any 2yz completes a command (251 and 252 take a recipient too).
  const std::string& r = channel_.reply();
  return r.size() >= 3 && r[0] == '2' && std::isdigit(static_cast<unsigned char>(r[1])) &&
         std::isdigit(static_cast<unsigned char>(r[2]));
}

int SmtpClient::ReadReply() {
  std::string whole;
  int n = 0;
  for (;;) {
    n = channel_.ReceiveStatusLine(kTagSmtp);
    if (n < 0) return -1;
    const std::string& line = channel_.reply();
    size_t room = kReplyBufferSize - whole.size();
    whole.append(line, 0, std::min(line.size(), room));
    std::string_view text(line);
    if (IsLastLine(text.substr(0, text.find_first_of("\r\n")))) break;
  }
  channel_.SetReply(std::move(whole));
  return n;
}

uint16_t SmtpClient::Port() const {
  // A port other than the default is the user's choice, set by hand or not.
  // (The field is 16 bits wide and signed: ports above 32767 read negative.)
  uint16_t field = static_cast<uint16_t>(account_.smtp_port);
  if (account_.smtp_port_manual != 0 || (field != 0 && field != 25)) return field;
  // Without a port of their own: submission, or submission over TLS.
  if (connection_.smtp_security != Security::kNone)
    return connection_.smtp_security == Security::kTls ? 465 : 587;
  servent entry{};
  servent* service = nullptr;
  char buffer[1024];
  if (getservbyname_r("mail", nullptr, &entry, buffer, sizeof buffer, &service) != 0 ||
      service == nullptr)
    return static_cast<uint16_t>(account_.smtp_port);
  return ntohs(static_cast<uint16_t>(service->s_port));
}

int SmtpClient::Open() {
  const Account& a = account_;
  SessionSink& sink = channel_.sink();
  channel_.Trace("---- " + std::string(kProductBanner) + " starts SMTP session : " +
                 FormatDateStamp(channel_.clock().LocalTime()) + " ----\r\n");
  sink.Status("[" + Name() + "] Connecting...", kStatusConnecting);
  channel_.Trace("SMTP: gethostbyname..\r\n");
  std::vector<HostAddress> addresses = ResolveHost(a.smtp_server, channel_.token());
  if (addresses.empty()) {
    sink.Status("Error:OpenSendSession:gethostbyname:", kStatusError);
    channel_.Trace("Error:OpenSendSession:gethostbyname:\n");
    Error(ErrorText(11001));
    return -1;
  }
  channel_.Trace("SMTP: opening socket..\r\n");
  channel_.Trace("SMTP: setting timeout..\r\n");
  channel_.Trace("SMTP: getservbyname..\r\n");
  uint16_t port = Port();
  if (a.smtp_port_manual != 0) channel_.Trace("SMTP: Use specified smtp port");
  channel_.Trace("SMTP: connecting session..");
  if (channel_.ConnectAny(addresses, port, a.nonblocking != 0, "Error:OpenSendSession:connect") <
      0) {
    channel_.Close();
    return -1;
  }
  channel_.Trace("\r\n");
  if (connection_.smtp_security == Security::kTls &&
      !channel_.StartTls(PolicyFor(connection_, GetText(a.smtp_server))))
    return -1;
  channel_.Trace("SMTP: receiving response of connect..\r\n");
  if (ReadReply() < 0) return -1;
  if (Positive()) return 1;
  Error(channel_.reply());
  channel_.Trace("Error:OpenSendSession:isSMTPReplyOK:\n" + channel_.reply() + "\n");
  return -1;
}

void SmtpClient::Close(bool polite) {
  bool ahead = !outstanding_.empty();
  outstanding_.clear();
  if (!channel_.is_open()) return;
  if (polite && !ahead && Send("QUIT\r\n", kTagQuit) >= 0) {
    channel_.ClearReply();
    channel_.ReceiveReply(kTagQuit);
    channel_.sink().Status("Closing.....", kStatusTextOnly);
  }
  channel_.Close();
}

int SmtpClient::AuthFailure(const char* text) {
  Error(text);
  Error(channel_.reply());
  return -1;
}

int SmtpClient::StartTls(const std::string& host) {
  if (Send("EHLO " + host + "\r\n") < 0 || ReadReply() < 0) return -1;
  if (!Positive()) {
    Error("No responce from SMTP server");
    Error(channel_.reply());
    return 0;
  }
  if (channel_.reply().find("STARTTLS") == std::string::npos) {
    Error("TLS error: the SMTP server does not offer STARTTLS. Nothing was sent in clear.");
    return 0;
  }
  if (Send("STARTTLS\r\n") < 0 || ReadReply() < 0) return -1;
  if (!StartsWith(channel_.reply(), "220")) {
    Error("TLS error: the SMTP server refused STARTTLS. Nothing was sent in clear.");
    Error(channel_.reply());
    return 0;
  }
  if (channel_.has_unread() || HasMoreThanOneLine(channel_.reply())) {
    // Bytes sent ahead of the handshake could be taken as answers after it.
    Error("TLS error: the SMTP server sent data ahead of TLS. Nothing was sent in clear.");
    return 0;
  }
  return channel_.StartTls(PolicyFor(connection_, GetText(account_.smtp_server))) ? 1 : 0;
}

int SmtpClient::Greeting() {
  const Account& a = account_;
  const Connection& c = connection_;
  char host[512] = {};
  if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "localhost");
  if (c.smtp_security == Security::kStartTls) {
    int started = StartTls(host);
    if (started <= 0) return started;
  }
  Sasl sasl = EffectiveSasl(c, c.smtp_sasl);
  bool auth = a.smtp_auth != 0 || sasl != Sasl::kDefault;
  // Authentication and TLS need EHLO; otherwise a relay that does not know
  // it is greeted with HELO.
  bool extended = auth || c.smtp_security != Security::kNone;
  if (Send(std::string("EHLO ") + host + "\r\n") < 0 || ReadReply() < 0) return -1;
  if (!extended && !channel_.reply().empty() && channel_.reply()[0] == '5') {
    if (Send(std::string("HELO ") + host + "\r\n") < 0 || ReadReply() < 0) return -1;
  }
  if (!Positive()) {
    Error("No responce from SMTP server");
    Error(channel_.reply());
    return 0;  // the caller ends the session: a refused greeting sends nothing
  }
  capabilities_ = ParseCapabilities(channel_.reply());
  if (!auth) return 1;
  std::string user(GetText(a.smtp_auth_user));
  bool signed_tokens = sasl != Sasl::kDefault && UsesOAuth(c) && tokens_ != nullptr;
  // An OAuth sign-in is the mailbox's own unless the relay's user is set.
  if (signed_tokens && user.empty()) user = GetText(a.pop3_user);
  KeyringItem keyring = SmtpKeyringItem(a);
  std::optional<std::string> secret =
      signed_tokens ? tokens_->AccessToken(false)
                    : SecretFor(channel_, GetText(a.smtp_auth_password), c.smtp_password_command,
                                "SMTP", c.password_keyring ? &keyring : nullptr);
  if (!secret) return -1;
  std::string password = std::move(*secret);
  const std::string capabilities = channel_.reply();
  if (sasl != Sasl::kDefault) {
    int signed_in = BearerAuth(capabilities, user, password, !signed_tokens);
    if (signed_in != 0) return signed_in;
    // A token refused: a new one, once.
    std::optional<std::string> fresh = tokens_->AccessToken(true);
    if (!fresh) return -1;
    return BearerAuth(capabilities, user, *fresh, true);
  }
  if (capabilities.find("LOGIN") != std::string::npos) {
    if (Send("AUTH LOGIN\r\n") < 0 || ReadReply() < 0) return -1;
    if (!StartsWith(channel_.reply(), "334"))
      return AuthFailure("SMTP authentication error. (Type=LOGIN)");
    if (Send(Base64EncodeText(user.c_str()) + "\r\n") < 0 || ReadReply() < 0) return -1;
    if (!StartsWith(channel_.reply(), "334"))
      return AuthFailure("SMTP authentication error. Confirm user ID or password.");
    if (Send(Base64EncodeText(password.c_str()) + "\r\n", kTagSmtpSecret, "*****\r\n") < 0 ||
        ReadReply() < 0)
      return -1;
    if (StartsWith(channel_.reply(), "334") || StartsWith(channel_.reply(), "235")) return 1;
    return AuthFailure("SMTP authentication error. Confirm user ID or password.");
  }
  if (capabilities.find("PLAIN") != std::string::npos) {
    std::string plain = user + '\0' + user + '\0' + password;
    if (Send("AUTH PLAIN " + Base64EncodeBytes(plain.data(), plain.size()) + "\r\n", kTagSmtpSecret,
             "AUTH PLAIN *****\r\n") < 0 ||
        ReadReply() < 0)
      return -1;
    if (StartsWith(channel_.reply(), "235")) return 1;
    return AuthFailure("SMTP authentication error. (Type=PLAIN)");
  }
  if (capabilities.find("CRAM-MD5") != std::string::npos) {
    if (Send("AUTH CRAM-MD5\r\n") < 0 || ReadReply() < 0) return -1;
    if (!StartsWith(channel_.reply(), "334"))
      return AuthFailure("SMTP authentication error. (Type=CRAM-MD5)");
    std::string_view challenge =
        std::string_view(channel_.reply())
            .substr(channel_.reply().size() < 4 ? channel_.reply().size() : 4);
    challenge = challenge.substr(0, challenge.find_first_of("\r\n"));
    if (challenge.empty()) return AuthFailure("ESMTP AUTH error: no test string returned.");
    uint8_t decoded[256] = {};
    Base64Decode(challenge, decoded, sizeof decoded - 1);
    size_t length = strnlen(reinterpret_cast<const char*>(decoded), sizeof decoded);
    Md5Digest digest = HmacMd5(decoded, length, password.data(), password.size());
    std::string answer = user + " " + HexDigest(digest);
    if (Send(Base64EncodeText(answer.c_str()) + "\r\n", kTagSmtpSecret, "*****\r\n") < 0 ||
        ReadReply() < 0)
      return -1;
    if (StartsWith(channel_.reply(), "235")) return 1;
    return AuthFailure("SMTP authentication error. Confirm user ID or password.");
  }
  return AuthFailure("The SMTP server cannot accept <LOGIN/PLAIN/CRAM-MD5> authentication type .");
}

int SmtpClient::BearerAuth(const std::string& capabilities, const std::string& user,
                           const std::string& token, bool last) {
  bool xoauth2 = EffectiveSasl(connection_, connection_.smtp_sasl) == Sasl::kXOAuth2;
  const char* mechanism = xoauth2 ? "XOAUTH2" : "OAUTHBEARER";
  if (capabilities.find(mechanism) == std::string::npos)
    return AuthFailure(
        (std::string("The SMTP server cannot accept <") + mechanism + "> authentication type .")
            .c_str());
  // The response goes on a line of its own: tokens are longer than a
  // command line may be.
  if (Send(std::string("AUTH ") + mechanism + "\r\n") < 0 || ReadReply() < 0) return -1;
  std::string type = std::string("SMTP authentication error. (Type=") + mechanism + ")";
  if (!StartsWith(channel_.reply(), "334")) return AuthFailure(type.c_str());
  const Account& a = account_;
  std::string response =
      xoauth2 ? XOAuth2Response(user, token)
              : OAuthBearerResponse(user, TlsHost(GetText(a.smtp_server)), Port(), token);
  if (Send(response + "\r\n", kTagSmtpSecret, "*****\r\n") < 0 || ReadReply() < 0) return -1;
  if (StartsWith(channel_.reply(), "235")) return 1;
  if (StartsWith(channel_.reply(), "334")) {
    // The relay explains in a challenge; the exchange is ended as the
    // mechanism asks, and its final answer is the one recorded.
    if (last) {
      Error(type);
      Error(channel_.reply());
    }
    if (Send(xoauth2 ? "\r\n" : "AQ==\r\n") < 0 || ReadReply() < 0) return -1;
    if (!last) return 0;
    Error(channel_.reply());
    return -1;
  }
  if (!last) return 0;
  return AuthFailure(type.c_str());
}

int SmtpClient::Reset() {
  if (Send("RSET\r\n") < 0 || ReadReply() < 0) return -1;
  if (Positive()) return 1;
  Error(channel_.reply());
  return -1;
}

Delivery SmtpClient::Refusal() {
  Error(channel_.reply());
  return Classify(channel_.reply());
}

void SmtpClient::TraceHeader(std::string_view text) {
  // The header lines are traced; the body is not.
  if (!channel_.tracing()) return;
  size_t header_end = text.find("\r\n\r\n");
  header_end = header_end == std::string_view::npos ? text.size() : header_end + 4;
  std::vector<std::string_view> header;
  std::string traced = DataPayload(text.substr(0, header_end), &header);
  std::string stamp = FormatTimeStamp(channel_.clock().LocalTime());
  for (std::string_view line : header) channel_.Trace("SMTP:" + stamp + "[->]" + std::string(line));
}

bool SmtpClient::SendText(std::string_view text, int* bdat_chunks, std::string_view then) {
  TraceHeader(text);
  // The text goes out in large writes, encoded as it goes, so a large message
  // is never held twice. BDAT takes it as it is, each chunk behind its count.
  DataEncoder encoder(bdat_chunks == nullptr);
  std::string chunk;
  chunk.reserve(std::min(text.size(), kDataChunk) + std::min(text.size(), kDataChunk) / 32 + 64);
  size_t at = 0;
  do {
    std::string_view piece = text.substr(at, kDataChunk);
    at += piece.size();
    bool last = at >= text.size();
    chunk.clear();
    encoder.Feed(piece, chunk);
    if (last) encoder.Finish(chunk);
    if (bdat_chunks != nullptr) {
      if (chunk.empty() && !last) continue;
      std::string command = "BDAT " + std::to_string(chunk.size()) + (last ? " LAST" : "") + "\r\n";
      if (channel_.tracing())
        channel_.Trace("SMTP:" + FormatTimeStamp(channel_.clock().LocalTime()) + "[->]" + command);
      chunk.insert(0, command);
      ++*bdat_chunks;
    }
    if (!chunk.empty() && channel_.SendText(chunk, kTagNone) < 0) return false;
    channel_.sink().Touch();
  } while (at < text.size());
  return bdat_chunks != nullptr || Send(".\r\n" + std::string(then)) >= 0;
}

Delivery SmtpClient::StepByStep(std::string_view text, const std::vector<std::string>& to) {
  const Account& a = account_;
  SessionSink& sink = channel_.sink();
  std::string name = Name();
  if (needs_reset_) {
    if (Send("RSET\r\n") < 0 || ReadReply() < 0) return Delivery::kFailed;
    if (!Positive()) return Refusal();
    needs_reset_ = false;
  }
  needs_reset_ = true;  // until the relay has taken the message
  if (Send("MAIL FROM: <" + std::string(GetText(a.mail_address)) + ">\r\n") < 0 || ReadReply() < 0)
    return Delivery::kFailed;
  channel_.set_end_expected(false);
  if (!Positive()) {
    if (completed_ > 0 && Classify(channel_.reply()) == Delivery::kFailed) return Delivery::kFailed;
    Error("Error: Mailbox address is invalid.");
    return Refusal();
  }
  mail_taken_ = true;
  sink.Status("[" + name + "] Sending... ## ", kStatusTextOnly);
  for (const std::string& address : to) {
    if (Send("RCPT TO: <" + address + ">\r\n") < 0 || ReadReply() < 0) return Delivery::kFailed;
    if (!Positive()) return Refusal();
    sink.Status("[" + name + "] Sending... ### ", kStatusTextOnly);
  }
  if (Send("DATA\r\n") < 0 || ReadReply() < 0) return Delivery::kFailed;
  if (!StartsWith(channel_.reply(), "354")) return Refusal();
  sink.Status("[" + name + "] Sending... #### ", kStatusTextOnly);
  if (!SendText(text) || ReadReply() < 0) return Delivery::kFailed;
  needs_reset_ = false;  // the answer to the dot ends the transaction, whatever it is
  if (!Positive()) return Refusal();
  ++completed_;
  sink.Status("[" + name + "] Sending... ##### ", kStatusTextOnly);
  return Delivery::kAccepted;
}

std::string SmtpClient::Envelope(const std::vector<std::string>& to, bool chunked) {
  std::string group = "MAIL FROM: <" + std::string(GetText(account_.mail_address)) + ">\r\n";
  outstanding_.push_back(Request::kMail);
  for (const std::string& address : to) {
    group += "RCPT TO: <" + address + ">\r\n";
    outstanding_.push_back(Request::kRecipient);
  }
  if (!chunked) {
    group += "DATA\r\n";
    outstanding_.push_back(Request::kData);
  }
  return group;
}

int SmtpClient::Answer() {
  if (outstanding_.empty()) return -1;
  outstanding_.pop_front();
  int n = ReadReply();
  if (n < 0) outstanding_.clear();
  return n;
}

Delivery SmtpClient::Transaction(std::string_view text, bool more) {
  const Account& a = account_;
  SessionSink& sink = channel_.sink();
  std::string name = Name();
  sink.Touch();
  sink.Status("[" + name + "] Sending... # ", kStatusSending);
  mail_taken_ = false;
  // Until the relay takes the sender, a relay that has delivered mail on
  // this connection may end it: the caller opens a new one, so that is no
  // error to report.
  channel_.set_end_expected(completed_ > 0);
  std::vector<std::string> to = ForwardAddresses(GetText(a.forward_to));
  if (!capabilities_.pipelining) return StepByStep(text, to);
  // With one recipient a refusal leaves nothing to deliver, so the text can
  // travel with the commands; with more, a refused one must stop the text.
  bool chunked = capabilities_.chunking && to.size() <= 1;
  int chunks = 0;
  // Unless the envelope went with the last message's dot, every command up
  // to the text goes in one write.
  if (outstanding_.empty()) {
    std::string group;
    if (needs_reset_) {
      group = "RSET\r\n";
      outstanding_.push_back(Request::kReset);
    }
    group += Envelope(to, chunked);
    needs_reset_ = true;  // until the relay has taken the message
    bool sent = Send(group) >= 0 && (!chunked || SendText(text, &chunks));
    for (int i = 0; i < chunks; ++i) outstanding_.push_back(Request::kEnd);
    if (!sent) {
      outstanding_.clear();
      return Delivery::kFailed;
    }
  } else {
    chunked = false;  // only a DATA envelope goes ahead
  }
  // The answers are read in order and judged as they would be one by one:
  // the first negative one decides.
  std::optional<Delivery> refused;
  auto judge = [&](bool ok, const char* why = nullptr) {
    if (ok || refused) return;
    if (why != nullptr) Error(why);
    refused = Refusal();
  };
  bool go = false;
  while (!outstanding_.empty() && !go) {
    Request request = outstanding_.front();
    if (Answer() < 0) return Delivery::kFailed;
    switch (request) {
      case Request::kMail:
        channel_.set_end_expected(false);
        mail_taken_ = Positive();
        // A relay that takes no more on this connection is not an error of
        // the message: the caller goes on over a new connection.
        if (!mail_taken_ && !refused && completed_ > 0 &&
            Classify(channel_.reply()) == Delivery::kFailed) {
          Close(false);
          return Delivery::kFailed;
        }
        judge(mail_taken_, "Error: Mailbox address is invalid.");
        break;
      case Request::kData:
        go = StartsWith(channel_.reply(), "354");
        if (go && refused) {
          // The relay would deliver an empty message at the dot: the
          // connection is dropped instead, which ends the transaction
          // without one.
          Close(false);
          return *refused;
        }
        judge(go);
        break;
      case Request::kEnd:
        judge(Positive());
        if (outstanding_.empty()) needs_reset_ = false;  // the last chunk's answer ends it
        break;
      case Request::kReset:
      case Request::kRecipient:
        judge(Positive());
        break;
    }
  }
  sink.Status("[" + name + "] Sending... ### ", kStatusTextOnly);
  if (!chunked && !refused) {
    sink.Status("[" + name + "] Sending... #### ", kStatusTextOnly);
    outstanding_.push_back(Request::kEnd);
    std::string next = more ? Envelope(to, false) : std::string();
    if (!SendText(text, nullptr, next) || Answer() < 0) {
      outstanding_.clear();
      return Delivery::kFailed;
    }
    // The dot ends the transaction; the next one is open only if it went ahead.
    needs_reset_ = !outstanding_.empty();
    judge(Positive());
  }
  if (refused) return *refused;
  ++completed_;
  sink.Status("[" + name + "] Sending... ##### ", kStatusTextOnly);
  return Delivery::kAccepted;
}

}  // namespace quillet
