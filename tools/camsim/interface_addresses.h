#pragma once
#include <linux/netlink.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "camsim/camera_set.h"

namespace brenvik::camsim {

// Sets what the camera interface needs before addresses come and go: taking the subnet's first
// address off must not take the others with it (promote_secondaries), and a burst of unicast
// replies to a searcher not yet resolved must not be cut by the neighbour queue.
std::string prepare_interface(const std::string& name);

// The interface's IPv4 addresses over rtnetlink. Addresses it puts on are /32: the lab's on-link
// default route already reaches them from the PC side.
class NetlinkAddresses final : public InterfaceAddresses {
 public:
  // Reads the interface's addresses; nullptr and error on failure.
  static std::unique_ptr<NetlinkAddresses> open(int interface_index, std::string& error);
  ~NetlinkAddresses() override;
  NetlinkAddresses(const NetlinkAddresses&) = delete;
  NetlinkAddresses& operator=(const NetlinkAddresses&) = delete;

  Added ensure(std::span<const in_addr> addresses) override;
  std::string release(in_addr address) override;
  // Back to the interface as open() found it: drops what was added, puts back what was released.
  std::string restore();

 private:
  NetlinkAddresses(int socket, int interface_index) : socket_(socket), interface_index_(interface_index) {}
  struct Change {
    bool add = true;
    std::uint32_t address = 0;  // network order
    std::uint8_t prefix = 32;
  };
  std::string send_changes(const std::vector<Change>& changes);
  std::string read_addresses();
  void note_address(const nlmsghdr* header);

  int socket_ = -1;
  int interface_index_ = 0;
  std::uint32_t sequence_ = 0;
  std::map<std::uint32_t, std::uint8_t> present_;   // address (network order) -> prefix length
  std::map<std::uint32_t, std::uint8_t> original_;  // as found at open()
};

}  // namespace brenvik::camsim
