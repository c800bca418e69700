#pragma once

#include <optional>
#include <string>

namespace quillet {

// Where a session gets the OAuth 2.0 access token of its account.
class BearerTokens {
 public:
  virtual ~BearerTokens() = default;
  // The token to sign in with; `renew` when the server refused the last one.
  // Nothing when none can be had (the reason is recorded).
  virtual std::optional<std::string> AccessToken(bool renew) = 0;
};

}  // namespace quillet
