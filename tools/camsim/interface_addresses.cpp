/*
 * Manages the IPv4 addresses of one interface over a blocking rtnetlink socket. open dumps the
 * interface's current addresses into present_ and keeps a copy as original_; ensure adds missing
 * addresses as /32, release removes one, and restore brings the interface back to original_. Every
 * change passes through send_changes, which sends requests in batches with acks and updates
 * present_ from each ack, so present_ follows what the kernel accepted. Each request carries its
 * own sequence number, and replies with other numbers are skipped.
 */
#include "camsim/interface_addresses.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace brenvik::camsim {

namespace {

// Netlink acks cost little each, but a few hundred of them at once overflow a default buffer.
constexpr std::size_t kChangesPerBatch = 128;
// Needed so a batch of 128 acks fits; SO_RCVBUFFORCE needs CAP_NET_ADMIN, and its result is
// ignored, which leaves the default size when it is refused.
constexpr int kNetlinkBufferBytes = 1 << 20;

// Failing to open or to write the /proc/sys file returns a text naming the path.
std::string write_sysctl(const std::string& path, const char* value) {
  std::ofstream file(path);
  if (!file) return "can't open " + path;
  file << value << '\n';
  file.flush();
  if (!file) return "can't write " + path;
  return {};
}

void add_attribute(std::vector<char>& message, unsigned short type, const void* data, std::size_t size) {
  rtattr attribute{};
  attribute.rta_type = type;
  // rta_len counts the header and data without padding, while the message grows by RTA_SPACE, the
  // padded size, and resize zero-fills the padding; a 4-byte address gives rta_len 8 and adds 8
  // bytes.
  attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
  const std::size_t at = message.size();
  message.resize(at + RTA_SPACE(size));
  std::memcpy(message.data() + at, &attribute, sizeof attribute);
  std::memcpy(message.data() + at + RTA_LENGTH(0), data, size);
}

// Calls visit for each message of a received buffer (a hand-made NLMSG_OK loop: the macro mixes
// signed and unsigned lengths).
template <typename Visit>
void for_each_message(char* data, std::size_t size, Visit visit) {
  std::size_t offset = 0;
  while (size - offset >= sizeof(nlmsghdr)) {
    auto* header = reinterpret_cast<nlmsghdr*>(data + offset);
    // A length shorter than a header, or one running past the buffer, ends the walk instead of
    // reading beyond the received bytes.
    if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > size - offset) return;
    visit(header);
    offset += NLMSG_ALIGN(header->nlmsg_len);
  }
}

}  // namespace

std::string prepare_interface(const std::string& name) {
  const std::string conf = "/proc/sys/net/ipv4/conf/" + name + "/promote_secondaries";
  // With promote_secondaries, removing a primary address promotes a secondary of the same subnet
  // instead of removing them all with it; unres_qlen_bytes sets how many bytes of packets wait per
  // neighbour while its address is being resolved. The first failure stops the rest.
  if (auto error = write_sysctl(conf, "1"); !error.empty()) return error;
  return write_sysctl("/proc/sys/net/ipv4/neigh/" + name + "/unres_qlen_bytes", "4194304");
}

std::unique_ptr<NetlinkAddresses> NetlinkAddresses::open(int interface_index, std::string& error) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) {
    error = std::string("netlink socket: ") + std::strerror(errno);
    return nullptr;
  }
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kNetlinkBufferBytes, sizeof kNetlinkBufferBytes);
  // nl_pid 0 lets the kernel choose the socket's port id.
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    error = std::string("netlink bind: ") + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<NetlinkAddresses> addresses(new NetlinkAddresses(fd, interface_index));
  // On failure the unique_ptr's destructor closes the socket.
  if (error = addresses->read_addresses(); !error.empty()) return nullptr;
  // original_ is the snapshot that restore brings the interface back to.
  addresses->original_ = addresses->present_;
  return addresses;
}

NetlinkAddresses::~NetlinkAddresses() {
  if (socket_ >= 0) ::close(socket_);
}

std::string NetlinkAddresses::read_addresses() {
  struct {
    nlmsghdr header;
    ifaddrmsg body;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof request.body);
  request.header.nlmsg_type = RTM_GETADDR;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  // Replies carrying another sequence number are skipped below.
  request.header.nlmsg_seq = ++sequence_;
  request.body.ifa_family = AF_INET;
  if (::send(socket_, &request, request.header.nlmsg_len, 0) < 0)
    return std::string("netlink address dump: ") + std::strerror(errno);

  // present_ is rebuilt from scratch from the dump.
  present_.clear();
  std::vector<char> buffer(64 * 1024);
  // A dump spans several recv calls; the loop ends at NLMSG_DONE, or at an NLMSG_ERROR for this
  // sequence, whose error it returns.
  for (;;) {
    const ssize_t received = ::recv(socket_, buffer.data(), buffer.size(), 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      return std::string("netlink address dump: ") + std::strerror(errno);
    }
    bool done = false;
    std::string error;
    for_each_message(buffer.data(), static_cast<std::size_t>(received), [&](nlmsghdr* header) {
      if (header->nlmsg_seq != sequence_ || done) return;
      if (header->nlmsg_type == NLMSG_DONE) {
        done = true;
      } else if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        error = std::string("netlink address dump: ") + std::strerror(-failure->error);
        done = true;
      } else if (header->nlmsg_type == RTM_NEWADDR) {
        note_address(header);
      }
    });
    if (done) return error;
  }
}

void NetlinkAddresses::note_address(const nlmsghdr* header) {
  const auto* address = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
  // The dump covers every interface, so only this interface's IPv4 entries are kept.
  if (static_cast<int>(address->ifa_index) != interface_index_ || address->ifa_family != AF_INET) return;
  int attributes_length = static_cast<int>(IFA_PAYLOAD(header));
  std::uint32_t local = 0;
  bool found = false;
  for (auto* attribute = IFA_RTA(address); RTA_OK(attribute, attributes_length);
       attribute = RTA_NEXT(attribute, attributes_length)) {
    // IFA_LOCAL is the interface's own address; IFA_ADDRESS only differs on point-to-point links
    if (attribute->rta_type == IFA_LOCAL || (attribute->rta_type == IFA_ADDRESS && !found)) {
      std::memcpy(&local, RTA_DATA(attribute), sizeof local);
      found = true;
    }
  }
  // Keyed by the network-order address and valued by prefix length; a repeated address overwrites
  // its entry.
  if (found) present_[local] = address->ifa_prefixlen;
}

std::string NetlinkAddresses::send_changes(const std::vector<Change>& changes) {
  std::string first_error;
  // For example, 300 changes go out as batches of 128, 128 and 44, each sent with one send, with
  // its acks awaited before the next batch.
  for (std::size_t start = 0; start < changes.size(); start += kChangesPerBatch) {
    const std::size_t end = std::min(changes.size(), start + kChangesPerBatch);
    std::vector<char> batch;
    std::map<std::uint32_t, const Change*> pending;  // sequence -> change
    for (std::size_t i = start; i < end; ++i) {
      const Change& change = changes[i];
      std::vector<char> message(NLMSG_LENGTH(sizeof(ifaddrmsg)));
      ifaddrmsg body{};
      body.ifa_family = AF_INET;
      body.ifa_prefixlen = change.prefix;
      body.ifa_scope = RT_SCOPE_UNIVERSE;
      body.ifa_index = static_cast<unsigned>(interface_index_);
      std::memcpy(message.data() + NLMSG_HDRLEN, &body, sizeof body);
      add_attribute(message, IFA_LOCAL, &change.address, sizeof change.address);
      // Only adds carry IFA_ADDRESS; a delete names the address by IFA_LOCAL and its prefix.
      if (change.add) add_attribute(message, IFA_ADDRESS, &change.address, sizeof change.address);
      nlmsghdr header{};
      header.nlmsg_len = static_cast<unsigned>(message.size());
      header.nlmsg_type = change.add ? RTM_NEWADDR : RTM_DELADDR;
      // NLM_F_EXCL makes the kernel answer EEXIST for an address that is already there; below,
      // that counts as success and the address is recorded.
      header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (change.add ? NLM_F_CREATE | NLM_F_EXCL : 0);
      header.nlmsg_seq = ++sequence_;
      std::memcpy(message.data(), &header, sizeof header);
      // Each message is padded so the next one starts aligned.
      message.resize(NLMSG_ALIGN(message.size()));
      batch.insert(batch.end(), message.begin(), message.end());
      pending[header.nlmsg_seq] = &change;
    }
    // A send failure returns at once, dropping any later batches; present_ then holds only the
    // changes acked so far.
    if (::send(socket_, batch.data(), batch.size(), 0) < 0) return std::string("netlink: ") + std::strerror(errno);

    std::vector<char> buffer(64 * 1024);
    // NLM_F_ACK makes the kernel answer each request with an NLMSG_ERROR, whose error is 0 on
    // success; the loop waits until every sequence number in the batch has its answer.
    while (!pending.empty()) {
      const ssize_t received = ::recv(socket_, buffer.data(), buffer.size(), 0);
      if (received < 0) {
        if (errno == EINTR) continue;
        return std::string("netlink: ") + std::strerror(errno);
      }
      for_each_message(buffer.data(), static_cast<std::size_t>(received), [&](nlmsghdr* header) {
        if (header->nlmsg_type != NLMSG_ERROR) return;
        const auto it = pending.find(header->nlmsg_seq);
        if (it == pending.end()) return;
        const Change& change = *it->second;
        const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
        in_addr address{};
        address.s_addr = change.address;
        if (error == 0 || (change.add && error == EEXIST)) {
          if (change.add)
            present_[change.address] = change.prefix;
          else
            present_.erase(change.address);
        } else if (first_error.empty()) {
          first_error = std::string(change.add ? "adding " : "removing ") + address_text(address) + ": " +
                        std::strerror(error);
        }
        pending.erase(it);
      });
    }
  }
  return first_error;
}

InterfaceAddresses::Added NetlinkAddresses::ensure(std::span<const in_addr> addresses) {
  Added added;
  std::vector<Change> changes;
  std::map<std::uint32_t, bool> asked;
  for (const in_addr address : addresses) {
    // Addresses already present, or asked for twice in the same call, are skipped, so each one is
    // requested once.
    if (present_.count(address.s_addr) || asked.count(address.s_addr)) continue;
    asked[address.s_addr] = true;
    changes.push_back({true, address.s_addr, 32});
  }
  added.error = send_changes(changes);
  // The result lists only addresses this call requested that are now present, including those that
  // answered EEXIST; error holds the first failure.
  for (const auto& change : changes) {
    if (!present_.count(change.address)) continue;
    in_addr address{};
    address.s_addr = change.address;
    added.addresses.push_back(address);
  }
  return added;
}

std::string NetlinkAddresses::release(in_addr address) {
  const auto it = present_.find(address.s_addr);
  // An address not recorded in present_ is reported without sending any request.
  if (it == present_.end()) return address_text(address) + " is not on the interface";
  // The recorded prefix is used so the delete matches the kernel's entry.
  return send_changes({{false, address.s_addr, it->second}});
}

std::string NetlinkAddresses::restore() {
  std::vector<Change> changes;
  // Addresses added since open are removed first, then originals that have gone are added back,
  // each with the prefix from its own map.
  for (const auto& [address, prefix] : present_)
    if (!original_.count(address)) changes.push_back({false, address, prefix});
  for (const auto& [address, prefix] : original_)
    if (!present_.count(address)) changes.push_back({true, address, prefix});
  return send_changes(changes);
}

}  // namespace brenvik::camsim
