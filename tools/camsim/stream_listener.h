#pragma once
#include "camsim/camera_set.h"
#include "camsim/event_log.h"
#include "camsim/service.h"
#include "camsim/tcp_listeners.h"

namespace brenvik::camsim {

// Port 554 of every camera address: a port scan only needs it to accept, so each connection is
// logged and closed at once.
class StreamListener final : public Service {
 public:
  StreamListener(CameraSet& cameras, EventLog& log);
  const char* name() const override { return "stream"; }
  std::string start(EventLoop& loop) override { return listeners_.open_all(loop); }
  void camera_moved(std::size_t, in_addr) override { listeners_.follow_cameras(); }
  void stop() override { listeners_.close_all(); }

 private:
  TcpListeners listeners_;
};

}  // namespace brenvik::camsim
