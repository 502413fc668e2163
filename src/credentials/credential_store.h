#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret.h"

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

EffectiveCredentials credentials_for(CredentialStore* store, const std::string& mac, const SiteDefault& site);

}  // namespace brenvik::credentials
