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
  holds_cameras_ = cameras && !cameras->empty();
}

void CredentialLookup::learn_macs(app::MainState& state, const GlobalOptions& globals, double seconds) {
  if (!holds_cameras_) return;
  EventLoop loop;
  CliFrontend frontend(loop);
  session::Session session(frontend, app::Timing{}, globals.paths(), state.settings);
  app::MainState& search = session.state();
  frontend.attach(search);
  search.selected_adapter = globals.adapter;
  std::vector<std::vector<std::string>> macs;
  {
    session.start({});
    update::DiscoverySightings sightings(search);
    loop.run_for(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
    std::lock_guard lock(state.device_table_lock);
    for (int i = 0; i < state.device_count.load(); ++i)
      macs.push_back(sightings.macs_at(state.devices[static_cast<std::size_t>(i)].ip.str(), 0));
  }
  session.stop();
  std::lock_guard lock(state.device_table_lock);
  for (std::size_t i = 0; i < macs.size(); ++i) {
    const std::string address = state.devices[i].ip.str();
    if (macs[i].size() > 1)
      std::fprintf(stderr, "Warning: %zu cameras answered from %s: its own credentials are not used\n", macs[i].size(),
                   address.c_str());
    if (macs[i].size() != 1) continue;
    if (const auto mac = parse_mac(macs[i].front())) state.devices[i].mac = *mac;
  }
}

}  // namespace brenvik::cli
