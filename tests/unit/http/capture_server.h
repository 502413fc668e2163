#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brenvik::test {

struct CaptureBehaviour {
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  int reply_delay_ms = 0;
  bool never_reply = false;    // keep the connection open without a word
  bool close_at_once = false;  // close without reading or answering
  bool reply_after_head = false;  // answer once the head is in, then take the body slowly
  bool close_after_request = false;  // take the whole request, then close without a word
  bool reset_after_request = false;  // take the whole request, then reset the connection
};

// A raw HTTP server on 127.0.0.1 that keeps every request byte for byte and answers as told.
class CaptureServer {
 public:
  using Behaviour = CaptureBehaviour;

  explicit CaptureServer(Behaviour behaviour = {});
  ~CaptureServer();
  CaptureServer(const CaptureServer&) = delete;
  CaptureServer& operator=(const CaptureServer&) = delete;

  int port() const { return port_; }
  std::vector<std::string> requests() const;
  int connections() const { return connections_.load(); }
  // Waits until n requests were captured whole.
  bool wait_for_requests(std::size_t n, int timeout_ms) const;

 private:
  void serve();
  void handle(int client);

  Behaviour behaviour_;
  int listener_ = -1;
  int port_ = 0;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace brenvik::test
