/*
 * Builds libcurl easy handles for camera requests, and curl header lists whose bytes are wiped
 * before they are freed. new_camera_handle runs curl's global initialisation once per process,
 * then sets the URL, the protocol and the transport options. When the configured port is not
 * kCameraHttpPort, it also fills the caller's connect_to list. That list must outlive the
 * transfer, since curl keeps the pointer. make_list grows a list one line at a time and returns an
 * empty list if any append fails.
 */
#include "http/curl_handle.h"

#include <string.h>

#include <cstring>
#include <mutex>

#include "common/secret.h"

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
    // Empty host and port fields match any target and keep the original host, so only the port
    // changes: port 8080 gives ":::8080".
    connect_to = make_list({":::" + std::to_string(config.connect_port)});
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to.get());
  }
  return handle;
}

void ListDeleter::operator()(curl_slist* list) const {
  for (curl_slist* entry = list; entry != nullptr; entry = entry->next)
    if (entry->data != nullptr) ::explicit_bzero(entry->data, std::strlen(entry->data));
  curl_slist_free_all(list);
}

HeaderList make_list(std::initializer_list<std::string_view> lines) {
  HeaderList list;
  for (const auto line : lines) {
    const Secret terminated(line);  // curl wants a terminated copy; it may hold a credential
    curl_slist* grown = curl_slist_append(list.get(), terminated.c_str());
    if (grown == nullptr) return HeaderList();
    // When the list is not empty, curl appends in place and returns the same head. The list is
    // released before reset so that reset does not free the nodes that grown still points to.
    static_cast<void>(list.release());
    list.reset(grown);
  }
  return list;
}

}  // namespace brenvik::http::detail
