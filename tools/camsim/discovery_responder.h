#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "camsim/camera_set.h"
#include "camsim/event_log.h"
#include "camsim/event_loop.h"
#include "camsim/service.h"

namespace brenvik::camsim {

// Answers searches and takes settings datagrams for all cameras through one socket: bound to the
// wildcard address (a socket bound to a unicast address never sees the group's datagrams), joined
// to the group on the camera interface, and sending each reply from its camera's own address with
// IP_PKTINFO.
//
// A search to the group (or the broadcast address) is answered by every camera, a search to one
// address by the cameras standing on it; each answers once, to the group port 5555 or, in unicast
// mode, to the searcher's address port 5555. A settings datagram for a known MAC is applied and
// answered by its camera with one reply showing the new values (the searcher sends the settings
// in place of its searches, so this reply is what confirms them). Other datagrams are logged only.
class DiscoveryResponder final : public Service {
 public:
  DiscoveryResponder(CameraSet& cameras, EventLog& log, int interface_index);
  ~DiscoveryResponder() override;

  const char* name() const override { return "discovery"; }
  std::string start(EventLoop& loop) override;

 private:
  struct Reply {
    std::size_t camera = 0;
    const char* cause = "";
    std::vector<std::uint8_t> bytes;
    in_addr source{};
    sockaddr_in destination{};
  };

  void receive_all();
  void handle(DatagramKind kind, std::span<const std::uint8_t> datagram, const sockaddr_in& source,
              in_addr destination);
  void handle_settings(std::span<const std::uint8_t> datagram, const sockaddr_in& source);
  void queue_reply(std::size_t camera, const char* cause, const sockaddr_in& searcher);
  // Sends what the socket takes; waits for POLLOUT when it takes no more.
  void flush();

  CameraSet& cameras_;
  EventLog& log_;
  int interface_index_ = 0;
  int socket_ = -1;
  EventLoop* loop_ = nullptr;
  std::deque<Reply> queue_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace brenvik::camsim
