/*
 * Keeps per-camera credentials in the desktop Secret Service through libsecret, with one item per
 * camera. Each item carries the attributes application, mac and user. Its secret packs the
 * password, login ID and login password as length-prefixed fields, so a listing reads attributes
 * only. The constructor checks once for a session bus, and every method returns at once when there
 * is none. Each call that can reach the bus clears error_ first and sets it on failure, and that
 * is how a FallbackStore tells a miss from a failure.
 */
#include "credentials/keyring/secret_service_store.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace brenvik::credentials {
namespace {

constexpr const char* kApplication = "brenvik";

const SecretSchema* schema() {
  // SECRET_SCHEMA_DONT_MATCH_NAME: items are found by their attributes alone.
  static const SecretSchema kSchema = {"org.brenvik.CameraCredentials",
                                       SECRET_SCHEMA_DONT_MATCH_NAME,
                                       {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"mac", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &kSchema;
}

// Without a bus address GLib would try to start a bus of its own (X11 autolaunch): never here.
bool session_bus_configured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A set, non-empty address is enough. Otherwise $XDG_RUNTIME_DIR/bus must exist and be a socket,
  // not just a file.
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat info {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Takes ownership of error and frees it. With a null error the result is just the what text.
std::string take_error(GError* error, const char* what) {
  std::string text = what;
  if (error != nullptr) {
    text += ": ";
    text += error->message;
    g_error_free(error);
  }
  return text;
}

// The secret holds three fields, each as "<length>:<bytes>", so any byte may appear in them.
void encode_field(Secret& out, const Secret& field) {
  // Example: the password "ab:c" is written as "4:ab:c". Its colon does no harm because the length
  // says where the field ends.
  out.append(std::to_string(field.size()));
  out.append(":");
  out.append(field.view());
}

bool decode_field(std::string_view& text, Secret& field) {
  const std::size_t colon = text.find(':');
  // The length has one to six digits before the colon, so no field exceeds 999999 bytes, and an
  // empty prefix is refused.
  if (colon == std::string_view::npos || colon == 0 || colon > 6) return false;
  std::size_t length = 0;
  for (std::size_t i = 0; i < colon; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    length = length * 10 + static_cast<std::size_t>(text[i] - '0');
  }
  text.remove_prefix(colon + 1);
  if (length > text.size()) return false;
  field = text.substr(0, length);
  text.remove_prefix(length);
  return true;
}

}  // namespace

std::string keyring_label(const std::string& mac) { return "Brenvik camera " + mac; }

SecretServiceStore::SecretServiceStore() {
  reachable_ = session_bus_configured();
  if (!reachable_) error_ = "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
}

std::optional<CameraCredentials> SecretServiceStore::find(const std::string& mac) {
  // When the bus is unreachable, error_ keeps the constructor's reason, so a FallbackStore sees a
  // failure on its first lookup.
  if (!reachable_) return std::nullopt;
  error_.clear();  // each call tells its own failure
  GError* error = nullptr;
  // Without SECRET_SEARCH_ALL the search yields at most one item, and SECRET_SEARCH_UNLOCK asks
  // the service to unlock it.
  GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_UNLOCK, nullptr, &error, "application",
                                             kApplication, "mac", mac.c_str(), nullptr);
  if (error != nullptr) {
    error_ = take_error(error, "the keyring could not be searched");
    g_list_free_full(items, g_object_unref);
    return std::nullopt;
  }
  // No matching item is a plain miss, with error_ left empty.
  if (items == nullptr) return std::nullopt;
  auto* item = static_cast<SecretRetrievable*>(items->data);
  CameraCredentials credentials;
  credentials.mac = mac;
  if (GHashTable* attributes = secret_retrievable_get_attributes(item)) {
    if (const auto* user = static_cast<const char*>(g_hash_table_lookup(attributes, "user"))) credentials.user = user;
    g_hash_table_unref(attributes);
  }
  SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, &error);
  // The list holds the item's reference, so it is freed only after the secret has been retrieved.
  g_list_free_full(items, g_object_unref);
  if (value == nullptr) {
    error_ = take_error(error, "the keyring item could not be read");
    return std::nullopt;
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string_view text(bytes, length);
  // There must be exactly three fields and nothing after them. For example, "4:ab:c2:id0:" gives
  // the password "ab:c", the login ID "id" and an empty login password.
  const bool whole = decode_field(text, credentials.password) && decode_field(text, credentials.login_id) &&
                     decode_field(text, credentials.login_password) && text.empty();
  secret_value_unref(value);  // libsecret wipes its own copy
  // A malformed item sets error_, so it counts as a failure and not as a miss.
  if (!whole) {
    error_ = "the keyring item of " + mac + " is not in the program's form";
    return std::nullopt;
  }
  return credentials;
}

bool SecretServiceStore::store(const CameraCredentials& credentials) {
  if (!reachable_) return false;
  error_.clear();  // each call tells its own failure
  Secret secret;
  // The order must match the order in which find decodes: password, login ID, login password.
  encode_field(secret, credentials.password);
  encode_field(secret, credentials.login_id);
  encode_field(secret, credentials.login_password);
  // one item per camera: an old one (maybe under another user name) goes first
  if (!forget(credentials.mac)) return false;
  GError* error = nullptr;
  const std::string label = keyring_label(credentials.mac);
  const gboolean stored =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
                                 "application", kApplication, "mac", credentials.mac.c_str(), "user",
                                 credentials.user.c_str(), nullptr);
  if (!stored) {
    error_ = take_error(error, "the keyring refused the item");
    return false;
  }
  return true;
}

bool SecretServiceStore::forget(const std::string& mac) {
  if (!reachable_) return false;
  error_.clear();  // each call tells its own failure
  GError* error = nullptr;
  // The flag telling whether anything was removed is ignored, and only an error fails the call.
  // Forgetting a camera that has no item therefore returns true.
  secret_password_clear_sync(schema(), nullptr, &error, "application", kApplication, "mac", mac.c_str(), nullptr);
  if (error != nullptr) {
    error_ = take_error(error, "the keyring item could not be removed");
    return false;
  }
  return true;
}

std::optional<std::vector<StoredCamera>> SecretServiceStore::list() {
  if (!reachable_) return std::nullopt;
  error_.clear();  // each call tells its own failure
  GError* error = nullptr;
  // SECRET_SEARCH_ALL asks for every matching item, and nothing is unlocked because only
  // attributes are read.
  GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error, "application",
                                             kApplication, nullptr);
  if (error != nullptr) {
    error_ = take_error(error, "the keyring could not be searched");
    g_list_free_full(items, g_object_unref);
    return std::nullopt;
  }
  std::vector<StoredCamera> cameras;
  for (GList* node = items; node != nullptr; node = node->next) {
    GHashTable* attributes = secret_retrievable_get_attributes(static_cast<SecretRetrievable*>(node->data));
    if (attributes == nullptr) continue;
    const auto* mac = static_cast<const char*>(g_hash_table_lookup(attributes, "mac"));
    const auto* user = static_cast<const char*>(g_hash_table_lookup(attributes, "user"));
    if (mac != nullptr) {
      // Items whose mac attribute does not normalize are skipped, and a missing user becomes an
      // empty name.
      if (const auto normal = normalize_mac(mac)) cameras.push_back({*normal, user != nullptr ? user : ""});
    }
    g_hash_table_unref(attributes);
  }
  g_list_free_full(items, g_object_unref);
  std::sort(cameras.begin(), cameras.end(), [](const auto& a, const auto& b) { return a.mac < b.mac; });
  return cameras;
}

}  // namespace brenvik::credentials
