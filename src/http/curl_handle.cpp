#include "http/curl_handle.h"

#include <mutex>

namespace brenvik::http::detail {

EasyHandle new_camera_handle(const HttpClientConfig& config, const std::string& address, HeaderList& connect_to) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  EasyHandle handle(curl_easy_init());
  if (!handle) return handle;
  CURL* easy = handle.get();
  const std::string url = "http://" + address + "/";
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, config.user_agent.c_str());
  if (config.connect_port != kCameraHttpPort) {
    connect_to = make_list({":::" + std::to_string(config.connect_port)});
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to.get());
  }
  return handle;
}

HeaderList make_list(const std::vector<std::string>& lines) {
  curl_slist* list = nullptr;
  for (const auto& line : lines) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) {
      curl_slist_free_all(list);
      return HeaderList();
    }
    list = grown;
  }
  return HeaderList(list);
}

}  // namespace brenvik::http::detail
