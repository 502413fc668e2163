#pragma once
#include <string>
#include <vector>

namespace brenvik::test {

// One libcurl request as the tests need it: the answer's status and body, or curl's error code.
struct HttpAnswer {
  int curl_code = 0;
  long status = 0;
  std::string body;
  double seconds = 0;
};

struct HttpRequest {
  std::string address;
  std::string target = "/";
  std::string user = "admin";
  std::string password = "vireo";
  std::string method = "GET";
  std::string body;
  std::vector<std::string> headers;
  long connect_timeout_ms = 5000;  // short for addresses that should have gone
};

HttpAnswer http(const HttpRequest& request);

// The program's upload form around one file (boundary, fields and "name==" as it sends them).
std::string upload_form(const std::string& file_name, const std::string& content, bool text);
inline constexpr const char* kUploadBoundary = "---------------------------7dc1e82d1c0a68";

}  // namespace brenvik::test
