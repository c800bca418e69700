#include "store/token_store.h"

#include <nlohmann/json.hpp>

#include "platform/keyring.h"
#include "platform/paths.h"

namespace quillet {
namespace {

using Json = nlohmann::json;

KeyringItem ItemFor(const TokenKey& key) {
  return KeyringItem{"oauth", key.endpoint + " " + key.client_id, key.user};
}

// The file: one JSON object of token names and tokens.
Json ReadFile(const std::string& path) {
  std::string text;
  if (!ReadWholeFile(path, text)) return Json::object();
  Json j = Json::parse(text, nullptr, false);
  return j.is_object() ? j : Json::object();
}

bool WriteFile(const std::string& path, const Json& j, std::string* error) {
  std::string text = j.dump(1) + "\n";
  // Written through a new file that is created 0600.
  return WriteFileAtomically(path, text.data(), text.size(), error);
}

}  // namespace

std::optional<std::string> TokenStore::Load(const TokenKey& key, std::string* error) const {
  std::string why;
  if (KeyringReachable()) {
    std::optional<std::string> token = KeyringLookup(ItemFor(key), &why);
    if (token) return token;
  }
  Json j = ReadFile(FilePath());
  auto it = j.find(key.Name());
  if (it != j.end() && it->is_string()) return it->get<std::string>();
  if (error != nullptr) *error = why;
  return std::nullopt;
}

bool TokenStore::Save(const TokenKey& key, const std::string& token, std::string* error,
                      std::string* where) const {
  std::string path = FilePath();
  Json j = ReadFile(path);
  if (KeyringReachable() && KeyringStore(ItemFor(key), token, error)) {
    if (where != nullptr) *where = "the keyring";
    // An older copy in the file goes.
    if (j.erase(key.Name()) > 0) WriteFile(path, j, nullptr);
    return true;
  }
  j[key.Name()] = token;
  // A sign-in may come before the first settings were saved.
  EnsureDirectory(directory_);
  if (!WriteFile(path, j, error)) return false;
  if (where != nullptr) *where = path;
  return true;
}

}  // namespace quillet
