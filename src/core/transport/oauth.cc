/*
 * Works out where an account signs in and as which application, then carries out the OAuth
 * exchanges against those endpoints. ResolveOAuthEndpoints must run first, because every other
 * entry point reads its OAuthEndpoints. The exchanges are the authorization-code request with its
 * PKCE values, the code exchange, the refresh, and the device grant's start and polls. Every token
 * request is a form POST through TokenRequest, which adds the client's own fields. ReadTokenAnswer
 * then sorts the JSON reply into a TokenAnswer kind, so callers branch on that kind rather than on
 * HTTP status.
 */
#include "transport/oauth.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include "transport/digests.h"
#include "transport/https_fetch.h"

namespace quillet {
namespace {

using Json = nlohmann::json;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Empty both when the member is missing and when it holds something other than a string, so
// callers test only for emptiness.
std::string Text(const Json& j, const char* name) {
  auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Takes an integer or a numeric string, so "3600" gives 3600; a non-numeric string, a float or a
// missing member gives `fallback`.
long Number(const Json& j, const char* name, long fallback) {
  auto it = j.find(name);
  if (it == j.end()) return fallback;
  if (it->is_number_integer()) return it->get<long>();
  // Some servers send numbers as strings.
  if (it->is_string()) {
    try {
      return std::stol(it->get<std::string>());
    } catch (...) {
    }
  }
  return fallback;
}

// Base64 in its URL form, without padding (RFC 4648, section 5).
std::string Base64Url(const unsigned char* data, size_t length) {
  // Example: 32 bytes encode to 44 characters ending in one '='; once that is stripped, 43 remain.
  std::string out = Base64EncodeBytes(data, length);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::string RandomUrlSafe(size_t bytes) {
  std::vector<unsigned char> random(bytes);
  // On failure the result is empty rather than weak randomness, so a verifier or state from here
  // can be empty.
  if (RAND_bytes(random.data(), static_cast<int>(bytes)) != 1) return std::string();
  return Base64Url(random.data(), bytes);
}

// The token endpoint's answer, sorted by what it means.
TokenAnswer ReadTokenAnswer(bool answered, const HttpAnswer& http, const std::string& failure) {
  TokenAnswer t;
  if (!answered) {
    t.error = failure;
    return t;
  }
  // Parsing without exceptions yields a discarded value for bad input, which fails is_object
  // below.
  Json j = Json::parse(http.body, nullptr, false);
  if (!j.is_object()) {
    t.error = "the token endpoint answered " + std::to_string(http.status) + " without JSON";
    return t;
  }
  std::string code = Text(j, "error");
  std::string description = Text(j, "error_description");
  // A 200 that still carries an "error" member is treated as a refusal, not a grant.
  if (http.status == 200 && code.empty()) {
    t.access_token = Text(j, "access_token");
    t.refresh_token = Text(j, "refresh_token");
    t.expires_in = Number(j, "expires_in", 0);
    if (t.access_token.empty()) {
      t.error = "the token endpoint granted no access token";
      return t;
    }
    t.kind = TokenAnswer::Kind::kGranted;
    return t;
  }
  // The description is capped at 300 characters so a long server explanation cannot swamp the
  // message; any error code not listed below leaves the kind at kFailed.
  t.error = code.empty() ? "the token endpoint answered " + std::to_string(http.status) : code;
  if (!description.empty()) t.error += ": " + description.substr(0, 300);
  if (code == "authorization_pending") t.kind = TokenAnswer::Kind::kPending;
  if (code == "slow_down") t.kind = TokenAnswer::Kind::kSlowDown;
  if (code == "access_denied") t.kind = TokenAnswer::Kind::kDenied;
  if (code == "expired_token") t.kind = TokenAnswer::Kind::kExpired;
  if (code == "invalid_grant") t.kind = TokenAnswer::Kind::kInvalidGrant;
  return t;
}

// The application's own fields, which every request to the provider carries.
void AddClient(const OAuthEndpoints& e, Fields& fields) {
  fields.emplace_back("client_id", e.client_id);
  // A public client has no secret, and the field is then left out entirely rather than sent empty.
  if (!e.client_secret.empty()) fields.emplace_back("client_secret", e.client_secret);
}

// `fields` is taken by value so the client fields are appended to this request's copy only.
TokenAnswer TokenRequest(const OAuthEndpoints& e, Fields fields) {
  AddClient(e, fields);
  HttpAnswer http;
  std::string error;
  bool answered = PostHttpsForm(e.token, fields, http, error);
  return ReadTokenAnswer(answered, http,
                         "the token endpoint " + e.token + " cannot be reached (" + error + ")");
}

// The issuer's metadata: RFC 8414 first, then OpenID's.
bool ReadMetadata(const std::string& issuer, OAuthEndpoints& out, std::string& error) {
  // Trailing slashes are dropped so the well-known path joins with exactly one '/'.
  std::string base = issuer;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string why;
  for (const char* path :
       {"/.well-known/oauth-authorization-server", "/.well-known/openid-configuration"}) {
    std::string body;
    // `why` keeps the last fetch failure, for the error message if neither document can be read.
    if (!FetchHttps(base + path, body, why)) continue;
    Json j = Json::parse(body, nullptr, false);
    if (!j.is_object()) continue;
    out.authorization = Text(j, "authorization_endpoint");
    out.token = Text(j, "token_endpoint");
    out.device = Text(j, "device_authorization_endpoint");
    return true;
  }
  error = "the metadata of " + issuer + " cannot be read (" + why + ")";
  return false;
}

}  // namespace

bool ResolveOAuthEndpoints(const Connection& c, OAuthEndpoints& out, std::string& error) {
  // Cleared first so nothing from an earlier resolution survives into this one.
  out = OAuthEndpoints{};
  if (const OAuthPreset* p = FindOAuthPreset(c.oauth_provider)) {
    out.authorization = p->authorization_url;
    out.token = p->token_url;
    out.device = p->device_url;
    out.scope = p->scope;
    out.authorization_extra = p->authorization_extra;
  }
  // An issuer's metadata replaces the preset's endpoints; a failed read stops resolution with
  // `error` already set by ReadMetadata.
  if (!c.oauth_issuer.empty() && !ReadMetadata(c.oauth_issuer, out, error)) return false;
  // Applies an account setting only when it is set, so an empty setting keeps the preset's or the
  // metadata's value.
  auto take = [](std::string& into, const std::string& own) {
    if (!own.empty()) into = own;
  };
  take(out.authorization, c.oauth_authorization_url);
  take(out.token, c.oauth_token_url);
  take(out.device, c.oauth_device_url);
  take(out.scope, c.oauth_scope);
  out.client_id = c.oauth_client_id;
  out.client_secret = c.oauth_client_secret;
  if (out.client_id.empty()) {
    error = "oauth_client_id is not set: register an application with the provider first";
    return false;
  }
  if (out.token.empty()) {
    error = "no token endpoint: set oauth_provider, oauth_issuer or oauth_token_url";
    return false;
  }
  // An empty endpoint is skipped here; only the token endpoint is required, and that was checked
  // above.
  for (const std::string* url : {&out.authorization, &out.token, &out.device}) {
    if (!url->empty() && !AllowedUrl(*url)) {
      error = *url + " is not https (plain http is taken only on this machine)";
      return false;
    }
  }
  return true;
}

// The scope is sent only when one is configured, so the server otherwise keeps the scope of the
// original grant.
TokenAnswer RefreshAccessToken(const OAuthEndpoints& e, const std::string& refresh_token) {
  Fields fields{{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}};
  if (!e.scope.empty()) fields.emplace_back("scope", e.scope);
  return TokenRequest(e, std::move(fields));
}

// `verifier` must be the one whose PkceChallenge went into the authorization request, and
// `redirect_uri` the same address.
TokenAnswer ExchangeAuthorizationCode(const OAuthEndpoints& e, const std::string& code,
                                      const std::string& verifier,
                                      const std::string& redirect_uri) {
  return TokenRequest(e, {{"grant_type", "authorization_code"},
                          {"code", code},
                          {"redirect_uri", redirect_uri},
                          {"code_verifier", verifier}});
}

DeviceGrant StartDeviceGrant(const OAuthEndpoints& e) {
  DeviceGrant g;
  if (e.device.empty()) {
    g.error =
        "this provider has no device sign-in; use --browser (or the desktop's Sign in) instead";
    return g;
  }
  Fields fields;
  AddClient(e, fields);
  if (!e.scope.empty()) fields.emplace_back("scope", e.scope);
  HttpAnswer http;
  std::string error;
  if (!PostHttpsForm(e.device, fields, http, error)) {
    g.error = "the device endpoint " + e.device + " cannot be reached (" + error + ")";
    return g;
  }
  Json j = Json::parse(http.body, nullptr, false);
  if (http.status != 200 || !j.is_object()) {
    g.error = "the device endpoint answered " + std::to_string(http.status);
    if (j.is_object() && !Text(j, "error").empty()) g.error += ": " + Text(j, "error");
    return g;
  }
  g.device_code = Text(j, "device_code");
  g.user_code = Text(j, "user_code");
  g.verification_uri = Text(j, "verification_uri");
  // An older name some providers still use.
  if (g.verification_uri.empty()) g.verification_uri = Text(j, "verification_url");
  g.verification_uri_complete = Text(j, "verification_uri_complete");
  // Defaults of 600 seconds and 5 seconds apply when the server leaves these out.
  g.expires_in = Number(j, "expires_in", 600);
  g.interval = Number(j, "interval", 5);
  g.ok = !g.device_code.empty() && !g.user_code.empty() && !g.verification_uri.empty();
  if (!g.ok) g.error = "the device endpoint's answer lacks the code or the address";
  return g;
}

// Called repeatedly by the caller; kPending means ask again after the interval, and kSlowDown
// means lengthen it.
TokenAnswer PollDeviceGrant(const OAuthEndpoints& e, const std::string& device_code) {
  return TokenRequest(e, {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                          {"device_code", device_code}});
}

std::string NewPkceVerifier() {
  // 32 random bytes encode to 43 URL-safe characters, the shortest verifier PKCE allows.
  return RandomUrlSafe(32);  // 43 characters
}

// The S256 method: the SHA-256 of the verifier's characters in URL-safe base64 without padding,
// which is 43 characters for a 32-byte digest.
std::string PkceChallenge(const std::string& verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  return Base64Url(digest, length);
}

std::string NewOAuthState() {
  // 16 bytes give 22 characters once the padding is stripped.
  return RandomUrlSafe(16);
}

std::string AuthorizationRequestUrl(const OAuthEndpoints& e, const std::string& redirect_uri,
                                    const std::string& state, const std::string& challenge) {
  std::string url = e.authorization;
  // The endpoint may already carry a query of its own; the parameters are then joined with '&'.
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += FormEncode({{"response_type", "code"},
                     {"client_id", e.client_id},
                     {"redirect_uri", redirect_uri},
                     {"scope", e.scope},
                     {"state", state},
                     {"code_challenge", challenge},
                     {"code_challenge_method", "S256"}});
  // Appended as given, so a preset's extra parameters must already be escaped.
  if (!e.authorization_extra.empty()) url += "&" + e.authorization_extra;
  return url;
}

}  // namespace quillet
