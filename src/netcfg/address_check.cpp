/*
 * Supports refusing an address that is already in use. listed_holder looks for a listed camera
 * holding it, segment_probe asks the local segment through net::answering_host, and the message
 * builders turn the holder found into the error box.
 */
#include "netcfg/address_check.h"

#include "net/neighbour_probe.h"
#include "net/socket.h"

namespace brenvik::netcfg {

std::optional<discovery::MacAddress> listed_holder(std::span<const discovery::DeviceRecord> records,
                                                   const discovery::MacAddress& own, std::string_view address) {
  // Compares the exact address text, and skips own so a camera keeping its address is not its own
  // holder; the first match in record order wins.
  for (const auto& record : records)
    if (record.mac != own && record.ip.view() == address) return record.mac;
  return std::nullopt;
}

app::MessageBoxRequest address_in_use_message(const discovery::MacAddress& holder) {
  return {"IP address already used by " + discovery::mac_list_text(holder), "Error", app::MessageIcon::Error,
          app::MessageButtons::Ok, app::MessageOwner::MainWindow};
}

app::MessageBoxRequest unlisted_host_in_use_message(const discovery::MacAddress& holder) {
  app::MessageBoxRequest box = address_in_use_message(holder);
  box.text = "IP address already used: a host that is not in the list, " + discovery::mac_list_text(holder) +
             ", answers for this address";
  return box;
}

bool probe_enabled(Context ctx) { return ctx.settings.probe_free && ctx.netcfg.address_probe != nullptr; }

// An address that is not a strict dotted quad returns nullopt without sending anything. An adapter
// text that fails to parse leaves local empty, so the system picks the source.
std::optional<discovery::MacAddress> segment_probe(const std::string& address, const std::string& adapter, int wait_ms) {
  const auto target = net::parse_ipv4(address);
  if (!target) return std::nullopt;
  std::optional<in_addr> local;
  if (adapter != app::kDefaultAdapter) local = net::parse_ipv4(adapter);
  return net::answering_host(*target, local, wait_ms);
}

}  // namespace brenvik::netcfg
