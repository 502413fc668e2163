#include "support/netns.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

namespace brenvik::test {

void run_in_namespace(const std::string& name, const std::function<void()>& fn) {
  // name and fn are captured by reference; the join below keeps both alive for as long as the
  // thread runs.
  std::thread worker([&] {
    const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
      if (fd >= 0) ::close(fd);
      // When the namespace cannot be entered, fn never runs, so FakeCamera's socket_ stays invalid
      // and ok() is false.
      return;  // the caller sees an invalid socket
    }
    ::close(fd);
    fn();
  });
  worker.join();
}

FakeCamera::FakeCamera(const std::string& cams_namespace, const std::string& interface_name) {
  run_in_namespace(cams_namespace, [&] {
    net::Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket) return;
    // RECVTTL and PKTINFO make recvmsg deliver the TTL and the destination address as control
    // messages. MULTICAST_ALL 0 limits multicast delivery to groups this socket joined.
    net::set_int_option(socket, SOL_SOCKET, SO_REUSEADDR, 1);
    net::set_int_option(socket, IPPROTO_IP, IP_RECVTTL, 1);
    net::set_int_option(socket, IPPROTO_IP, IP_PKTINFO, 1);
    net::set_int_option(socket, IPPROTO_IP, IP_MULTICAST_ALL, 0);
    const sockaddr_in local = net::make_endpoint(net::any_address(), 5556);
    // Binding to any address takes both the group traffic and unicast to any camera address on
    // port 5556.
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return;
    ip_mreqn join{};
    join.imr_multiaddr = *net::parse_ipv4("235.5.6.7");
    join.imr_ifindex = static_cast<int>(::if_nametoindex(interface_name.c_str()));
    if (::setsockopt(socket.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) return;
    // With loopback off, the camera does not hear its own sends to the group.
    net::set_int_option(socket, IPPROTO_IP, IP_MULTICAST_LOOP, 0);
    ip_mreqn out{};
    out.imr_ifindex = join.imr_ifindex;
    ::setsockopt(socket.fd(), IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
    // socket_ is set only after the bind and the join succeed; any earlier return leaves ok()
    // false.
    socket_ = std::move(socket);
  });
}

std::optional<ReceivedDatagram> FakeCamera::receive(int timeout_ms) {
  // timeout_ms 0 checks once, and a negative value waits with no limit.
  pollfd fd{socket_.fd(), POLLIN, 0};
  if (::poll(&fd, 1, timeout_ms) <= 0) return std::nullopt;
  ReceivedDatagram datagram;
  // Datagrams longer than 2048 bytes are truncated to the buffer.
  datagram.bytes.resize(2048);
  iovec io{datagram.bytes.data(), datagram.bytes.size()};
  alignas(cmsghdr) char control[256];
  msghdr message{};
  message.msg_name = &datagram.from;
  message.msg_namelen = sizeof datagram.from;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const auto size = ::recvmsg(socket_.fd(), &message, 0);
  if (size < 0) return std::nullopt;
  datagram.bytes.resize(static_cast<std::size_t>(size));
  datagram.when = std::chrono::steady_clock::now();
  // ttl stays -1 and to stays zero when the matching control message is absent.
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) std::memcpy(&datagram.ttl, CMSG_DATA(c), sizeof(int));
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      datagram.to = info.ipi_addr;
    }
  }
  return datagram;
}

// Returns true only when the kernel accepts IP_TRANSPARENT, which needs root.
bool FakeCamera::allow_any_source() { return net::set_int_option(socket_, SOL_IP, IP_TRANSPARENT, 1) == 0; }

bool FakeCamera::send_from(const std::string& source, const std::vector<std::uint8_t>& datagram,
                           const std::string& destination) {
  const auto from = net::parse_ipv4(source);
  const auto to = net::parse_ipv4(destination);
  // If either text is not an IPv4 address, nothing is sent.
  if (!from || !to) return false;
  sockaddr_in target = net::make_endpoint(*to, 5555);
  iovec io{const_cast<std::uint8_t*>(datagram.data()), datagram.size()};
  // The buffer holds exactly one in_pktinfo control message.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr message{};
  message.msg_name = &target;
  message.msg_namelen = sizeof target;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_PKTINFO;
  c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  // ipi_spec_dst sets the source address of this one datagram; ipi_ifindex 0 lets routing choose
  // the interface.
  info.ipi_spec_dst = *from;
  std::memcpy(CMSG_DATA(c), &info, sizeof info);
  // True only when the whole datagram went out in a single send.
  return ::sendmsg(socket_.fd(), &message, 0) == static_cast<long>(datagram.size());
}

}  // namespace brenvik::test
