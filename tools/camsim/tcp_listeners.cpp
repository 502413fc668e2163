/*
 * Keeps one listening socket for each distinct camera address that has the port open, in sockets_
 * keyed by network-order address. open_all records the loop and opens the sockets, and
 * follow_cameras brings sockets_ back in line with the cameras after a move. Each accepted
 * connection goes to the Accepted callback with the index of the camera serving it. follow_cameras
 * does nothing until open_all has set loop_.
 */
#include "camsim/tcp_listeners.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

namespace brenvik::camsim {

TcpListeners::TcpListeners(CameraSet& cameras, EventLog& log, int port, const char* service, Accepted accepted)
    : cameras_(cameras), log_(log), port_(port), service_(service), accepted_(std::move(accepted)) {}

TcpListeners::~TcpListeners() { close_all(); }

std::string TcpListeners::open_all(EventLoop& loop) {
  loop_ = &loop;
  for (const auto& camera : cameras_.cameras()) {
    // Cameras that share an address get a single socket.
    if (!camera.port_open(port_) || sockets_.count(camera.ip.s_addr)) continue;
    if (auto error = open(camera.ip); !error.empty()) return error;
  }
  return {};
}

std::string TcpListeners::open(in_addr address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(port_));
  local.sin_addr = address;
  // With a backlog of 64. On failure the socket is closed and open_all stops at this address; the
  // sockets already opened stay in sockets_.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, 64) != 0) {
    const std::string error = "can't listen on " + address_text(address) + ":" + std::to_string(port_) + ": " +
                              std::strerror(errno);
    ::close(fd);
    return error;
  }
  sockets_[address.s_addr] = fd;
  // The handler captures this, which is why close_all unwatches every socket before closing it.
  loop_->watch(fd, POLLIN, [this, fd, address](short) { accept_all(fd, address); });
  return {};
}

void TcpListeners::accept_all(int listener, in_addr address) {
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // The listener is non-blocking, so accepting goes on until accept4 reports EAGAIN or another
    // error.
    if (fd < 0) return;
    // The camera is looked up at accept time, since the address may be shared or its port may have
    // closed since. With no camera, the connection is closed at once.
    const auto camera = cameras_.serving(address, port_);
    if (!camera) {
      ::close(fd);
      continue;
    }
    accepted_(fd, *camera, peer);
  }
}

void TcpListeners::follow_cameras() {
  if (!loop_) return;
  std::set<std::uint32_t> wanted;
  for (const auto& camera : cameras_.cameras())
    if (camera.port_open(port_)) wanted.insert(camera.ip.s_addr);
  // Addresses to drop are collected first, because erasing from sockets_ while iterating over it
  // would break the loop.
  std::vector<std::uint32_t> gone;
  for (const auto& [address, fd] : sockets_)
    if (!wanted.count(address)) gone.push_back(address);
  for (const std::uint32_t address : gone) {
    loop_->unwatch(sockets_[address]);
    ::close(sockets_[address]);
    sockets_.erase(address);
  }
  for (const std::uint32_t address : wanted) {
    if (sockets_.count(address)) continue;
    in_addr where{};
    where.s_addr = address;
    // A failed reopen is logged, not returned. That address has no listener until a later
    // follow_cameras succeeds.
    if (auto error = open(where); !error.empty()) log_.write("listen_failed", {{"service", service_}, {"error", error}});
  }
}

void TcpListeners::close_all() {
  for (const auto& [address, fd] : sockets_) {
    if (loop_) loop_->unwatch(fd);
    ::close(fd);
  }
  sockets_.clear();
}

}  // namespace brenvik::camsim
