#pragma once
#include <cstdint>
#include <string>

#include "app/main_state.h"
#include "netcfg/settings_datagram.h"

namespace brenvik::netcfg {

// The "Setting" group's controls as the window's data exchange read them.
struct SetValues {
  IpFields ip{};           // 1006
  IpFields subnet_mask{};  // 1016
  IpFields gateway{};      // 1007
  IpFields dns1{};         // 1008
  IpFields dns2{};         // 1009
  std::int32_t http_port = 80;  // 1013, as the state's field stands after the exchange
  std::string host_name;        // 1018
};

// The datagram "Set" sends for a camera: form 2 exactly when its record has the full form.
// Cuts the host name to 31 characters.
SettingsFields set_fields(const discovery::DeviceRecord& record, const SetValues& values);

struct SetResult {
  bool started = false;    // a row was marked, the datagram went into the buffer
  bool confirmed = false;  // the receiver confirmed the change (not "Stop", not the give-up)
};

// Button 4 "Set": builds the datagram for the marked camera, raises the pending flag and shows
// the wait dialog until the receiver confirms, "Stop" or the give-up after 15 seconds. While
// another change is pending or an automatic assignment runs it starts nothing and never waits.
SetResult set_command(app::MainState& state, const SetValues& values);

// Writes the buffer and raises the flag when no change is pending, in one step for every writer;
// false, with nothing written, when another change holds the buffer.
bool try_raise_settings_change(app::MainState& state, const SettingsDatagram& datagram);

// try_raise_settings_change until it succeeds; false when the stop flag came first. For workers
// only: the window's thread must not wait here.
bool raise_settings_change(app::MainState& state, const SettingsDatagram& datagram, const net::StopFlag* stop = nullptr);

}  // namespace brenvik::netcfg
