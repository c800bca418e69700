#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "model/settings.h"
#include "platform/clock.h"
#include "store/token_store.h"
#include "transport/bearer_tokens.h"
#include "transport/oauth.h"

namespace quillet {

// The access tokens an engine holds, each kept until shortly before it
// expires (by the engine's clock).
class AccessTokenCache {
 public:
  std::optional<std::string> Fresh(int k, uint32_t now);
  void Keep(int k, std::string token, uint32_t now, long expires_in_seconds);
  void Forget(int k);

 private:
  struct Entry {
    std::string token;
    uint32_t obtained = 0;  // tick
    uint32_t lifetime_ms = 0;
  };
  std::mutex mutex_;
  std::array<Entry, kAccountCount> entries_{};
};

// Errors of the sign-in start with this, so that an explanation can tell
// them from the servers' answers.
inline constexpr char kSignInErrorPrefix[] = "OAuth sign-in: ";

// The refresh token of account k's sign-in with the application `e` names.
TokenKey SignInKey(const OAuthEndpoints& e, const Account& a);
// The sentence that tells how to sign account k in again.
std::string SignInAgainText(int k);

// Account k's tokens for its sessions: the cached access token, or a new one
// obtained with the stored refresh token (a rotated refresh token replaces
// the stored one). What goes wrong goes to `error`; a sign-in that is missing
// or that the provider no longer takes also to `sign_in_needed`.
class AccountTokens final : public BearerTokens {
 public:
  struct Context {
    const Settings& settings;
    std::string data_directory;
    Clock& clock;
    AccessTokenCache& cache;
    std::function<void(const std::string&)> error;
    std::function<void()> sign_in_needed;
    std::function<void(const std::string&)> trace;
  };
  AccountTokens(Context context, int k) : c_(std::move(context)), k_(k) {}
  std::optional<std::string> AccessToken(bool renew) override;

 private:
  Context c_;
  int k_;
};

}  // namespace quillet
