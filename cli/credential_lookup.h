#pragma once
#include <string>
#include <vector>

#include "app/settings.h"
#include "cli/commands.h"
#include "credentials/credential_store.h"
#include "credentials/keyring/secret_service_store.h"
#include "http/camera_http.h"

namespace brenvik::cli {

// "Per-camera credentials are unavailable (why); the site default is used." on stderr.
void print_credentials_unavailable(const std::string& why);

// The desktop keyring as the camera commands use it, opened in one place: without one (no session
// bus, a keyring that can't be read) one notice on stderr, and every camera gets the site default;
// the command's exit code is its own either way.
class CredentialLookup {
 public:
  CredentialLookup();
  CredentialLookup(const CredentialLookup&) = delete;
  CredentialLookup& operator=(const CredentialLookup&) = delete;

  // What the state's commands look cameras up in: nullptr when no camera has its own entry.
  credentials::CredentialStore* store() { return holds_cameras_ ? &guarded_ : nullptr; }
  // Whether a command that knows its cameras by address only must learn their MACs first.
  bool holds_cameras() const { return holds_cameras_; }
  // What the commands look their cameras up in (the site default stays the settings').
  http::OwnCredentials own_credentials() { return credentials::own_credentials_of(store()); }

  // With cameras stored: a search of `seconds` on the adapter, on the given settings, and for each
  // address the MAC that answered from it, as the list shows it. An address that answered with no
  // MAC or with two gets none (so the site default), since a camera's own password must not go
  // to whichever of two hosts answers. Without cameras stored: no search, no MACs.
  std::vector<std::string> macs_at(const std::vector<std::string>& addresses, const app::ProgramSettings& settings,
                                   const GlobalOptions& globals, double seconds = 3);

 private:
  credentials::SecretServiceStore keyring_;
  credentials::FallbackStore guarded_;
  bool holds_cameras_ = false;
};

}  // namespace brenvik::cli
