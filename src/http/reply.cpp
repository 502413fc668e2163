/*
 * Turns raw camera replies into bounded text and result codes, parses HTTP status lines, and
 * percent-encodes query text.
 */
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "http/camera_http.h"

namespace brenvik::http {

std::string_view reply_text(const char* bytes, std::size_t count) {
  if (bytes == nullptr) return {};
  // The count is capped at kReplyReadLimit and then cut at the first NUL, so a zero-padded buffer
  // yields only its text. A null pointer gives an empty view.
  count = std::min(count, kReplyReadLimit);
  const void* zero = std::memchr(bytes, '\0', count);
  if (zero != nullptr) count = static_cast<std::size_t>(static_cast<const char*>(zero) - bytes);
  return std::string_view(bytes, count);
}

bool reply_is_unauthorized(std::string_view text) { return text.find("401 Unauthorized") != std::string_view::npos; }

int cgi_result_of_answer(int http_status, std::string_view text) {
  // The 401 test comes before the 2xx range, so a 200 reply whose body contains "401 Unauthorized"
  // still counts as unauthorized.
  if (http_status == 401 || reply_is_unauthorized(text)) return kResultUnauthorized;
  if (http_status >= 200 && http_status <= 299) return kResultSuccess;
  return kResultHttpStatus;
}

std::string http_status_text(int http_status) { return "HTTP " + std::to_string(http_status); }

std::optional<int> parse_status_line(std::string_view line) {
  constexpr std::string_view kPrefix = "HTTP/";
  if (line.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  // The three characters after the first space are taken: "HTTP/1.1 200 OK" gives 200, while
  // "HTTP/1.1 20" is rejected because the substring is shorter than three.
  const std::string_view code = line.substr(space + 1, 3);
  if (code.size() != 3 || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // a fourth digit means it isn't a status code at all
  if (line.size() > space + 4 && std::isdigit(static_cast<unsigned char>(line[space + 4]))) return std::nullopt;
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // what RFC 3986 lets stand in a query, less "&" and "+", which the camera's query reading splits on or
    // turns into a space
    const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (alphanumeric || std::string_view("-._~!$'()*,;=:@/?").find(c) != std::string_view::npos) {
      encoded += c;
    } else {
      encoded += '%';
      // The high nibble is written first, then the low one: a space (0x20) becomes "%20" and "&"
      // (0x26) becomes "%26".
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    }
  }
  return encoded;
}

}  // namespace brenvik::http
