#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "netcfg/context.h"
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
// Cuts the host name to 31 characters: set_command asks before it sends a cut one.
SettingsFields set_fields(const discovery::DeviceRecord& record, const SetValues& values);

// The question Set asks before it sends a host name cut to the datagram's 31 characters.
app::MessageBoxRequest host_name_cut_question(const std::string& host_name);

struct SetResult {
  bool started = false;    // a row was marked, the datagram went into the buffer
  bool confirmed = false;  // the camera confirmed the change (not "Stop", not the give-up)
  bool refused = false;    // the new address is in use: a box named its holder, nothing was sent
  bool declined = false;   // the user would not have the host name cut: nothing was sent
};

// What Set checks before it sends a new address (the camera's own current one is never checked).
struct SetChecks {
  // also ask the segment (with probe_free); false when the caller has just asked it
  bool probe = true;
  // given: Set starts nothing unless the marked camera is still this one
  std::optional<discovery::MacAddress> target;
};

// Button 4 "Set": builds the datagram for the marked camera, raises the pending flag and shows
// the wait dialog until the camera confirms (its reply from the new address, then, with a
// set_handshake installed, a TCP connection to its HTTP port there), "Stop" or the give-up after 15 seconds. While
// another change is pending or an automatic assignment runs it starts nothing and never waits.
// A new address that another listed camera holds, or that a host answers for, is refused with
// "IP address already used by <MAC>"; the probe blocks the caller up to address_probe_wait_ms.
// A host name too long for the datagram is sent cut only when the user says yes to that.
SetResult set_command(Context ctx, const SetValues& values, const SetChecks& checks = {});

// What the window needs to ask the segment off its own thread before it calls set_command.
struct SetProbe {
  discovery::MacAddress target{};  // the marked camera
  std::string address;             // the new address
};
// The probe Set would run for these values: nullopt when no camera is marked, the address is the
// camera's own, another listed camera holds it (set_command refuses that itself) or the probe is off.
std::optional<SetProbe> pending_probe(Context ctx, const SetValues& values);

// Writes the buffer and raises the flag when no change is pending, in one step for every writer;
// false, with nothing written, when another change holds the buffer. With handshake, the camera's
// reply confirms the change only once a TCP connection to its HTTP port there succeeded
// (confirm_by_handshake makes it, through NetcfgState::set_handshake).
bool try_raise_settings_change(Context ctx, const SettingsDatagram& datagram, bool handshake = false);

// While the change raised with a handshake is pending: each reply that would confirm it is
// followed by a connection attempt to the HTTP port it shows at the address it shows; the first
// that connects confirms the change. Returns when it did, when the change dropped or on stop.
void confirm_by_handshake(Context ctx, const net::StopFlag& stop);

// try_raise_settings_change until it succeeds; false when the stop flag came first. For workers
// only: the window's thread must not wait here.
bool raise_settings_change(Context ctx, const SettingsDatagram& datagram, const net::StopFlag* stop = nullptr);

}  // namespace brenvik::netcfg
