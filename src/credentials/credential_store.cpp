/*
 * Keeps per-camera credentials keyed by a normalized MAC and lays them field by field over the
 * site default. normalize_mac makes the key, and credentials_for uses it to ask a store before
 * overlaying that store's non-empty fields. own_credentials_of wraps credentials_for for the HTTP
 * side. MemoryCredentialStore is a vector searched in order, and FallbackStore forwards to an
 * inner store until the first read that fails.
 */
#include "credentials/credential_store.h"

#include <algorithm>
#include <cctype>

namespace brenvik::credentials {

std::optional<std::string> normalize_mac(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (c == ':' || c == '-') continue;
    // A thirteenth hex digit is refused as soon as it is seen. Any byte that is neither hex nor a
    // separator, a space included, also fails.
    if (!std::isxdigit(static_cast<unsigned char>(c)) || digits.size() == 12) return std::nullopt;
    digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (digits.size() != 12) return std::nullopt;
  std::string mac;
  // Example: "00a1b2-c3d4e5" gives the digits "00A1B2C3D4E5" and then "00:A1:B2:C3:D4:E5".
  for (std::size_t i = 0; i < 12; i += 2) {
    if (i != 0) mac += ':';
    mac.append(digits, i, 2);
  }
  return mac;
}

std::optional<CameraCredentials> MemoryCredentialStore::find(const std::string& mac) {
  for (const auto& entry : entries_)
    if (entry.mac == mac) return entry;
  return std::nullopt;
}

bool MemoryCredentialStore::store(const CameraCredentials& credentials) {
  for (auto& entry : entries_)
    if (entry.mac == credentials.mac) {
      entry = credentials;
      return true;
    }
  entries_.push_back(credentials);
  return true;
}

bool MemoryCredentialStore::forget(const std::string& mac) {
  std::erase_if(entries_, [&](const CameraCredentials& entry) { return entry.mac == mac; });
  return true;
}

std::optional<std::vector<StoredCamera>> MemoryCredentialStore::list() {
  std::vector<StoredCamera> cameras;
  for (const auto& entry : entries_) cameras.push_back({entry.mac, entry.user});
  std::sort(cameras.begin(), cameras.end(), [](const auto& a, const auto& b) { return a.mac < b.mac; });
  return cameras;
}

EffectiveCredentials credentials_for(CredentialStore* store, std::string_view mac, const SiteDefault& site) {
  EffectiveCredentials result{site.user, site.password, site.login_id, site.login_password, false};
  if (store == nullptr) return result;
  const auto key = normalize_mac(mac);
  // An unparsable or all-zero MAC names no camera, so the store is never asked about it.
  if (!key || *key == "00:00:00:00:00:00") return result;
  const auto own = store->find(*key);
  if (!own) return result;
  result.own = true;
  // Only non-empty fields override: an entry holding just a password keeps the site's user and
  // login fields.
  if (!own->user.empty()) result.user = own->user;
  if (!own->password.empty()) result.password = own->password;
  if (!own->login_id.empty()) result.login_id = own->login_id;
  if (!own->login_password.empty()) result.login_password = own->login_password;
  return result;
}

http::OwnCredentials own_credentials_of(CredentialStore* store) {
  if (store == nullptr) return {};
  // The callable keeps the raw store pointer, so the store must outlive it. HTTP uses only user
  // and password, so the login fields go in empty.
  return [store](std::string_view mac, const http::BasicCredentials& site) {
    EffectiveCredentials effective = credentials_for(store, mac, {site.user, site.password, {}, {}});
    return http::BasicCredentials{std::move(effective.user), std::move(effective.password), effective.own};
  };
}

void FallbackStore::fail() {
  if (failed_) return;
  failed_ = true;
  if (unavailable_) unavailable_(inner_.last_error());
}

std::optional<CameraCredentials> FallbackStore::find(const std::string& mac) {
  if (failed_) return std::nullopt;
  auto found = inner_.find(mac);
  // A miss with an empty last_error is an ordinary "no entry", and only a miss that carries an
  // error disables the store. For list, any nullopt counts as a failure.
  if (!found && !inner_.last_error().empty()) fail();
  return found;
}

std::optional<std::vector<StoredCamera>> FallbackStore::list() {
  if (failed_) return std::nullopt;
  auto cameras = inner_.list();
  if (!cameras) fail();
  return cameras;
}

}  // namespace brenvik::credentials
