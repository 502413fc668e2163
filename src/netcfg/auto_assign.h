#pragma once
#include <functional>
#include <optional>
#include <string>

#include "netcfg/context.h"
#include "netcfg/settings_datagram.h"

namespace brenvik::netcfg {

// Whether a host on the segment answers for a candidate.
using CandidateProbe = std::function<bool(const std::string& candidate)>;

// The candidates are the first three fields of start with a last field from start's up to 254;
// the first one that no table entry holds as its address and, when a probe is given, no host
// answers for, or nullopt.
std::optional<std::string> find_free_address(const discovery::DeviceTable& table, const IpFields& start,
                                             const CandidateProbe& answers = {});

// The datagram that moves one camera to a new address and keeps every other setting it reported.
SettingsFields reassignment_fields(const discovery::DeviceRecord& record, const std::string& new_address);

// "No available IP !" (caption "Pirvane"), one per camera that found no free address.
app::MessageBoxRequest no_free_address_message();

// Button 11 "Auto asign IP": raises the request and disables 1055, 1056 and 11. The pass probes
// from the adapter chosen now.
void auto_assign_button(Context ctx, const IpFields& device, const IpFields& start);

// The auto-assign worker's body (MainState::worker_bodies.auto_assign); ends with the receiver stop flag.
void run_auto_assign_worker(Context ctx);
}  // namespace brenvik::netcfg
