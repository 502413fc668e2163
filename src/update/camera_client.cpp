/*
 * Talks to cameras over their HTTP CGI interface through libcurl. Each request builds its own
 * configuration carrying that camera's credentials and puts a number from next_random_ in the
 * request address. Each request passes the shared stop flag to the http helpers, so a stop can cut
 * the request short. validate, upload and restart return the helpers' result codes, while
 * answers_http only opens a TCP connection.
 */
#include "update/camera_client.h"

#include "http/curl_handle.h"
#include "net/socket.h"

namespace brenvik::update {

// Copies the shared configuration and fills in the credentials, so concurrent calls for different
// cameras never write to config_.
http::HttpClientConfig CurlCameraClient::config_for(const Credentials& credentials) const {
  http::HttpClientConfig config = config_;
  config.user = credentials.user;
  config.password = credentials.password;
  return config;
}

int CurlCameraClient::validate(const std::string& address, const Credentials& credentials,
                               const std::string& image_name) {
  // An empty image name sends nothing and reports the file as not opened.
  if (image_name.empty()) return http::kResultFileNotOpened;
  const std::string path = "cgi-bin/checkfirmwareidset.cgi?n=" + std::to_string(next_random_()) +
                           "&checkfile=" + http::percent_encode(image_name);
  char reply[http::kReplyReadLimit];
  const int code = http::execute_cgi(config_for(credentials), address, path, reply, sizeof reply, stop_);
  if (code != http::kResultSuccess) return code;
  const std::string_view text = http::reply_text(reply, sizeof reply);
  // A completed exchange is still a rejected image unless the reply text contains "l_SetOK"; any
  // other failure code passes through unchanged.
  return text.find("l_SetOK") != std::string_view::npos ? http::kResultSuccess : http::kResultInvalidFirmware;
}

int CurlCameraClient::upload(const std::string& address, const Credentials& credentials,
                             const std::filesystem::path& path, bool text_file, const UploadProgress& progress,
                             const FileFingerprint* expected) {
  http::UploadRequest request{address, path, text_file, next_random_()};
  request.progress = progress;
  request.expected = expected;
  return http::upload_file(config_for(credentials), request, stop_);
}

RestartOutcome CurlCameraClient::restart(const std::string& address, const Credentials& credentials,
                                         RestartKind kind) {
  std::string path;
  // RestartKind::None returns the default outcome, result 0 with nothing sent, as the interface
  // promises.
  if (kind == RestartKind::Reset)
    path = "cgi-bin/reset.cgi?set=" + std::to_string(next_random_()) + "&RESETNAME=HWRESET";
  else if (kind == RestartKind::Reboot)
    path = "cgi-bin/rebootset.cgi?n=" + std::to_string(next_random_());
  else
    return {};
  // No reply body is wanted, so no buffer is passed; the outcome keeps whether the request went
  // out whole and whether it was answered, which JournalFile::restart_ended uses to record
  // "no_answer" apart from "failed".
  const http::CgiOutcome cgi = http::execute_cgi_outcome(config_for(credentials), address, path, nullptr, 0, stop_);
  return {cgi.result, cgi.http_status, cgi.request_sent, cgi.answered};
}

bool CurlCameraClient::answers_http(const std::string& address) {
  // Only dotted IPv4 text is tried; anything else is false without a connection attempt.
  if (!net::is_ipv4_text(address)) return false;
  http::detail::HeaderList connect_to;
  const http::detail::EasyHandle handle = http::detail::new_camera_handle(config_, address, connect_to);
  if (!handle) return false;
  // the handshake alone: nothing is sent
  curl_easy_setopt(handle.get(), CURLOPT_CONNECT_ONLY, 1L);
  // The 3 s connect limit bounds how long a silent address holds the caller; CURLE_OK here means
  // the TCP handshake completed.
  curl_easy_setopt(handle.get(), CURLOPT_CONNECTTIMEOUT_MS, 3000L);
  return curl_easy_perform(handle.get()) == CURLE_OK;
}

}  // namespace brenvik::update
