/*
 * Opens the desktop keyring behind a fallback store that prints one notice when the keyring fails.
 * For commands that name cameras by address, it maps each address to the single MAC that answered
 * from it. The constructor lists the keyring once and sets holds_cameras_. That flag gates both
 * store() and macs_at(): without stored cameras, macs_at starts no session and returns only empty
 * strings.
 */
#include "cli/credential_lookup.h"

#include <cstdio>

#include "cli/camera_arguments.h"
#include "cli/cli_frontend.h"
#include "discovery/discovery.h"
#include "session/session.h"
#include "update/discovery_sightings.h"

namespace brenvik::cli {

void print_credentials_unavailable(const std::string& why) {
  std::fprintf(stderr, "Per-camera credentials are unavailable (%s); the site default is used.\n", why.c_str());
}

CredentialLookup::CredentialLookup() : guarded_(keyring_, print_credentials_unavailable) {
  // one listing (attributes only, nothing unlocked) says whether any camera has its own entry
  const auto cameras = guarded_.list();
  // A failed listing (no value) is treated like an empty one, so every camera then gets the site
  // default.
  holds_cameras_ = cameras && !cameras->empty();
}

std::vector<std::string> CredentialLookup::macs_at(const std::vector<std::string>& addresses,
                                                   const app::ProgramSettings& settings, const GlobalOptions& globals,
                                                   double seconds) {
  // One empty slot per address, so the result stays index-aligned with the input even when no
  // search runs.
  std::vector<std::string> found(addresses.size());
  if (!holds_cameras_) return found;
  EventLoop loop;
  CliFrontend frontend(loop);
  session::Session session(frontend, app::Timing{}, globals.paths(), settings);
  frontend.attach(session);
  session.state().selected_adapter = globals.adapter;
  std::vector<std::vector<std::string>> macs;
  {
    // The inner block ends the sightings object before session.stop(), and the MACs are copied out
    // while it still exists.
    session.start({});
    update::DiscoverySightings sightings(session.state());
    loop.run_for(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
    for (const std::string& address : addresses) macs.push_back(sightings.macs_at(address, 0));
  }
  session.stop();
  for (std::size_t i = 0; i < macs.size(); ++i) {
    if (macs[i].size() > 1)
      std::fprintf(stderr, "Warning: %zu cameras answered from %s: its own credentials are not used\n", macs[i].size(),
                   addresses[i].c_str());
    if (macs[i].size() == 1) found[i] = macs[i].front();
  }
  return found;
}

}  // namespace brenvik::cli
