/*
 * Opens UDP sockets that receive from, or send to, an IPv4 multicast group, optionally tied to the
 * interface of one local address. Each step that fails returns a SetupResult that names the step
 * (Create, Options, Bind or Join) and the errno, with no socket in it; on success the result holds
 * the socket. membership builds the ip_mreqn used for joining and for choosing the outgoing
 * interface, looking up the interface index through interface_of.
 */
#include "net/multicast.h"

#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "net/interfaces.h"

namespace brenvik::net {

namespace {
SetupResult failed(SetupStep step, int error) {
  SetupResult result;
  result.failed_step = step;
  result.error = error;
  return result;
}

ip_mreqn membership(in_addr group, std::optional<in_addr> local_address) {
  ip_mreqn request{};
  request.imr_multiaddr = group;
  // With no local address, INADDR_ANY and index 0 let the kernel choose the interface. The index
  // also stays 0 when the address has no owner, and then the kernel goes by imr_address.
  request.imr_address = local_address.value_or(any_address());
  if (local_address) {
    if (auto owner = interface_of(*local_address)) request.imr_ifindex = static_cast<int>(owner->interface_index);
  }
  return request;
}
}  // namespace

SetupResult open_multicast_receiver(in_addr group, std::uint16_t port, std::optional<in_addr> local_address,
                                    int receive_buffer_bytes) {
  Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return failed(SetupStep::Create, errno);

  // SO_REUSEADDR lets several receivers bind the same group port.
  if (int error = set_int_option(socket, SOL_SOCKET, SO_REUSEADDR, 1)) return failed(SetupStep::Options, error);
  // without this the socket also gets the group's datagrams that other sockets joined on other interfaces
  if (int error = set_int_option(socket, IPPROTO_IP, IP_MULTICAST_ALL, 0)) return failed(SetupStep::Options, error);
  if (receive_buffer_bytes > 0) {
    // a burst of replies from hundreds of cameras overruns the default buffer; root may exceed rmem_max
    if (set_int_option(socket, SOL_SOCKET, SO_RCVBUFFORCE, receive_buffer_bytes) != 0)
      set_int_option(socket, SOL_SOCKET, SO_RCVBUF, receive_buffer_bytes);
  }
  if (local_address) {
    const auto owner = interface_of(*local_address);
    // A local address that no up interface owns fails as a Bind step with EADDRNOTAVAIL.
    if (!owner) return failed(SetupStep::Bind, EADDRNOTAVAIL);
    if (::setsockopt(socket.fd(), SOL_SOCKET, SO_BINDTODEVICE, owner->interface_name.c_str(),
                     static_cast<socklen_t>(owner->interface_name.size())) != 0)
      return failed(SetupStep::Bind, errno);
  }
  // The socket binds the wildcard address, because group datagrams carry the group as their
  // destination. Filtering by interface comes from SO_BINDTODEVICE above.
  const sockaddr_in endpoint = make_endpoint(any_address(), port);
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) != 0)
    return failed(SetupStep::Bind, errno);

  const ip_mreqn request = membership(group, local_address);
  if (::setsockopt(socket.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0)
    return failed(SetupStep::Join, errno);

  SetupResult result;
  result.socket = std::move(socket);
  return result;
}

SetupResult open_multicast_sender(in_addr group, std::uint16_t port, std::optional<in_addr> local_address,
                                  const MulticastSenderOptions& options) {
  Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return failed(SetupStep::Create, errno);
  if (int error = set_int_option(socket, SOL_SOCKET, SO_REUSEADDR, 1)) return failed(SetupStep::Options, error);
  // The TTL bounds how many routers the datagrams may cross, and IP_MULTICAST_LOOP decides whether
  // this host's own sockets receive what is sent.
  if (int error = set_int_option(socket, IPPROTO_IP, IP_MULTICAST_TTL, options.ttl))
    return failed(SetupStep::Options, error);
  if (int error = set_int_option(socket, IPPROTO_IP, IP_MULTICAST_LOOP, options.loop ? 1 : 0))
    return failed(SetupStep::Options, error);

  // The sender binds the local address when one is given, so the datagrams leave from that address
  // and port.
  const sockaddr_in endpoint = make_endpoint(local_address.value_or(any_address()), port);
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) != 0)
    return failed(SetupStep::Bind, errno);
  if (local_address) {
    // binding does not choose the outgoing interface for group traffic here
    const ip_mreqn request = membership(group, local_address);
    if (::setsockopt(socket.fd(), IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request) != 0)
      return failed(SetupStep::Options, errno);
  }
  // The sender joins the group on the same interface that membership picks for IP_MULTICAST_IF.
  if (options.join_group) {
    const ip_mreqn request = membership(group, local_address);
    if (::setsockopt(socket.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0)
      return failed(SetupStep::Join, errno);
  }
  SetupResult result;
  result.socket = std::move(socket);
  return result;
}

}  // namespace brenvik::net
