#pragma once
#include <string>

#include "credentials/credential_store.h"

namespace brenvik::credentials {

// The desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC): one item per camera, found by
// the program's name and the camera's MAC. The passwords and login ID are the item's secret; the
// user name is an attribute so that a listing never has to unlock a secret.
class SecretServiceStore final : public CredentialStore {
 public:
  SecretServiceStore();
  // False when no session bus can be reached at all; last_error() says so.
  bool reachable() const { return reachable_; }
  std::optional<CameraCredentials> find(const std::string& mac) override;
  bool store(const CameraCredentials& credentials) override;
  bool forget(const std::string& mac) override;
  std::optional<std::vector<StoredCamera>> list() override;
  std::string last_error() const override { return error_; }

 private:
  bool reachable_ = false;
  std::string error_;
};

// The label the keyring's own tool shows for a camera's item.
std::string keyring_label(const std::string& mac);

}  // namespace brenvik::credentials
