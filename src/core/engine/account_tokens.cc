/*
 * Keeps one access token per account index behind a mutex, and gets a fresh one when needed.
 * AccountTokens::AccessToken first asks the cache unless `renew` is set. Otherwise it resolves the
 * account's OAuth endpoints, loads the stored refresh token, and trades it for a new access token.
 * A rotated refresh token is saved, and the new access token is cached with its lifetime. Each
 * failure is reported through the error callback, and a missing or rejected sign-in also calls
 * sign_in_needed.
 */
#include "engine/account_tokens.h"

#include <algorithm>

namespace quillet {
namespace {

// A token is given up this long before it expires: a pass may take a while.
constexpr uint32_t kMarginMs = 120000;
// When the provider does not say how long a token lives.
constexpr long kAssumedLifetimeSeconds = 600;

}  // namespace

std::optional<std::string> AccessTokenCache::Fresh(int k, uint32_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Entry& e = entries_[static_cast<size_t>(k)];
  // Unsigned arithmetic keeps the age right across a tick wrap. For example, with a 600000 ms
  // lifetime obtained at 1000, a call at 481000 gives 480000 + 120000 >= 600000, so the token
  // counts as expired two minutes early.
  if (e.token.empty() || now - e.obtained + kMarginMs >= e.lifetime_ms) return std::nullopt;
  return e.token;
}

void AccessTokenCache::Keep(int k, std::string token, uint32_t now, long expires_in_seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  long seconds = expires_in_seconds > 0 ? expires_in_seconds : kAssumedLifetimeSeconds;
  // The cap of 86400 seconds gives 86,400,000 ms, which fits in uint32_t and stays well below the
  // 32-bit tick range.
  seconds = std::min<long>(seconds, 24 * 3600);  // the tick wraps after 49 days
  entries_[static_cast<size_t>(k)] = {std::move(token), now, static_cast<uint32_t>(seconds) * 1000};
}

void AccessTokenCache::Forget(int k) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_[static_cast<size_t>(k)] = Entry{};
}

TokenKey SignInKey(const OAuthEndpoints& e, const Account& a) {
  return TokenKey{e.token, e.client_id, std::string(GetText(a.pop3_user))};
}

std::string SignInAgainText(int k) {
  return "Sign in again: run quilletpost --authorize " + std::to_string(k) +
         " (add --browser to sign in through a web browser), or use Sign in... on the account's "
         "Server page.";
}

std::optional<std::string> AccountTokens::AccessToken(bool renew) {
  uint32_t now = c_.clock.TickCount();
  if (!renew) {
    if (std::optional<std::string> kept = c_.cache.Fresh(k_, now)) return kept;
  }
  // The cache is cleared first, so every failure below leaves no old token to be handed out on the
  // next call.
  c_.cache.Forget(k_);
  const Connection& connection = c_.settings.connections[static_cast<size_t>(k_)];
  const Account& account = c_.settings.accounts[static_cast<size_t>(k_)];
  OAuthEndpoints e;
  std::string why;
  if (!ResolveOAuthEndpoints(connection, e, why)) {
    c_.error(kSignInErrorPrefix + why + ".");
    return std::nullopt;
  }
  TokenStore store(c_.data_directory);
  TokenKey key = SignInKey(e, account);
  std::optional<std::string> refresh = store.Load(key, &why);
  if (!refresh) {
    c_.error(kSignInErrorPrefix + std::string("this account has not been signed in yet. ") +
             SignInAgainText(k_));
    c_.sign_in_needed();
    return std::nullopt;
  }
  if (c_.trace) c_.trace("****: a new access token is asked for at " + e.token + "\r\n");
  TokenAnswer t = RefreshAccessToken(e, *refresh);
  if (t.kind == TokenAnswer::Kind::kInvalidGrant) {
    c_.error(kSignInErrorPrefix +
             std::string("the provider no longer takes this account's sign-in (") + t.error +
             "); it must be renewed. Nothing was forwarded or deleted. " + SignInAgainText(k_));
    c_.sign_in_needed();
    return std::nullopt;
  }
  if (t.kind != TokenAnswer::Kind::kGranted) {
    c_.error(kSignInErrorPrefix + std::string("no access token could be had (") + t.error +
             "). It is tried again with the next pass.");
    return std::nullopt;
  }
  // A provider that rotates refresh tokens takes only the newest.
  if (!t.refresh_token.empty() && t.refresh_token != *refresh &&
      !store.Save(key, t.refresh_token, &why))
    c_.error(kSignInErrorPrefix + std::string("the new refresh token could not be stored (") + why +
             "); if the next pass cannot sign in, " + SignInAgainText(k_));
  c_.cache.Keep(k_, t.access_token, now, t.expires_in);
  return t.access_token;
}

}  // namespace quillet
