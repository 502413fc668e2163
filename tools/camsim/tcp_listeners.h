#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "camsim/camera_set.h"
#include "camsim/event_log.h"
#include "camsim/event_loop.h"

namespace brenvik::camsim {

// Listening TCP sockets on one port of every camera address where a camera has that port open, so
// that one camera can have it closed. They follow the cameras when one moves.
class TcpListeners {
 public:
  using Accepted = std::function<void(int fd, std::size_t camera, const sockaddr_in& peer)>;
  TcpListeners(CameraSet& cameras, EventLog& log, int port, const char* service, Accepted accepted);
  ~TcpListeners();

  std::string open_all(EventLoop& loop);
  void follow_cameras();
  void close_all();

 private:
  std::string open(in_addr address);
  void accept_all(int listener, in_addr address);

  CameraSet& cameras_;
  EventLog& log_;
  int port_;
  const char* service_;
  Accepted accepted_;
  EventLoop* loop_ = nullptr;
  std::map<std::uint32_t, int> sockets_;
};

}  // namespace brenvik::camsim
