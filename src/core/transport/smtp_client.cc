#include "transport/smtp_client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/version.h"
#include "transport/digests.h"

namespace quillet {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool IsSmtpReplyComplete(std::string_view reply) {
  size_t i = 0;
  while (i < reply.size()) {
    size_t end = reply.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = reply.size();
    std::string_view line = reply.substr(i, end - i);
    if (line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
        std::isdigit(static_cast<unsigned char>(line[1])) &&
        std::isdigit(static_cast<unsigned char>(line[2])) && line[3] == ' ')
      return true;
    i = end + 1;
  }
  return false;
}

Delivery Classify(std::string_view reply) {
  return !reply.empty() && reply[0] == '5' ? Delivery::kRefused : Delivery::kFailed;
}

std::string DataPayload(std::string_view text, std::vector<std::string_view>* header_lines) {
  std::string out;
  out.reserve(text.size() + text.size() / 32 + 16);
  bool header = true;
  size_t start = 0;
  while (start < text.size()) {
    // A line ends at LF, at CR LF, or at a CR alone.
    size_t end = text.find_first_of("\r\n", start);
    size_t next;
    if (end == std::string_view::npos) {
      end = next = text.size();
    } else if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
      next = end + 2;
    } else {
      next = end + 1;
    }
    std::string_view line = text.substr(start, end - start);
    size_t at = out.size();
    if (!line.empty() && line[0] == '.') out += '.';
    out += line;
    out += "\r\n";
    if (header && header_lines != nullptr) {
      header_lines->emplace_back(out.data() + at, out.size() - at);
      if (line.empty()) header = false;
    } else if (line.empty()) {
      header = false;
    }
    start = next;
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
  return StartsWith(channel_.reply(), "250") || StartsWith(channel_.reply(), "220");
}

int SmtpClient::ReadReply(bool keep_all) {
  channel_.ClearReply();
  int n = channel_.ReceiveReply(kTagSmtp);
  if (n < 0) return -1;
  std::string whole = channel_.reply();
  while (!IsSmtpReplyComplete(channel_.reply())) {
    n = channel_.ReceiveReply(kTagSmtp);
    if (n < 0) return -1;
    if (keep_all) {
      const std::string& part = channel_.reply();
      size_t room = kReplyBufferSize - whole.size();
      whole.append(part, 0, part.size() < room ? part.size() : room);
    }
  }
  // The capability list of EHLO is judged as a whole.
  if (keep_all) channel_.SetReply(std::move(whole));
  return n;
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
  if (!channel_.OpenSocket(addresses[0].family())) {
    sink.Status("Error:OpenSendSession:socket:", kStatusError);
    channel_.Trace("Error:OpenSendSession:socket:\n");
    return -1;
  }
  channel_.Trace("SMTP: setting timeout..\r\n");
  channel_.Trace("SMTP: getservbyname..\r\n");
  uint16_t port = static_cast<uint16_t>(a.smtp_port);
  servent entry{};
  servent* service = nullptr;
  char buffer[1024];
  if (a.smtp_port_manual != 0 ||
      getservbyname_r("mail", nullptr, &entry, buffer, sizeof buffer, &service) != 0 ||
      service == nullptr) {
    channel_.Trace("SMTP: Use specified smtp port");
  } else {
    port = ntohs(static_cast<uint16_t>(service->s_port));
  }
  channel_.Trace("SMTP: connecting session..");
  if (channel_.Connect(WithPort(addresses[0], port), a.nonblocking != 0,
                       "Error:OpenSendSession:connect") < 0) {
    channel_.Close();
    return -1;
  }
  channel_.Trace("\r\n");
  channel_.Trace("SMTP: receiving response of connect..\r\n");
  if (ReadReply() < 0) return -1;
  if (Positive()) return 1;
  Error(channel_.reply());
  channel_.Trace("Error:OpenSendSession:isSMTPReplyOK:\n" + channel_.reply() + "\n");
  return -1;
}

void SmtpClient::Close(bool polite) {
  if (!channel_.is_open()) return;
  if (polite && Send("QUIT\r\n", kTagQuit) >= 0) {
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

int SmtpClient::Greeting() {
  const Account& a = account_;
  char host[512] = {};
  if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "localhost");
  bool auth = a.smtp_auth != 0;
  if (Send(std::string(auth ? "EHLO " : "HELO ") + host + "\r\n") < 0) return -1;
  if (ReadReply(auth) < 0) return -1;
  if (!Positive()) {
    Error("No responce from SMTP server");
    Error(channel_.reply());
    return 0;  // the caller ends the session: a refused greeting sends nothing
  }
  if (!auth) return 1;
  std::string user(GetText(a.smtp_auth_user));
  std::string password(GetText(a.smtp_auth_password));
  const std::string& capabilities = channel_.reply();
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

int SmtpClient::Reset() {
  if (Send("RSET\r\n") < 0) return -1;
  return ReadReply() < 0 ? -1 : 1;
}

Delivery SmtpClient::Refusal() {
  Error(channel_.reply());
  return Classify(channel_.reply());
}

Delivery SmtpClient::Transaction(std::string_view text) {
  const Account& a = account_;
  SessionSink& sink = channel_.sink();
  std::string name = Name();
  sink.Touch();
  sink.Status("[" + name + "] Sending... # ", kStatusSending);
  if (Send("RSET\r\n") < 0 || ReadReply() < 0) return Delivery::kFailed;
  if (!Positive()) return Refusal();
  if (Send("MAIL FROM: <" + std::string(GetText(a.mail_address)) + ">\r\n") < 0 || ReadReply() < 0)
    return Delivery::kFailed;
  if (!Positive()) {
    Error("Error: Mailbox address is invalid.");
    return Refusal();
  }
  sink.Status("[" + name + "] Sending... ## ", kStatusTextOnly);
  for (const std::string& address : ForwardAddresses(GetText(a.forward_to))) {
    if (Send("RCPT TO: <" + address + ">\r\n") < 0 || ReadReply() < 0) return Delivery::kFailed;
    if (!Positive()) return Refusal();
    sink.Status("[" + name + "] Sending... ### ", kStatusTextOnly);
  }
  if (Send("DATA\r\n") < 0 || ReadReply() < 0) return Delivery::kFailed;
  if (!StartsWith(channel_.reply(), "354")) return Refusal();
  sink.Status("[" + name + "] Sending... #### ", kStatusTextOnly);
  // The header lines are traced as they go; the body is not.
  std::vector<std::string_view> header;
  std::string payload = DataPayload(text, &header);
  std::string stamp = FormatTimeStamp(channel_.clock().LocalTime());
  for (std::string_view line : header) channel_.Trace("SMTP:" + stamp + "[->]" + std::string(line));
  if (channel_.SendText(payload, kTagNone) < 0) return Delivery::kFailed;
  sink.Touch();
  if (Send(".\r\n") < 0 || ReadReply() < 0) return Delivery::kFailed;
  if (!Positive()) return Refusal();
  sink.Status("[" + name + "] Sending... ##### ", kStatusTextOnly);
  return Delivery::kAccepted;
}

}  // namespace quillet
