#pragma once
#include <curl/curl.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "http/camera_http.h"

namespace brenvik::http::detail {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
// Header lines may carry credentials: their bytes are wiped before curl frees them.
struct ListDeleter {
  void operator()(curl_slist* list) const;
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// A handle with what both camera requests share: no proxy (a proxy variable must not change the
// wire), HTTP only, no signals, and the test port mapping.
EasyHandle new_camera_handle(const HttpClientConfig& config, const std::string& address, HeaderList& connect_to);

HeaderList make_list(std::initializer_list<std::string_view> lines);

}  // namespace brenvik::http::detail
