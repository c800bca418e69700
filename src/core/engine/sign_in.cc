/*
 * Signs account k in by OAuth in either of two ways and keeps the refresh token it gets.
 * SignInWithDeviceCode shows a code to enter at the provider, then polls the token endpoint until
 * the grant is approved, refused or expired. SignInWithBrowser opens the provider's page and
 * listens on a loopback port for the browser's redirect, checking its state and exchanging its
 * code with the PKCE verifier. Both check the account with Resolve first, end in Keep, and give up
 * when io.cancel is set.
 */
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "engine/account_tokens.h"
#include "quillet/oauth.h"
#include "store/token_store.h"
#include "transport/https_fetch.h"
#include "transport/oauth.h"

namespace quillet {
namespace {

constexpr char kCodeExpired[] =
    "the code expired before the sign-in was approved; run the sign-in again";

SignInResult Failed(std::string message) {
  return SignInResult{false, std::move(message)};
}

SignInResult Keep(const Settings& settings, int k, const std::string& data_directory,
                  const OAuthEndpoints& e, const TokenAnswer& t) {
  // Without a refresh token nothing could be stored for later sessions, so the sign-in counts as
  // failed even though the provider granted it.
  if (t.refresh_token.empty())
    return Failed(
        "the provider granted no refresh token; check that the scope asks for one (Microsoft: "
        "offline_access) and sign in again");
  TokenStore store(data_directory);
  std::string error, where;
  // The token is stored under a key built from the endpoints and the account; `where` names the
  // place for the success sentence.
  if (!store.Save(SignInKey(e, settings.accounts[k]), t.refresh_token, &error, &where))
    return Failed("the sign-in worked, but its token could not be kept: " + error);
  return SignInResult{true, "signed in; the sign-in is kept in " + where + "."};
}

bool Resolve(const Settings& settings, int k, OAuthEndpoints& e, std::string& error) {
  if (k < 0 || k >= kAccountCount) {
    error = "there is no account " + std::to_string(k);
    return false;
  }
  if (!UsesOAuth(settings.connections[k])) {
    error = "account " + std::to_string(k) +
            " does not sign in by OAuth: set its oauth_provider (or oauth_client_id and the "
            "endpoints) first";
    return false;
  }
  return ResolveOAuthEndpoints(settings.connections[k], e, error);
}

void Answer(int fd, int status, const std::string& words) {
  std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>QuilletPost</title></head>"
      "<body style=\"font-family:sans-serif;margin:3em\"><h2>QuilletPost</h2><p>" +
      words + "</p></body></html>\n";
  // Any status but 200 is labelled Bad Request, and only 200 and 400 are used here; Content-Length
  // counts the page bytes.
  std::string head = "HTTP/1.1 " + std::to_string(status) +
                     (status == 200 ? " OK" : " Bad Request") +
                     "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                     std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n";
  std::string all = head + page;
  size_t sent = 0;
  while (sent < all.size()) {
    // A partial send is continued from where it stopped. MSG_NOSIGNAL keeps a browser that already
    // closed from raising SIGPIPE, and any error simply ends the answer.
    ssize_t n = send(fd, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
}

// Waits for `fd` (or the cancellation) at most `ms`; true when readable.
bool WaitReadable(int fd, const CancelToken* cancel, int ms) {
  // With no token the second entry's fd is -1, which poll ignores; a cancellation wakes poll early
  // and makes the result false.
  pollfd fds[2] = {{fd, POLLIN, 0}, {cancel != nullptr ? cancel->event_fd() : -1, POLLIN, 0}};
  int n = poll(fds, 2, ms);
  return n > 0 && (fds[0].revents & POLLIN) != 0 && !IsCancelled(cancel);
}

}  // namespace

SignInResult SignInWithDeviceCode(const Settings& settings, int k,
                                  const std::string& data_directory, Clock& clock,
                                  const SignInIo& io) {
  OAuthEndpoints e;
  std::string error;
  if (!Resolve(settings, k, e, error)) return Failed(error);
  DeviceGrant grant = StartDeviceGrant(e);
  if (!grant.ok) return Failed(grant.error);
  io.say("To sign in, visit " + grant.verification_uri + " and enter the code " + grant.user_code);
  if (!grant.verification_uri_complete.empty())
    io.say("(or visit " + grant.verification_uri_complete + ")");
  uint32_t start = clock.TickCount();
  // An interval of 0 or less from the provider is raised to one second.
  long interval = std::max<long>(grant.interval, 1);
  for (;;) {
    if (IsCancelled(io.cancel)) return Failed("the sign-in was stopped");
    // The code's lifetime is the server's; the wait between polls is its too.
    if (static_cast<long>((clock.TickCount() - start) / 1000) + interval > grant.expires_in)
      return Failed(kCodeExpired);
    // For example, with expires_in 900 and interval 5, the check above fails once 896 s have
    // passed, since 896 + 5 > 900, so no poll is sent after the code would lapse. The sleep comes
    // before every poll, the first included.
    clock.Sleep(static_cast<uint32_t>(interval) * 1000);
    TokenAnswer t = PollDeviceGrant(e, grant.device_code);
    switch (t.kind) {
      case TokenAnswer::Kind::kGranted:
        return Keep(settings, k, data_directory, e, t);
      case TokenAnswer::Kind::kPending:
        continue;
      case TokenAnswer::Kind::kSlowDown:
        // Each slow-down answer lengthens the wait by five seconds for every later poll.
        interval += 5;
        continue;
      case TokenAnswer::Kind::kDenied:
        return Failed("the sign-in was declined at the provider");
      case TokenAnswer::Kind::kExpired:
        return Failed(kCodeExpired);
      default:
        return Failed("the provider refused the sign-in (" + t.error + ")");
    }
  }
}

SignInResult SignInWithBrowser(const Settings& settings, int k, const std::string& data_directory,
                               const SignInIo& io) {
  OAuthEndpoints e;
  std::string error;
  if (!Resolve(settings, k, e, error)) return Failed(error);
  if (e.authorization.empty())
    return Failed(
        "no authorization endpoint: set oauth_provider, oauth_issuer or "
        "oauth_authorization_url");
  // A port of this machine for the browser's return, chosen by the system.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return Failed(std::string("no socket: ") + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{listener};
  // The zeroed address leaves port 0, so bind takes a free port and getsockname reads back which
  // one.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return Failed(std::string("no port for the browser's return: ") + std::strerror(errno));
  // Built once, because the same redirect must go with the code exchange below.
  std::string redirect = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  std::string verifier = NewPkceVerifier();
  std::string state = NewOAuthState();
  // An empty verifier or state means no random source; without them the answer could not be tied
  // to this sign-in.
  if (verifier.empty() || state.empty()) return Failed("no random numbers to be had");
  std::string url = AuthorizationRequestUrl(e, redirect, state, PkceChallenge(verifier));
  io.say(url);
  if (io.open) io.open(url);
  int waited_ms = 0;
  const int slice_ms = 1000;
  // Only idle one-second slices count toward io.wait_seconds, so time spent on connections that
  // are answered and dropped does not use up the wait.
  while (waited_ms < io.wait_seconds * 1000) {
    if (IsCancelled(io.cancel)) return Failed("the sign-in was stopped");
    if (!WaitReadable(listener, io.cancel, slice_ms)) {
      waited_ms += slice_ms;
      continue;
    }
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    struct Closer client {
      fd
    };
    // The request line and headers; the browser sends them at once.
    std::string request;
    char buffer[4096];
    // Reading stops at the blank line that ends the headers, at 16384 bytes, or after five seconds
    // of silence, whichever comes first; a request cut short is still parsed.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384 &&
           WaitReadable(fd, io.cancel, 5000)) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    // The request line: "GET /?code=...&state=... HTTP/1.1".
    std::string line = request.substr(0, request.find("\r\n"));
    // Cutting at the last space drops the HTTP version, leaving the method and target for
    // ParseQuery.
    std::map<std::string, std::string> query = ParseQuery(line.substr(0, line.rfind(' ')));
    // Other requests to this port get a 400 page and the listener keeps waiting; the client socket
    // closes as the iteration ends.
    if (query.count("code") == 0 && query.count("error") == 0) {
      Answer(fd, 400, "This address waits for the provider's answer to a sign-in.");
      continue;
    }
    // An answer to another request (or a forged one) is not taken.
    if (query["state"] != state) {
      Answer(fd, 400, "This answer does not belong to the sign-in QuilletPost started.");
      continue;
    }
    if (query.count("error") != 0) {
      Answer(fd, 200, "The sign-in was not completed. You may close this page.");
      std::string why = query["error"];
      if (why == "access_denied") return Failed("the sign-in was declined at the provider");
      return Failed("the provider ended the sign-in (" + why + ")");
    }
    // The code goes with the same redirect and the PKCE verifier, so the provider can match it to
    // the authorization request.
    TokenAnswer t = ExchangeAuthorizationCode(e, query["code"], verifier, redirect);
    if (t.kind != TokenAnswer::Kind::kGranted) {
      Answer(fd, 200, "The sign-in could not be completed; QuilletPost says why.");
      return Failed("the provider did not take the sign-in's code (" + t.error + ")");
    }
    // The browser page is written only after Keep, so it tells whether the token was stored.
    SignInResult kept = Keep(settings, k, data_directory, e, t);
    Answer(fd, 200,
           kept.ok ? "Signed in. You may close this page and return to QuilletPost."
                   : "The sign-in could not be kept; QuilletPost says why.");
    return kept;
  }
  return Failed("no answer came from the browser in time; run the sign-in again");
}

}  // namespace quillet
