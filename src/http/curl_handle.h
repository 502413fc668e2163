#pragma once
#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

#include "http/camera_http.h"

namespace brenvik::http::detail {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// A handle with what both camera requests share: no proxy (a proxy variable must not change the
// wire), HTTP only, no signals, and the test port mapping.
EasyHandle new_camera_handle(const HttpClientConfig& config, const std::string& address, HeaderList& connect_to);

HeaderList make_list(const std::vector<std::string>& lines);

}  // namespace brenvik::http::detail
