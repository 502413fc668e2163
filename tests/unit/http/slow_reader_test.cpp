// An upload to a camera that reads slowly through a small receive buffer: the bytes told as sent
// are bytes the camera's TCP took, and the upload ends only after the camera had the whole body.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "http/camera_http.h"
#include "support/lab.h"
#include "support/quiet.h"
#include "support/wait.h"

namespace brenvik::http {
namespace {

// Takes one connection and reads it in small pieces with a pause after each, never answering.
class SlowReader {
 public:
  explicit SlowReader(int receive_buffer) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // set before listen(), so the accepted socket starts with it and the window stays small
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SlowReader() {
    done_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  std::uint64_t read_bytes() const { return read_.load(); }
  // The accepted socket's receive buffer as the kernel counts it; 0 until a connection came.
  int receive_buffer() const { return receive_buffer_.load(); }

 private:
  void serve() {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    int size = 0;
    socklen_t length = sizeof size;
    ::getsockopt(client, SOL_SOCKET, SO_RCVBUF, &size, &length);
    receive_buffer_ = size;
    char buffer[1024];
    while (!done_) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got == 0) break;
      if (got > 0) read_ += static_cast<std::uint64_t>(got);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(client);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::atomic<std::uint64_t> read_{0};
  std::atomic<int> receive_buffer_{0};
};

HttpClientConfig config_for(const SlowReader& camera) {
  HttpClientConfig config;
  config.password = "vireo";
  config.connect_port = camera.port();
  config.upload_reply_wait_ms = 200;
  config.upload_send_timeout_ms = 20000;
  return config;
}

TEST(SlowCamera, ProgressAndTheEndFollowWhatTheCameraTook) {
  test::DiagnosticsCapture quiet;
  test::TempDir dir;
  const auto file = dir.path() / "image.bin";
  const std::size_t file_size = 768 * 1024;
  std::ofstream(file, std::ios::binary) << std::string(file_size, 'x');
  SlowReader camera(16384);
  const HttpClientConfig config = config_for(camera);
  // what the camera may hold unread: its receive buffer, and one piece its reader took but has not counted
  const auto allowance = [&] { return static_cast<std::uint64_t>(camera.receive_buffer()) + 1024; };
  struct Told {
    std::uint64_t sent;
    std::uint64_t total;
    std::uint64_t camera_had;
  };
  std::vector<Told> told;
  UploadRequest request{"127.0.0.1", file, false, 7};
  request.progress = [&](std::uint64_t sent, std::uint64_t total) { told.push_back({sent, total, camera.read_bytes()}); };

  EXPECT_EQ(upload_file(config, request), kResultSuccess);
  const std::uint64_t camera_had = camera.read_bytes();
  ASSERT_FALSE(told.empty());
  const std::uint64_t body = told.back().total;
  EXPECT_GT(body, file_size);
  EXPECT_EQ(told.back().sent, body);
  // the reply wait began only once the camera's TCP had every byte (the head counts too)
  EXPECT_GE(camera_had + allowance(), body) << "camera read " << camera_had << " of " << body;
  std::uint64_t last = 0;
  for (const Told& t : told) {
    EXPECT_GE(t.sent, last);
    last = t.sent;
    EXPECT_LE(t.sent, t.camera_had + allowance()) << "told " << t.sent << " while the camera had read " << t.camera_had;
  }
}

TEST(SlowCamera, FileWrittenDuringTheUploadNeverReachesTheCameraWhole) {
  // bytes still to be read change in place while the camera reads: the body stops short of its last piece
  test::DiagnosticsCapture quiet;
  test::TempDir dir;
  const auto file = dir.path() / "image.bin";
  const std::size_t file_size = 768 * 1024;
  std::ofstream(file, std::ios::binary) << std::string(file_size, 'x');
  const FileFingerprint start = fingerprint_file(file.string());
  SlowReader camera(16384);
  const HttpClientConfig config = config_for(camera);
  UploadRequest request{"127.0.0.1", file, false, 7};
  request.expected = &start;
  std::uint64_t total = 0;
  request.progress = [&](std::uint64_t sent, std::uint64_t whole) {
    if (total != 0 || sent == 0) return;
    total = whole;
    // the last byte, not read yet: the bytes that went before were those of Start
    std::ofstream changed(file, std::ios::binary | std::ios::in);
    changed.seekp(static_cast<std::streamoff>(file_size - 1));
    changed << "y";
  };
  EXPECT_EQ(upload_file(config, request), kResultFileChanged);
  ASSERT_GT(total, file_size);
  EXPECT_TRUE(test::wait_until([&] { return camera.read_bytes() > 0; }, std::chrono::seconds(5)));
  // what the camera got ends before the file did: a form without its end, which no camera keeps
  EXPECT_LT(camera.read_bytes(), total - multipart_tail().size());
}

}  // namespace
}  // namespace brenvik::http
