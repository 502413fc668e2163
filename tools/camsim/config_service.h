#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "camsim/camera_set.h"
#include "camsim/event_log.h"
#include "camsim/event_loop.h"
#include "camsim/service.h"
#include "camsim/store.h"
#include "camsim/tcp_listeners.h"
#include "camsim/tftp_client.h"

namespace brenvik::camsim {

// The configuration service on TCP 21 of every camera address: the Base64 login of the camera's
// login ID and password ("LOGIN OK"), then per command a TFTP transfer with the TFTP server at the
// session's peer address: "INCONF" fetches "tmp_import_gz" and keeps it as the camera's
// configuration, "OUTCONF" writes the camera's archive as "tmp_export_gz". "OK" comes once the
// transfer is over, "FAIL" when it failed.
class ConfigService final : public Service {
 public:
  ConfigService(CameraSet& cameras, EventLog& log, const Store& store, TftpSettings tftp);
  ~ConfigService() override;

  const char* name() const override { return "configuration"; }
  std::string start(EventLoop& loop) override;
  void camera_moved(std::size_t index, in_addr old_address) override;
  void stop() override;

 private:
  struct Session {
    int fd = -1;
    std::size_t camera = 0;
    sockaddr_in peer{};
    in_addr local{};
    bool logged_in = false;
    std::string pending;  // command bytes not yet taken
    std::unique_ptr<TftpTransfer> transfer;
    bool delaying = false;  // a command waits out the camera's config_delay_ms
    EventLoop::TimerId delay_timer = 0;
  };
  void accepted(int fd, std::size_t camera, const sockaddr_in& peer);
  void readable(std::uint64_t id);
  void login(std::uint64_t id, Session& session, const std::string& bytes);
  void next_command(std::uint64_t id);
  void start_transfer(std::uint64_t id, bool import);
  void transferred(std::uint64_t id, bool import, TftpResult result);
  void answer(Session& session, const std::string& text);
  void end(std::uint64_t id, const char* reason);

  CameraSet& cameras_;
  EventLog& log_;
  const Store& store_;
  TftpSettings tftp_;
  TcpListeners listeners_;
  EventLoop* loop_ = nullptr;
  std::map<std::uint64_t, Session> sessions_;
  std::uint64_t next_id_ = 1;
};

}  // namespace brenvik::camsim
