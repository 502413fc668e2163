// Camera replies are outside input: the executor's view of a reply body, the status line reader
// and the rule that makes a result of both.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "http/camera_http.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  const std::string_view text = brenvik::http::reply_text(bytes, size);
  if (text.size() > size || text.size() > brenvik::http::kReplyReadLimit) __builtin_trap();
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) __builtin_trap();
  (void)brenvik::http::reply_is_unauthorized(text);
  if (const auto status = brenvik::http::parse_status_line(std::string_view(bytes, size))) {
    if (*status < 0 || *status > 999) __builtin_trap();
    // the status line and the body as the executor judges them: only 2xx without the refusal succeeds
    const int result = brenvik::http::cgi_result_of_answer(*status, text);
    const bool success_status = *status >= 200 && *status <= 299;
    if (result == brenvik::http::kResultSuccess && (!success_status || brenvik::http::reply_is_unauthorized(text)))
      __builtin_trap();
    if (result != brenvik::http::kResultSuccess && result != brenvik::http::kResultUnauthorized &&
        result != brenvik::http::kResultHttpStatus)
      __builtin_trap();
  }
  const std::string encoded = brenvik::http::percent_encode(std::string_view(bytes, size));
  for (const char c : encoded)
    if (c == ' ' || c == '&' || c == '\r' || c == '\n' || c == '#' || static_cast<unsigned char>(c) >= 0x80)
      __builtin_trap();
  return 0;
}
