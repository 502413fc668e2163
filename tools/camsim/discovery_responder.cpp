/*
 * Serves camera discovery for the whole simulated set over one UDP socket registered with the
 * event loop. start configures and binds the socket, joins the group and arms a silence timer for
 * each camera that has one. The loop's callback then drains received datagrams through
 * receive_all, which logs each one and passes searches and settings to handle. Replies are queued
 * as Reply records in queue_ and sent by flush, which asks the loop for POLLOUT only while the
 * socket refuses more, so a burst larger than the send buffer finishes on later wakes.
 */
#include "camsim/discovery_responder.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brenvik::camsim {

namespace {

// Replies from many cameras leave in one burst; a large send buffer lets the kernel take most of a
// burst at once instead of waiting for POLLOUT.
constexpr int kSendBufferBytes = 1 << 20;
// The datagrams left over stay in the socket, and poll reports it readable again on the next pass,
// so timers and other descriptors get their turn in between.
constexpr int kReceivesPerWake = 64;  // then let the loop serve the others

std::string endpoint_text(const sockaddr_in& endpoint) {
  return address_text(endpoint.sin_addr) + ":" + std::to_string(ntohs(endpoint.sin_port));
}

std::string failed(const char* step) { return std::string("discovery socket: ") + step + ": " + std::strerror(errno); }

nlohmann::ordered_json text_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [name, value] : pairs) object[name] = value;
  return object;
}

}  // namespace

DiscoveryResponder::DiscoveryResponder(CameraSet& cameras, EventLog& log, int interface_index)
    : cameras_(cameras), log_(log), interface_index_(interface_index), buffer_(65536) {}

// Unwatching before closing means the loop keeps no handler for a descriptor number that is
// already closed.
DiscoveryResponder::~DiscoveryResponder() {
  if (loop_ && socket_ >= 0) loop_->unwatch(socket_);
  if (socket_ >= 0) ::close(socket_);
}

// Returns an error text naming the failed step, empty on success; after a failure the socket stays
// open until the destructor closes it.
std::string DiscoveryResponder::start(EventLoop& loop) {
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return failed("socket");
  const int on = 1;
  const int off = 0;
  char interface_name[IF_NAMESIZE] = {};
  ::if_indextoname(static_cast<unsigned>(interface_index_), interface_name);
  // SO_REUSEADDR lets other UDP sockets bind port 5556 as well.
  if (::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return failed("SO_REUSEADDR");
  // only the camera interface's traffic: the namespace's loopback is not the camera LAN
  if (::setsockopt(socket_, SOL_SOCKET, SO_BINDTODEVICE, interface_name, std::strlen(interface_name)) != 0)
    return failed("SO_BINDTODEVICE");
  // SO_SNDBUFFORCE passes the system limit but needs CAP_NET_ADMIN; when it is refused, SO_SNDBUF
  // is tried, which the kernel caps at its maximum, and that result is not checked.
  if (::setsockopt(socket_, SOL_SOCKET, SO_SNDBUFFORCE, &kSendBufferBytes, sizeof kSendBufferBytes) != 0)
    ::setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
  // These make recvmsg attach the destination address, arriving interface and TTL; receive_all
  // logs them, and handle uses the destination to decide between answering with all cameras or
  // only those on one address.
  if (::setsockopt(socket_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) return failed("IP_PKTINFO");
  if (::setsockopt(socket_, IPPROTO_IP, IP_RECVTTL, &on, sizeof on) != 0) return failed("IP_RECVTTL");
  // With IP_MULTICAST_ALL off, the socket receives group datagrams only for groups it joined
  // itself, not for groups that other sockets on the host joined; with IP_MULTICAST_LOOP off,
  // replies sent to the group are not looped back to listeners on this host.
  if (::setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) != 0) return failed("IP_MULTICAST_ALL");
  if (::setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof off) != 0)
    return failed("IP_MULTICAST_LOOP");

  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(kSearchPort);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return failed("bind to port 5556");

  ip_mreqn membership{};
  ::inet_pton(AF_INET, kGroupAddress, &membership.imr_multiaddr);
  // The join picks the interface by index, so imr_address stays zero.
  membership.imr_ifindex = interface_index_;
  if (::setsockopt(socket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
    return failed("join 235.5.6.7");
  ip_mreqn outgoing{};
  outgoing.imr_ifindex = interface_index_;
  // Group replies leave through the camera interface whatever the routing table says.
  if (::setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0)
    return failed("IP_MULTICAST_IF");

  loop_ = &loop;
  // Only POLLIN is asked for at first; flush adds POLLOUT while replies wait. POLLERR is reported
  // even when not asked for, and receive_all then lets recvmsg return the pending socket error,
  // which it logs.
  loop.watch(socket_, POLLIN, [this](short revents) {
    if (revents & POLLOUT) flush();
    if (revents & (POLLIN | POLLERR)) receive_all();
  });
  for (std::size_t i = 0; i < cameras_.size(); ++i) {
    // A negative silent_after_ms means the camera never falls silent; otherwise a one-shot timer
    // sets its silenced flag that many milliseconds after start.
    if (cameras_[i].silent_after_ms < 0) continue;
    loop.after(std::chrono::milliseconds(cameras_[i].silent_after_ms), [this, i] {
      cameras_.state(i).silenced = true;
      log_.write("silent", {{"camera", i}, {"mac", cameras_[i].mac.text()}});
    });
  }
  return {};
}

void DiscoveryResponder::receive_all() {
  for (int i = 0; i < kReceivesPerWake; ++i) {
    sockaddr_in source{};
    iovec data{buffer_.data(), buffer_.size()};
    // Room for both control messages the socket options ask for, one in_pktinfo and one int for
    // the TTL; if either is missing, destination stays zero and ttl stays -1.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_TRUNC makes recvmsg return the datagram's real length even when it exceeds the
    // 65536-byte buffer, so the log shows the true length while the span is clamped to the bytes
    // actually stored.
    const ssize_t received = ::recvmsg(socket_, &message, MSG_TRUNC);
    // EINTR retries (and still counts toward the 64), EAGAIN or EWOULDBLOCK means the socket is
    // drained, and any other error is logged and ends this wake.
    if (received < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        log_.write("receive_failed", {{"error", std::strerror(errno)}});
      return;
    }
    in_addr destination{};
    int destination_interface = 0;
    int ttl = -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != IPPROTO_IP) continue;
      if (header->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(header), sizeof info);
        destination = info.ipi_addr;
        destination_interface = info.ipi_ifindex;
      } else if (header->cmsg_type == IP_TTL) {
        std::memcpy(&ttl, CMSG_DATA(header), sizeof ttl);
      }
    }
    const std::size_t length = static_cast<std::size_t>(received);
    const std::span<const std::uint8_t> datagram(buffer_.data(), std::min(length, buffer_.size()));
    const Classified classified = classify(datagram);
    // Indexed by DatagramKind's value, so the order here must follow the enum: Search, Settings,
    // Other.
    static constexpr const char* kKinds[] = {"search", "settings", "other"};
    log_.write("received", {{"from", endpoint_text(source)},
                            {"to", address_text(destination)},
                            {"ifindex", destination_interface},
                            {"ttl", ttl},
                            {"length", length},
                            {"kind", kKinds[static_cast<int>(classified.kind)]},
                            {"hex", hex_text(datagram)}});
    if (classified.kind == DatagramKind::Other)
      log_.write("ignored", {{"from", endpoint_text(source)}, {"reason", classified.problem}});
    else
      handle(classified.kind, datagram, source, destination);
  }
}

void DiscoveryResponder::handle(DatagramKind kind, std::span<const std::uint8_t> datagram,
                                const sockaddr_in& source, in_addr destination) {
  // Settings datagrams are taken whatever address they were sent to; only searches look at the
  // destination.
  if (kind == DatagramKind::Settings) {
    handle_settings(datagram, source);
  } else if (IN_MULTICAST(ntohl(destination.s_addr)) || destination.s_addr == htonl(INADDR_BROADCAST)) {
    for (std::size_t i = 0; i < cameras_.size(); ++i)
      if (cameras_[i].answers_discovery()) queue_reply(i, "search", source);
  } else {
    for (const std::size_t i : cameras_.at_address(destination))
      if (cameras_[i].answers_discovery()) queue_reply(i, "search", source);
  }
  // One flush per datagram sends that datagram's replies as one burst; with an empty queue it only
  // leaves the socket on POLLIN.
  flush();
}

void DiscoveryResponder::handle_settings(std::span<const std::uint8_t> datagram, const sockaddr_in& source) {
  const SettingsParse parse = parse_settings(datagram);
  // The checks run in order: parse, known MAC, camera answering. Each refusal logs "ignored" with
  // its reason and sends no reply.
  if (!parse.request) {
    log_.write("ignored", {{"from", endpoint_text(source)}, {"reason", parse.problem}});
    return;
  }
  const SettingsRequest& request = *parse.request;
  const auto index = cameras_.find(request.target);
  if (!index) {
    log_.write("ignored",
               {{"from", endpoint_text(source)}, {"reason", "unknown MAC"}, {"mac", request.target.text()}});
    return;
  }
  if (!cameras_[*index].answers_discovery()) {
    log_.write("ignored", {{"from", endpoint_text(source)},
                           {"reason", cameras_[*index].restarting ? "restarting" : "silent"},
                           {"mac", request.target.text()}});
    return;
  }
  // This is read before apply because apply may move the camera to a new address; the log then
  // shows the old and the new values together.
  const std::string old_address = address_text(cameras_[*index].ip);
  const SettingsOutcome outcome = cameras_.apply(*index, request);
  nlohmann::ordered_json fields = {{"camera", *index},
                                   {"mac", request.target.text()},
                                   {"form", request.form},
                                   {"old_ip", old_address},
                                   {"applied", text_pairs(outcome.applied)},
                                   {"kept", text_pairs(outcome.kept)},
                                   {"notes", request.notes}};
  // Only what actually happened is added, so a form 1 request that kept its address carries none
  // of these three fields.
  if (outcome.address_added) fields["address_added"] = address_text(*outcome.address_added);
  if (outcome.address_removed) fields["address_removed"] = address_text(*outcome.address_removed);
  if (!outcome.address_error.empty()) fields["address_error"] = outcome.address_error;
  log_.write("settings", std::move(fields));
  // Queued after apply, so build_reply shows the new values and queue_reply takes the camera's new
  // address as the reply's source.
  queue_reply(*index, "settings", source);
}

void DiscoveryResponder::queue_reply(std::size_t camera, const char* cause, const sockaddr_in& searcher) {
  Reply reply;
  reply.camera = camera;
  reply.cause = cause;
  reply.bytes = build_reply(cameras_[camera]);
  // The source is fixed at queue time: a reply that waits for POLLOUT still leaves from the
  // address the camera had when it was queued.
  reply.source = cameras_[camera].ip;
  reply.destination.sin_family = AF_INET;
  reply.destination.sin_port = htons(kReplyPort);
  // Unicast replies go to the searcher's address but always to port 5555, not to the searcher's
  // source port.
  if (cameras_[camera].reply_mode == ReplyMode::Unicast)
    reply.destination.sin_addr = searcher.sin_addr;
  else
    ::inet_pton(AF_INET, kGroupAddress, &reply.destination.sin_addr);
  queue_.push_back(std::move(reply));
}

void DiscoveryResponder::flush() {
  // the whole burst goes out first, its log lines after: cameras answer side by side
  std::vector<nlohmann::ordered_json> sent;
  bool blocked = false;
  while (!queue_.empty()) {
    Reply& reply = queue_.front();
    iovec data{reply.bytes.data(), reply.bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &reply.destination;
    message.msg_namelen = sizeof reply.destination;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // ipi_ifindex chooses the outgoing interface and ipi_spec_dst the source address for this one
    // datagram, so all cameras share the socket yet each reply shows its own camera's address.
    info.ipi_ifindex = interface_index_;
    info.ipi_spec_dst = reply.source;  // the camera's own address as the source
    std::memcpy(CMSG_DATA(header), &info, sizeof info);

    // EINTR resends the same front reply; EAGAIN leaves it at the front and stops, which keeps the
    // order; any other error logs the reply and drops it, then goes on with the next.
    if (::sendmsg(socket_, &message, 0) < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        blocked = true;
        break;
      }
      log_.write("send_failed", {{"camera", reply.camera},
                                 {"from", address_text(reply.source)},
                                 {"to", endpoint_text(reply.destination)},
                                 {"error", std::strerror(errno)}});
    } else {
      sent.push_back({{"camera", reply.camera},
                      {"cause", reply.cause},
                      {"mac", cameras_[reply.camera].mac.text()},
                      {"from", address_text(reply.source)},
                      {"to", endpoint_text(reply.destination)},
                      {"length", reply.bytes.size()},
                      {"hex", hex_text(reply.bytes)}});
    }
    queue_.pop_front();
  }
  // POLLOUT is asked for only while blocked, so the loop does not keep waking on a socket that is
  // simply writable.
  loop_->set_events(socket_, blocked ? POLLIN | POLLOUT : POLLIN);
  for (auto& fields : sent) log_.write("reply", std::move(fields));
}

}  // namespace brenvik::camsim
