#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "http/camera_http.h"
#include "net/waker.h"

namespace brenvik::update {

enum class RestartKind { None, Reset, Reboot };

// What became of one restart request.
struct RestartOutcome {
  std::int32_t result = 0;    // the request's result code; 0 only for a 2xx answer
  int http_status = 0;        // the camera's status code, when it answered
  bool request_sent = false;  // the request went out whole (the camera may act on it)
  bool answered = false;      // an HTTP answer came back
};

// Bytes of the file part sent so far, of the whole body.
using UploadProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

// What the update job asks of one camera. Every call returns a request result code and carries
// that camera's credentials; the implementation must allow calls for different cameras from
// several threads at once.
class CameraClient {
 public:
  using Credentials = http::BasicCredentials;
  virtual ~CameraClient() = default;
  virtual int validate(const std::string& address, const Credentials& credentials, const std::string& image_name) = 0;
  // expected: the file as the run found it at Start (http::UploadRequest::expected), or nullptr
  virtual int upload(const std::string& address, const Credentials& credentials, const std::filesystem::path& path,
                     bool text_file, const UploadProgress& progress, const FileFingerprint* expected) = 0;
  // The reset or reboot request's outcome (result 0 also when kind is None: nothing to send).
  virtual RestartOutcome restart(const std::string& address, const Credentials& credentials, RestartKind kind) = 0;
  // Whether a TCP connection to the camera's HTTP port at this address is accepted: a forged
  // datagram source can't complete a handshake.
  virtual bool answers_http(const std::string& address) = 0;
};

// The cameras' own HTTP interface, over libcurl.
class CurlCameraClient final : public CameraClient {
 public:
  CurlCameraClient(http::HttpClientConfig config, std::function<int()> next_random, const net::StopFlag* stop)
      : config_(std::move(config)), next_random_(std::move(next_random)), stop_(stop) {}
  int validate(const std::string& address, const Credentials& credentials, const std::string& image_name) override;
  int upload(const std::string& address, const Credentials& credentials, const std::filesystem::path& path,
             bool text_file, const UploadProgress& progress, const FileFingerprint* expected) override;
  RestartOutcome restart(const std::string& address, const Credentials& credentials, RestartKind kind) override;
  bool answers_http(const std::string& address) override;

 private:
  http::HttpClientConfig config_for(const Credentials& credentials) const;

  http::HttpClientConfig config_;
  std::function<int()> next_random_;
  const net::StopFlag* stop_;
};

}  // namespace brenvik::update
