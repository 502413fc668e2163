/*
 * Lists the adapters a user can pick and turns a pick into the bind address: "Default" gives 0
 * (every address), an IPv4 text gives its address, and anything else gives INADDR_NONE.
 */
#include "app/adapters.h"

#include <netinet/in.h>

#include "net/interfaces.h"
#include "net/socket.h"

namespace brenvik::app {

std::vector<std::string> adapter_choices() {
  std::vector<std::string> choices = {kDefaultAdapter};
  for (const auto& local : net::local_ipv4_addresses()) choices.push_back(net::format_ipv4(local.address));
  return choices;
}

std::uint32_t adapter_address(const std::string& adapter) {
  if (adapter == kDefaultAdapter) return 0;
  if (const auto address = net::parse_ipv4(adapter)) return address->s_addr;
  return INADDR_NONE;
}

}  // namespace brenvik::app
