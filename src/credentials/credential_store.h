#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret.h"
#include "http/camera_http.h"

namespace brenvik::credentials {

// One camera's own credentials. An empty field means "the site default" for that field.
struct CameraCredentials {
  std::string mac;  // "AA:BB:CC:DD:EE:FF"
  std::string user;
  Secret password;
  Secret login_id;
  Secret login_password;
};

// What a listing shows: never a password.
struct StoredCamera {
  std::string mac;
  std::string user;
};

// The text form a store keys on: six hex pairs, upper case, colons; separators ':' or '-' or none.
std::optional<std::string> normalize_mac(std::string_view text);

// Where per-camera credentials live. Every call may fail (a desktop keyring can go away); failure
// says why in last_error() and the caller falls back to the site default.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // nullopt for a camera without its own entry, and when the store could not be read.
  virtual std::optional<CameraCredentials> find(const std::string& mac) = 0;
  virtual bool store(const CameraCredentials& credentials) = 0;
  // True also when there was nothing to forget.
  virtual bool forget(const std::string& mac) = 0;
  virtual std::optional<std::vector<StoredCamera>> list() = 0;
  virtual std::string last_error() const = 0;
};

// Kept in memory only: for tests and for a run without a desktop keyring.
class MemoryCredentialStore final : public CredentialStore {
 public:
  std::optional<CameraCredentials> find(const std::string& mac) override;
  bool store(const CameraCredentials& credentials) override;
  bool forget(const std::string& mac) override;
  std::optional<std::vector<StoredCamera>> list() override;
  std::string last_error() const override { return {}; }

 private:
  std::vector<CameraCredentials> entries_;
};

// The credentials a camera is addressed with: its own fields where it has them, else the site's.
struct EffectiveCredentials {
  std::string user;
  Secret password;
  Secret login_id;
  Secret login_password;
  bool own = false;  // the store had an entry for this camera
};

struct SiteDefault {
  std::string user;
  Secret password;
  Secret login_id;
  Secret login_password;
};

// The mac may be in any form normalize_mac takes ("00a1b2-c3d4e5" as the list shows it); one that
// names no camera (empty, all zeros) gets the site default without asking the store.
EffectiveCredentials credentials_for(CredentialStore* store, std::string_view mac, const SiteDefault& site);

// What a command is given to address its cameras with: the store's entries (none without a
// store) with the site default behind them.
struct CredentialSource {
  CredentialStore* store = nullptr;
  SiteDefault site;
  EffectiveCredentials of(std::string_view mac) const { return credentials_for(store, mac, site); }
};

// The HTTP side of a store, as the core's commands take it (nullptr: the site default for all).
http::OwnCredentials own_credentials_of(CredentialStore* store);

// A store that asks the one it wraps until that one first fails to be read (no session bus, a
// locked keyring the user would not open), then tells `unavailable` once and answers "no entry"
// from then on: every camera gets the site default, and the user is not asked again per camera.
class FallbackStore final : public CredentialStore {
 public:
  FallbackStore(CredentialStore& inner, std::function<void(const std::string& why)> unavailable)
      : inner_(inner), unavailable_(std::move(unavailable)) {}
  std::optional<CameraCredentials> find(const std::string& mac) override;
  bool store(const CameraCredentials& credentials) override { return inner_.store(credentials); }
  bool forget(const std::string& mac) override { return inner_.forget(mac); }
  std::optional<std::vector<StoredCamera>> list() override;
  std::string last_error() const override { return inner_.last_error(); }
  bool failed() const { return failed_; }

 private:
  void fail();
  CredentialStore& inner_;
  std::function<void(const std::string&)> unavailable_;
  bool failed_ = false;
};

}  // namespace brenvik::credentials
