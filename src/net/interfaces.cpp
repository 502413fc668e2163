/*
 * Lists the host's IPv4 addresses on interfaces that are up, and filters them three ways: without
 * loopback, by exact address, or down to one interface. Each public function calls
 * all_up_addresses, which queries getifaddrs again, so results reflect the moment of the call.
 */
#include "net/interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include "net/socket.h"

namespace brenvik::net {

namespace {
std::vector<LocalAddress> all_up_addresses() {
  std::vector<LocalAddress> result;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return result;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface with several IPv4 addresses yields one entry for each address, all with the
    // same name.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0) continue;
    LocalAddress local;
    local.interface_name = entry->ifa_name;
    // if_nametoindex returns 0 when the name no longer resolves.
    local.interface_index = ::if_nametoindex(entry->ifa_name);
    local.address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    if (entry->ifa_netmask != nullptr && entry->ifa_netmask->sa_family == AF_INET)
      local.netmask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr;
    result.push_back(local);
  }
  ::freeifaddrs(list);
  return result;
}
}  // namespace

std::vector<LocalAddress> local_ipv4_addresses() {
  std::vector<LocalAddress> result;
  for (auto& local : all_up_addresses()) {
    if (local.address.s_addr == htonl(INADDR_LOOPBACK)) continue;
    result.push_back(std::move(local));
  }
  return result;
}

std::optional<LocalAddress> interface_of(in_addr address) {
  for (auto& local : all_up_addresses()) {
    if (local.address.s_addr == address.s_addr) return local;
  }
  return std::nullopt;
}

std::vector<LocalAddress> adapter_subnets(const std::string& adapter_address) {
  const auto locals = local_ipv4_addresses();
  const auto chosen = parse_ipv4(adapter_address);
  // An address that does not parse, such as "", or one that no listed interface owns, falls back
  // to every address.
  if (!chosen) return locals;
  std::string interface_name;
  for (const auto& local : locals)
    if (local.address.s_addr == chosen->s_addr) interface_name = local.interface_name;
  if (interface_name.empty()) return locals;
  std::vector<LocalAddress> result;
  // Every address of that interface is kept, including those in other subnets it carries.
  for (const auto& local : locals)
    if (local.interface_name == interface_name) result.push_back(local);
  return result;
}

}  // namespace brenvik::net
