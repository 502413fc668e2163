#pragma once
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct MHD_Daemon;

namespace brenvik::test {

// Cameras' web servers for the lab (libmicrohttpd, one daemon per address on port 80): Basic
// credentials, the CGI paths of the update and /upload.cgi, with per-camera faults.
class FakeCameras {
 public:
  struct Camera {
    std::string address;
    std::set<std::string> refused_images;  // validation answers without "l_SetOK"
    bool drop_uploads = false;              // close the connection in the middle of each body
    bool refuse_connections = false;        // no web server at all
    int answer_delay_ms = 0;
  };
  struct Upload {
    std::string address;
    std::string file_name;
    std::string content;  // the file part, trailing fields taken off
  };

  FakeCameras(std::string user, std::string password, std::filesystem::path folder);
  ~FakeCameras();
  FakeCameras(const FakeCameras&) = delete;
  FakeCameras& operator=(const FakeCameras&) = delete;

  // Starts the camera's server; call from a thread in the cameras' namespace.
  bool add(const Camera& camera);

  // "ADDRESS GET /path?query" per CGI request, in order of arrival.
  std::vector<std::string> requests() const;
  std::vector<Upload> uploads() const;

  struct Context;

 private:
  std::string user_;
  std::string password_;
  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<Upload> uploads_;
  std::vector<Context*> contexts_;
  std::vector<MHD_Daemon*> daemons_;
  friend struct Handler;
};

}  // namespace brenvik::test
