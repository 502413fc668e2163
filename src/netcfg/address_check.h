#pragma once
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "netcfg/context.h"

namespace brenvik::netcfg {

// The listed camera other than own (another MAC) that holds the address as its IP address text.
std::optional<discovery::MacAddress> listed_holder(std::span<const discovery::DeviceRecord> records,
                                                   const discovery::MacAddress& own, std::string_view address);

// "IP address already used by <MAC>", the MAC as the list shows it; caption "Error", error icon.
app::MessageBoxRequest address_in_use_message(const discovery::MacAddress& holder);
// The same refusal when what answers is no listed camera: "IP address already used: a host that
// is not in the list, <MAC>, answers for this address".
app::MessageBoxRequest unlisted_host_in_use_message(const discovery::MacAddress& holder);

// Whether an address about to be handed out is first asked of the segment: [netcfg] probe_free
// and a probe installed (front ends install segment_probe).
bool probe_enabled(Context ctx);

// The probe the front ends install: net::answering_host from the adapter's address ("Default":
// whatever the routing table picks). Blocks up to wait_ms when nobody answers.
std::optional<discovery::MacAddress> segment_probe(const std::string& address, const std::string& adapter, int wait_ms);

}  // namespace brenvik::netcfg
