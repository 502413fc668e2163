/*
 * Serves the configuration port of each camera. TcpListeners hands each connection to accepted,
 * which opens a Session under a rising id; callbacks carry that id rather than a pointer, so a
 * session ended meanwhile is simply not found. readable feeds the first bytes to login and later
 * ones to pending. next_command takes one command at a time and may wait out the camera's delay.
 * start_transfer then runs TFTP, and transferred answers and takes the next queued command. end
 * closes the socket, drops the watch and timer, and erases the session.
 */
#include "camsim/config_service.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "camsim/config_archive.h"

namespace brenvik::camsim {

namespace {
std::string endpoint(const sockaddr_in& address) {
  return address_text(address.sin_addr) + ":" + std::to_string(ntohs(address.sin_port));
}
}  // namespace

ConfigService::ConfigService(CameraSet& cameras, EventLog& log, const Store& store, TftpSettings tftp)
    : cameras_(cameras),
      log_(log),
      store_(store),
      tftp_(tftp),
      listeners_(cameras, log, kConfigPort, "configuration",
                 [this](int fd, std::size_t camera, const sockaddr_in& peer) { accepted(fd, camera, peer); }) {}

ConfigService::~ConfigService() { stop(); }

// loop_ is set before the listeners open, because accepted uses it as soon as a connection
// arrives.
std::string ConfigService::start(EventLoop& loop) {
  loop_ = &loop;
  return listeners_.open_all(loop);
}

void ConfigService::camera_moved(std::size_t, in_addr) { listeners_.follow_cameras(); }

void ConfigService::stop() {
  while (!sessions_.empty()) end(sessions_.begin()->first, "stop");
  listeners_.close_all();
}

void ConfigService::accepted(int fd, std::size_t camera, const sockaddr_in& peer) {
  const std::uint64_t id = next_id_++;
  Session& session = sessions_[id];
  session.fd = fd;
  session.camera = camera;
  session.peer = peer;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  session.local = local.sin_addr;
  log_.write("config_connection", {{"camera", camera}, {"mac", cameras_[camera].mac.text()}, {"from", endpoint(peer)}});
  loop_->watch(fd, POLLIN, [this, id](short) { readable(id); });
}

void ConfigService::readable(std::uint64_t id) {
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  Session& session = it->second;
  char buffer[512];
  // Reads at most 512 bytes at a time. EAGAIN and EINTR leave the session waiting for the next
  // readiness.
  const ssize_t got = ::recv(session.fd, buffer, sizeof buffer, 0);
  if (got == 0) return end(id, "peer_closed");
  if (got < 0) {
    if (errno == EAGAIN || errno == EINTR) return;
    return end(id, "receive_failed");
  }
  const std::string bytes(buffer, static_cast<std::size_t>(got));
  if (!session.logged_in) return login(id, session, bytes);
  session.pending += bytes;
  // While a transfer or a delay is running, bytes only queue up; transferred calls next_command
  // once the transfer is over.
  if (!session.transfer && !session.delaying) next_command(id);
}

void ConfigService::login(std::uint64_t id, Session& session, const std::string& bytes) {
  const Camera& camera = cameras_[session.camera];
  // the login comes in one send, without terminator
  const auto decoded = base64_decoded(bytes);
  const bool matches = decoded && *decoded == camera.login_id + ":" + camera.login_password;
  nlohmann::ordered_json fields = {{"camera", session.camera},
                                   {"from", endpoint(session.peer)},
                                   {"length", bytes.size()},
                                   {"base64", decoded.has_value()},
                                   {"accepted", matches}};
  if (camera.config_fault != ConfigFault::None) fields["fault"] = config_fault_name(camera.config_fault);
  log_.write("config_login", std::move(fields));
  // Faults apply after logging, whether or not the login matched. CloseAtLogin ends the session.
  // LoginAlone and RefuseLogin answer without logging in, so the next bytes are again read as a
  // login.
  switch (camera.config_fault) {
    case ConfigFault::CloseAtLogin:
      return end(id, "fault");
    case ConfigFault::LoginAlone:
      return answer(session, "LOGIN");
    case ConfigFault::RefuseLogin:
      return answer(session, "LOGIN FAIL");
    default:
      break;
  }
  // A wrong login leaves the session open and not logged in, so the peer may try again.
  if (!matches) return answer(session, "LOGIN FAIL");
  session.logged_in = true;
  answer(session, "LOGIN OK");
}

void ConfigService::next_command(std::uint64_t id) {
  Session& session = sessions_.at(id);
  if (session.pending.empty()) return;
  // commands end with a zero byte; a peer that leaves it off still gets its word taken
  const auto zero = session.pending.find('\0');
  // Without a zero, fewer than 8 bytes wait for more; from 8 bytes on, all of pending is taken as
  // one command. With "OUTCONF\0INCONF\0" pending, "OUTCONF" is taken and "INCONF\0" stays for the
  // next call.
  if (zero == std::string::npos && session.pending.size() < 8) return;
  const std::string command = session.pending.substr(0, zero == std::string::npos ? session.pending.size() : zero);
  session.pending.erase(0, zero == std::string::npos ? session.pending.size() : zero + 1);
  const Camera& camera = cameras_[session.camera];
  log_.write("config_command", {{"camera", session.camera}, {"from", endpoint(session.peer)}, {"command", command}});
  const bool import = command == "INCONF";
  // An unknown command gets "ERROR", and the next queued command is tried at once, recursing once
  // per queued command.
  if (!import && command != "OUTCONF") {
    answer(session, "ERROR");
    return next_command(id);
  }
  if (camera.config_fault == ConfigFault::CloseAtCommand) return end(id, "fault");
  if (camera.config_fault == ConfigFault::NoOk) {
    answer(session, "FAIL");
    return next_command(id);
  }
  // delaying keeps readable from starting another command. The timer looks the session up by id
  // because end may have erased it during the wait.
  if (camera.config_delay_ms > 0) {
    session.delaying = true;
    session.delay_timer = loop_->after(std::chrono::milliseconds(camera.config_delay_ms), [this, id, import] {
      const auto it = sessions_.find(id);
      if (it == sessions_.end()) return;
      it->second.delaying = false;
      it->second.delay_timer = 0;
      start_transfer(id, import);
    });
    return;
  }
  start_transfer(id, import);
}

void ConfigService::start_transfer(std::uint64_t id, bool import) {
  Session& session = sessions_.at(id);
  const Camera& camera = cameras_[session.camera];
  auto done = [this, id, import](TftpResult result) { transferred(id, import, std::move(result)); };
  if (import) {
    session.transfer =
        TftpTransfer::get(*loop_, session.local, session.peer.sin_addr, "tmp_import_gz", tftp_, std::move(done));
  } else {
    // An imported configuration is sent back unchanged, so INCONF followed by OUTCONF returns the
    // same bytes. Without one, the archive is built from the current settings.
    std::string archive = camera.imported_configuration ? *camera.imported_configuration : configuration_archive(camera);
    session.transfer = TftpTransfer::put(*loop_, session.local, session.peer.sin_addr, "tmp_export_gz",
                                         std::move(archive), tftp_, std::move(done));
  }
}

void ConfigService::transferred(std::uint64_t id, bool import, TftpResult result) {
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  Session& session = it->second;
  // Dropping the finished transfer lets readable pass new bytes on to next_command again.
  session.transfer.reset();
  nlohmann::ordered_json fields = {{"camera", session.camera},
                                   {"server", address_text(session.peer.sin_addr) + ":" + std::to_string(tftp_.port)},
                                   {"file", import ? "tmp_import_gz" : "tmp_export_gz"},
                                   {"ok", result.ok},
                                   {"bytes", result.bytes},
                                   {"blksize", result.blksize},
                                   {"retransmissions", result.retransmissions}};
  if (!result.ok) fields["error"] = result.error;
  if (import && result.ok) {
    Camera& camera = cameras_.state(session.camera);
    // The gzip field only records whether the data unpacks; the bytes are stored and kept either
    // way.
    fields["gzip"] = gunzip(result.data).has_value();
    const auto stored = store_.configuration_file(camera);
    // An empty path from the store means nothing is written to disk; the data is still kept on the
    // camera.
    if (!stored.empty()) {
      std::string error;
      store_.folder(camera, &error);
      std::ofstream(stored, std::ios::binary | std::ios::trunc) << result.data;
      fields["stored"] = stored.string();
    }
    camera.imported_configuration = std::move(result.data);
  }
  log_.write(import ? "config_import" : "config_export", std::move(fields));
  answer(session, result.ok ? "OK" : "FAIL");
  next_command(id);
}

void ConfigService::answer(Session& session, const std::string& text) {
  ::send(session.fd, text.data(), text.size(), MSG_NOSIGNAL);
  log_.write("config_answer", {{"camera", session.camera}, {"from", endpoint(session.peer)}, {"text", text}});
}

void ConfigService::end(std::uint64_t id, const char* reason) {
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  Session& session = it->second;
  log_.write("config_closed", {{"camera", session.camera}, {"from", endpoint(session.peer)}, {"reason", reason}});
  session.transfer.reset();
  if (session.delay_timer != 0) loop_->cancel(session.delay_timer);
  // The watch goes before close so the loop never polls a closed descriptor. The map entry goes
  // last because session refers into it. An id that is no longer present is ignored.
  loop_->unwatch(session.fd);
  ::close(session.fd);
  sessions_.erase(it);
}

}  // namespace brenvik::camsim
