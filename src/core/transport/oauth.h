#pragma once

#include <string>

#include "model/settings.h"

namespace quillet {

// Where an account signs in and as which application: the preset's values,
// then the issuer's metadata, then the account's own, each filling what the
// one before left empty or overriding it.
struct OAuthEndpoints {
  std::string authorization;
  std::string token;
  std::string device;
  std::string scope;
  std::string client_id;
  std::string client_secret;
  std::string authorization_extra;  // "name=value&..." for the authorization request
};

// False with a reason when the endpoints cannot be had or are not allowed
// (every endpoint is https, or plain http to this machine).
bool ResolveOAuthEndpoints(const Connection& c, OAuthEndpoints& out, std::string& error);

// What a token endpoint answered.
struct TokenAnswer {
  enum class Kind {
    kGranted,       // tokens in the fields below
    kPending,       // device flow: not approved yet
    kSlowDown,      // device flow: poll less often
    kDenied,        // the user said no
    kExpired,       // the device code ran out
    kInvalidGrant,  // the refresh token or the code is no longer good
    kFailed,        // anything else; `error` says what
  };
  Kind kind = Kind::kFailed;
  std::string access_token;
  std::string refresh_token;  // empty when the server kept the old one
  long expires_in = 0;        // seconds; 0 when not said
  std::string error;
};

TokenAnswer RefreshAccessToken(const OAuthEndpoints& e, const std::string& refresh_token);
TokenAnswer ExchangeAuthorizationCode(const OAuthEndpoints& e, const std::string& code,
                                      const std::string& verifier, const std::string& redirect_uri);

// The device authorization grant's first answer.
struct DeviceGrant {
  bool ok = false;
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  long expires_in = 0;
  long interval = 5;
  std::string error;
};
DeviceGrant StartDeviceGrant(const OAuthEndpoints& e);
TokenAnswer PollDeviceGrant(const OAuthEndpoints& e, const std::string& device_code);

// PKCE: a random verifier (43 characters of the unreserved set) and its S256
// challenge; a random value for `state`.
std::string NewPkceVerifier();
std::string PkceChallenge(const std::string& verifier);
std::string NewOAuthState();
std::string AuthorizationRequestUrl(const OAuthEndpoints& e, const std::string& redirect_uri,
                                    const std::string& state, const std::string& challenge);

}  // namespace quillet
