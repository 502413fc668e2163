#pragma once
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "camsim/camera_set.h"
#include "camsim/event_log.h"
#include "camsim/event_loop.h"
#include "camsim/service.h"
#include "camsim/store.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace brenvik::camsim {

struct WebOptions {
  bool store_raw = false;  // also keep each upload's whole body
  std::chrono::milliseconds restart_time{10'000};  // silent in discovery after a reset or reboot
};

// The cameras' web servers: one libmicrohttpd daemon per camera address on port 80, run from the
// main loop (external epoll mode), so handlers touch the cameras without locks. Basic credentials
// of the camera on that address; the CGI commands the program sends; /upload.cgi parsed as it
// streams in. Delays use suspend and resume, never a sleep, so one slow camera stalls no other.
class WebServer final : public Service {
 public:
  WebServer(CameraSet& cameras, EventLog& log, const Store& store, WebOptions options);
  ~WebServer() override;

  const char* name() const override { return "web"; }
  std::string start(EventLoop& loop) override;
  void camera_moved(std::size_t index, in_addr old_address) override;
  void stop() override;

  struct Daemon;
  struct Request;

 private:
  friend struct WebHandlers;
  std::string open(in_addr address);
  void close(std::uint32_t address);
  // Listeners follow the cameras: one per address that has a camera with port 80 open.
  void follow_cameras();
  void run(Daemon& daemon);
  void schedule(Daemon& daemon, std::chrono::milliseconds delay);
  void restart(std::size_t camera, const char* cause);
  void factory_default(std::size_t camera);

  CameraSet& cameras_;
  EventLog& log_;
  const Store& store_;
  WebOptions options_;
  EventLoop* loop_ = nullptr;
  std::map<std::uint32_t, std::unique_ptr<Daemon>> daemons_;
  std::map<std::size_t, EventLoop::TimerId> restarts_;
  std::map<std::string, int> raw_counts_;  // per MAC
};

}  // namespace brenvik::camsim
