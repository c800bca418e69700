/*
 * Stores, looks up and clears passwords in the session's Secret Service through libsecret, whose
 * functions are resolved at first use through LoadFunction. Each call first checks for a D-Bus
 * session bus and fails without one. It then calls a synchronous libsecret function against one
 * schema keyed by protocol, server and user. GError results are turned into message text and
 * freed.
 */
#include "platform/keyring.h"

#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/dynamic_library.h"

namespace quillet {
namespace {

// libsecret (and GLib under it), loaded when a password is first stored or
// looked up: a run without a keyring never maps them.
constexpr char kSecret[] = "libsecret-1.so.0";
// Types each loaded function by its libsecret declaration, so every call is checked against the
// header's signature.
#define QUILLET_SECRET(name, error) Function<decltype(name)>(kSecret, #name, error)

const SecretSchema* Schema() {
  // The attribute list ends at the entry with a null name, and the fields after it stay zero.
  static const SecretSchema schema = {"org.quilletpost.quilletpost.Password",
                                      SECRET_SCHEMA_NONE,
                                      {{"protocol", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// No session bus, no keyring: asking would try to start one, or wait.
bool SessionBus(std::string* error) {
  // A bus exists when its address is given or when the per-user socket $XDG_RUNTIME_DIR/bus is
  // there.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0) return true;
  if (error != nullptr) *error = "no desktop session (no D-Bus session bus) to reach a keyring";
  return false;
}

std::string Take(GError* e) {
  // The message is copied before the error is freed; when g_error_free cannot be loaded, the error
  // is left unfreed.
  std::string text = e != nullptr && e->message != nullptr ? e->message : "unknown error";
  if (auto free_error = QUILLET_SECRET(g_error_free, nullptr); e != nullptr && free_error)
    free_error(e);
  return text;
}

void Drop(GError* e) {
  if (e != nullptr) Take(e);
}

}  // namespace

bool KeyringStore(const KeyringItem& item, const std::string& secret, std::string* error) {
  if (!SessionBus(error)) return false;
  auto store = QUILLET_SECRET(secret_password_store_sync, error);
  if (!store) return false;
  GError* e = nullptr;
  std::string label =
      "QuilletPost: " + item.protocol + " password of " + item.user + " at " + item.server;
  // The attribute pairs end with nullptr, as libsecret's variadic calls require, and the item goes
  // into the default collection.
  gboolean ok = store(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                      &e, "protocol", item.protocol.c_str(), "server", item.server.c_str(), "user",
                      item.user.c_str(), nullptr);
  if (!ok && error != nullptr) *error = Take(e);
  if (ok) Drop(e);
  return ok;
}

std::optional<std::string> KeyringLookup(const KeyringItem& item, std::string* error) {
  if (!SessionBus(error)) return std::nullopt;
  auto lookup = QUILLET_SECRET(secret_password_lookup_sync, error);
  auto release = QUILLET_SECRET(secret_password_free, error);
  if (!lookup || !release) return std::nullopt;
  GError* e = nullptr;
  gchar* found = lookup(Schema(), nullptr, &e, "protocol", item.protocol.c_str(), "server",
                        item.server.c_str(), "user", item.user.c_str(), nullptr);
  if (e != nullptr) {
    if (error != nullptr) *error = Take(e);
    return std::nullopt;
  }
  // No error and no match means no password, and error is left as it was.
  if (found == nullptr) return std::nullopt;
  std::string secret = found;
  // The copy is taken before libsecret frees its own buffer.
  release(found);
  return secret;
}

bool KeyringClear(const KeyringItem& item) {
  if (!SessionBus(nullptr)) return false;
  auto clear = QUILLET_SECRET(secret_password_clear_sync, nullptr);
  if (!clear) return false;
  GError* e = nullptr;
  gboolean ok = clear(Schema(), nullptr, &e, "protocol", item.protocol.c_str(), "server",
                      item.server.c_str(), "user", item.user.c_str(), nullptr);
  Drop(e);
  // libsecret's result is also false when no item matched.
  return ok;
}

bool KeyringReachable() {
  if (!SessionBus(nullptr)) return false;
  auto get = QUILLET_SECRET(secret_service_get_sync, nullptr);
  auto unref = QUILLET_SECRET(g_object_unref, nullptr);
  if (!get || !unref) return false;
  GError* e = nullptr;
  // Getting the service object shows that it answers, and the reference is released at once.
  SecretService* service = get(SECRET_SERVICE_NONE, nullptr, &e);
  Drop(e);
  if (service == nullptr) return false;
  unref(service);
  return true;
}

}  // namespace quillet
