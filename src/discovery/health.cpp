/*
 * Judges each device record against the others and against the local subnets, and returns a list
 * of coded warnings per record, in record order. camera_warnings first indexes the records by IP
 * text and by non-empty host name, then walks them once. On that walk it adds duplicate and
 * sharing warnings from those groups, a subnet warning, a silence warning from the steady-clock
 * times and a moved warning from the first-seen addresses. The parallel spans are read index for
 * index, and a shorter last_heard_ms or moved_from span skips those checks for records past its
 * end.
 */
#include "discovery/health.h"

#include <arpa/inet.h>

#include <map>

#include "net/socket.h"

namespace brenvik::discovery {

namespace {
bool in_subnets(const std::string& address_text, const std::vector<net::LocalAddress>& subnets) {
  const auto address = net::parse_ipv4(address_text);
  if (!address) return false;
  for (const auto& subnet : subnets)
    if ((address->s_addr & subnet.netmask.s_addr) == (subnet.address.s_addr & subnet.netmask.s_addr)) return true;
  return false;
}

std::string subnet_list(const std::vector<net::LocalAddress>& subnets) {
  std::string text;
  for (const auto& subnet : subnets) {
    char address[INET_ADDRSTRLEN] = {};
    char mask[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &subnet.address, address, sizeof address);
    ::inet_ntop(AF_INET, &subnet.netmask, mask, sizeof mask);
    if (!text.empty()) text += ", ";
    text += std::string(address) + "/" + mask;
  }
  return text;
}
}  // namespace

std::vector<std::vector<CameraWarning>> camera_warnings(const HealthInputs& inputs) {
  const auto& records = inputs.records;
  std::vector<std::vector<CameraWarning>> warnings(records.size());
  std::map<std::string, std::vector<std::size_t>> by_address;
  std::map<std::string, std::vector<std::size_t>> by_host_name;
  for (std::size_t i = 0; i < records.size(); ++i) {
    by_address[records[i].ip.str()].push_back(i);
    if (!records[i].host_name.empty()) by_host_name[records[i].host_name.str()].push_back(i);
  }
  const std::string subnets = subnet_list(inputs.subnets);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const DeviceRecord& record = records[i];
    const std::string ip = record.ip.str();
    const auto& same_address = by_address[ip];
    if (same_address.size() >= 2) {
      std::string others;
      for (std::size_t other : same_address)
        if (other != i) others += (others.empty() ? "" : ", ") + mac_list_text(records[other].mac);
      warnings[i].push_back({"duplicate_ip", "Another camera (" + others + ") has the same IP address " + ip + "."});
    }
    if (same_address.size() >= 3)
      warnings[i].push_back({"shared_address", std::to_string(same_address.size()) + " cameras share the address " + ip +
                                                   ": give each its own with \"Auto asign IP\"."});
    if (!inputs.subnets.empty() && !in_subnets(ip, inputs.subnets))
      warnings[i].push_back({"outside_subnet", "The address " + ip + " is outside this PC's subnets (" + subnets +
                                                   "): its web page, update and configuration can't reach it; "
                                                   "give it an address in a local subnet with \"Set\"."});
    if (!record.host_name.empty() && by_host_name[record.host_name.str()].size() >= 2)
      warnings[i].push_back({"duplicate_host_name", "Another camera has the same host name " + record.host_name.str() + "."});
    // A last-heard time of zero is skipped as never heard. The age is shown in whole seconds,
    // truncated, so 17800 ms reads as 17 s.
    if (inputs.silent_after_ms > 0 && i < inputs.last_heard_ms.size() && inputs.last_heard_ms[i] > 0 &&
        inputs.now_ms - inputs.last_heard_ms[i] > inputs.silent_after_ms)
      warnings[i].push_back({"silent", "Not heard for " + std::to_string((inputs.now_ms - inputs.last_heard_ms[i]) / 1000) +
                                           " s: the camera stopped answering."});
    if (i < inputs.moved_from.size() && !inputs.moved_from[i].empty())
      warnings[i].push_back({"moved", "First seen at " + inputs.moved_from[i].str() + ", now answers from " + ip +
                                          " without a change from this program: check it before sending it anything."});
  }
  return warnings;
}

}  // namespace brenvik::discovery
