#include <algorithm>
#include <array>
#include <cstring>

#include "common/diagnostics.h"
#include "http/camera_http.h"
#include "http/curl_handle.h"
#include "net/socket.h"

namespace brenvik::http {

namespace {
struct ReplyStart {
  std::array<char, kReplyReadLimit> bytes{};
  std::size_t count = 0;
  bool cut = false;  // we stopped reading on purpose: still an answer
};

// Keeps the first 1024 bytes of the body and ends the transfer there, so the rest is never read.
std::size_t keep_reply_start(char* data, std::size_t size, std::size_t count, void* user) {
  auto* reply = static_cast<ReplyStart*>(user);
  const std::size_t incoming = size * count;
  const std::size_t room = reply->bytes.size() - reply->count;
  const std::size_t taken = std::min(room, incoming);
  std::memcpy(reply->bytes.data() + reply->count, data, taken);
  reply->count += taken;
  if (reply->count == reply->bytes.size()) {
    reply->cut = true;
    return taken == incoming ? incoming + 1 : taken;  // any other count stops the transfer
  }
  return incoming;
}
int stop_requested(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* stop = static_cast<const net::StopFlag*>(user);
  return stop->is_set() ? 1 : 0;
}
}  // namespace

CgiOutcome execute_cgi_outcome(const HttpClientConfig& config, std::string_view address, std::string_view cgi_path,
                               char* reply, std::size_t reply_size, const net::StopFlag* stop) {
  Diagnostics::write("Execute CGI " + std::string(cgi_path) + " on IP:" + std::string(address) + "\n");
  CgiOutcome outcome;
  if (address.empty()) return outcome;
  // the address comes from a camera's own datagram: anything but dotted IPv4 could redirect the URL
  if (!net::is_ipv4_text(address)) {
    Diagnostics::write("Execute CGI encounter internet error");
    return outcome;
  }

  const std::string host(address);
  detail::HeaderList connect_to;
  detail::EasyHandle handle = detail::new_camera_handle(config, host, connect_to);
  if (!handle) {
    Diagnostics::write("Execute CGI encounter internet error");
    return outcome;
  }
  CURL* easy = handle.get();
  // appended, not "/" + string: GCC 12 warns falsely (-Wrestrict) on that form at -O2
  std::string target(1, '/');
  target += cgi_path;
  detail::HeaderList headers = detail::make_list({"Accept:"});
  ReplyStart start;
  curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, target.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  curl_easy_setopt(easy, CURLOPT_USERNAME, config.user.c_str());
  curl_easy_setopt(easy, CURLOPT_PASSWORD, config.password.c_str());
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, config.cgi_time_limit_ms);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep_reply_start);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &start);

  if (stop != nullptr) {
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, stop_requested);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, stop);
  }
  const CURLcode code = curl_easy_perform(easy);
  long request_bytes = 0;
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_bytes);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // a GET has no body: its head written is the whole request, which the camera may act on
  outcome.request_sent = request_bytes > 0;
  outcome.answered = status > 0;
  outcome.http_status = static_cast<int>(status);
  const bool whole = code == CURLE_OK || (code == CURLE_WRITE_ERROR && start.cut);
  if (!outcome.answered || (!whole && status >= 200 && status <= 299)) {
    // no answer, or a success cut short: the body that was to say what happened never came
    Diagnostics::write("Execute CGI encounter internet error");
    return outcome;
  }
  const std::string_view text = reply_text(start.bytes.data(), start.count);
  outcome.result = cgi_result_of_answer(outcome.http_status, text);
  if (outcome.result == kResultHttpStatus)
    Diagnostics::write("Execute CGI answered " + http_status_text(outcome.http_status) + "\n");
  if (reply != nullptr && reply_size > 0) {
    std::memset(reply, 0, reply_size);
    std::memcpy(reply, start.bytes.data(), std::min(start.count, reply_size));
  }
  return outcome;
}

int execute_cgi(const HttpClientConfig& config, std::string_view address, std::string_view cgi_path, char* reply,
                std::size_t reply_size, const net::StopFlag* stop) {
  return execute_cgi_outcome(config, address, cgi_path, reply, reply_size, stop).result;
}

}  // namespace brenvik::http
