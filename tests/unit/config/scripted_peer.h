#pragma once
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/socket.h"
#include "net/waker.h"

namespace brenvik::test {

// What the peer does after each message it reads.
struct PeerStep {
  // Follow: more bytes of the answer before it, sent without waiting for a message, once the client
  // has closed its end or after a second at the most, so they can't arrive with the first piece
  enum class Kind { Send, Close, Reset, Silent, Follow } kind = Kind::Send;
  std::string bytes;
  std::function<void(const std::string& received)> before;  // e.g. play the camera's TFTP part
  static PeerStep send(std::string text, std::function<void(const std::string&)> before = {}) {
    return {Kind::Send, std::move(text), std::move(before)};
  }
  static PeerStep close() { return {Kind::Close, {}, {}}; }
  static PeerStep reset() { return {Kind::Reset, {}, {}}; }
  static PeerStep silent() { return {Kind::Silent, {}, {}}; }
  static PeerStep follow(std::string text) { return {Kind::Follow, std::move(text), {}}; }
};

// A configuration service on a loopback address that follows a script, one connection at a time, and
// keeps every message it read.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<PeerStep> script, const std::string& address = "127.0.0.1")
      : script_(std::move(script)) {
    listener_ = net::Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto endpoint = net::make_endpoint(*net::parse_ipv4(address), 0);
    ::bind(listener_.fd(), reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint);
    ::listen(listener_.fd(), 4);
    socklen_t length = sizeof endpoint;
    ::getsockname(listener_.fd(), reinterpret_cast<sockaddr*>(&endpoint), &length);
    port_ = ntohs(endpoint.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedPeer() {
    stop_.set();
    thread_.join();
  }
  int port() const { return port_; }
  int connections() const { return connections_.load(); }
  std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // The Follow pieces that went out, whole.
  std::vector<std::string> followed() {
    std::lock_guard lock(mutex_);
    return followed_;
  }

 private:
  void serve() {
    while (net::wait_readable(listener_.fd(), 60000, &stop_) == net::WaitResult::Ready) {
      net::Socket client(::accept(listener_.fd(), nullptr, nullptr));
      ++connections_;
      for (const auto& step : script_) {
        if (step.kind == PeerStep::Kind::Follow) {
          // the client's close shows as readable with nothing to read
          if (net::wait_readable(client.fd(), 1000, &stop_) == net::WaitResult::Stopped) return;
          if (::send(client.fd(), step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(step.bytes.size())) {
            std::lock_guard lock(mutex_);
            followed_.push_back(step.bytes);
          }
          continue;
        }
        if (net::wait_readable(client.fd(), 5000, &stop_) != net::WaitResult::Ready) return;
        char buffer[4096];
        const auto got = ::recv(client.fd(), buffer, sizeof buffer, 0);
        if (got <= 0) break;
        const std::string message(buffer, static_cast<std::size_t>(got));
        {
          std::lock_guard lock(mutex_);
          received_.push_back(message);
        }
        if (step.before) step.before(message);
        if (step.kind == PeerStep::Kind::Send) {
          ::send(client.fd(), step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL);
        } else if (step.kind == PeerStep::Kind::Reset) {
          linger hard{1, 0};
          ::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
          break;
        } else if (step.kind == PeerStep::Kind::Close) {
          break;
        } else {
          net::sleep_unless_stopped(60000, stop_);  // hold the connection without a word
          return;
        }
      }
      // a last read, so that a message sent after the script ended is seen too
      if (net::wait_readable(client.fd(), 200, &stop_) == net::WaitResult::Ready) {
        char buffer[4096];
        const auto got = ::recv(client.fd(), buffer, sizeof buffer, 0);
        if (got > 0) {
          std::lock_guard lock(mutex_);
          received_.emplace_back(buffer, static_cast<std::size_t>(got));
        }
      }
    }
  }

  std::vector<PeerStep> script_;
  net::Socket listener_;
  int port_ = 0;
  net::StopFlag stop_;
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::vector<std::string> followed_;
  std::thread thread_;
};

}  // namespace brenvik::test
