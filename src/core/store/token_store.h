#pragma once

#include <optional>
#include <string>

namespace quillet {

inline constexpr char kTokenFileName[] = "quillet3.tokens";

// Which sign-in a refresh token belongs to: the token endpoint, the
// application and the user.
struct TokenKey {
  std::string endpoint;
  std::string client_id;
  std::string user;
  std::string Name() const { return endpoint + " " + client_id + " " + user; }
};

// The refresh tokens of OAuth sign-ins: in the session's keyring when one
// answers, else in a file of mode 0600 in `directory` (beside the settings).
// Never anywhere else.
class TokenStore {
 public:
  explicit TokenStore(std::string directory) : directory_(std::move(directory)) {}

  // The stored token; nothing when there is none or it cannot be read
  // (`error` then says why).
  std::optional<std::string> Load(const TokenKey& key, std::string* error = nullptr) const;
  // Stores `token` in place of any earlier one; `where` tells which store took it.
  bool Save(const TokenKey& key, const std::string& token, std::string* error = nullptr,
            std::string* where = nullptr) const;
  std::string FilePath() const { return directory_ + "/" + kTokenFileName; }

 private:
  std::string directory_;
};

}  // namespace quillet
