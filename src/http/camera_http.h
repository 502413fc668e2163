#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/file_fingerprint.h"
#include "common/secret.h"
#include "net/waker.h"

namespace brenvik::http {

// Request result codes shared by the executor, the upload and the update job.
enum RequestResult : std::int32_t {
  kResultSuccess = 0,
  kResultInvalidFirmware = 1,
  kResultNetworkError = 2,
  kResultFileNotOpened = 3,
  kResultUnauthorized = 4,
  kResultAbortedByValidation = 5,
  // 6 is the update's "not attempted"
  kResultFileChanged = 7,  // the file differs from what it was when the run started
};

inline constexpr int kCameraHttpPort = 80;
inline constexpr std::size_t kReplyReadLimit = 1024;
inline constexpr std::size_t kTransferBufferSize = 65536;
// The body length counts the file in 32 bits: a larger file can't be sent.
inline constexpr std::uint64_t kLargestUploadFile = 0xffffffffull;

// The user name and password of one camera's requests: its own, or the site default.
struct BasicCredentials {
  std::string user;
  Secret password;  // never logged
  bool own = false;  // the camera's own entry, not the site default
};
// Each camera's credentials by its MAC (any usual form; "" for a camera known by address alone).
using CredentialsOf = std::function<BasicCredentials(std::string_view mac)>;
// A camera's own credentials over the site default: the front end's per-camera store.
using OwnCredentials = std::function<BasicCredentials(std::string_view mac, const BasicCredentials& site)>;

// What every camera request carries and how long it may take. The password is a secret: never
// log or print it.
struct HttpClientConfig {
  std::string user = "admin";
  Secret password;
  std::string user_agent = "Brenvik";
  // Tests point this at a loopback server; the wire (URL, Host) still says port 80.
  int connect_port = kCameraHttpPort;
  // Overall limit of one CGI command, so a camera that never answers cannot hold the window.
  long cgi_time_limit_ms = 30000;
  long upload_connect_timeout_ms = 600000;
  long upload_send_timeout_ms = 600000;  // without a byte more acknowledged while sending the body
  long upload_reply_wait_ms = 2000;      // after the camera acknowledged the whole body
};

// Answered with a status other than 2xx (and not a login refusal). Not 6: that is the update's
// "not attempted", which travels in the same result fields; nor 7, a file changed since Start.
inline constexpr std::int32_t kResultHttpStatus = 8;

// How one CGI request ended: what the callers' result code leaves out.
struct CgiOutcome {
  int result = kResultNetworkError;  // 0 success (a 2xx answer), 2, 4, or kResultHttpStatus
  int http_status = 0;               // the answer's status code, 0 when no status line came
  bool request_sent = false;         // the whole request went out: the camera may act on it
  bool answered = false;             // a status line came back
};

// One GET of "/" + cgi_path on the camera. With reply_size > 0 the reply buffer gets the first
// bytes of the body (at most reply_size and 1024), zero-filled, whenever the camera answered.
// Only a 2xx answer is a success; status 401 or a body saying "401 Unauthorized" is 4; any other
// status is kResultHttpStatus; no answer (refused, closed, reset, time-out, stop), no or a
// malformed address is 2.
CgiOutcome execute_cgi_outcome(const HttpClientConfig& config, std::string_view address, std::string_view cgi_path,
                               char* reply = nullptr, std::size_t reply_size = 0, const net::StopFlag* stop = nullptr);
// The same, its result code alone.
int execute_cgi(const HttpClientConfig& config, std::string_view address, std::string_view cgi_path,
                char* reply = nullptr, std::size_t reply_size = 0, const net::StopFlag* stop = nullptr);
// "HTTP 500": how reports name an answer's status.
std::string http_status_text(int http_status);
// Why a CGI request did not succeed, in words: "" on success, "HTTP 500", "Unauthorized, might be
// wrong user/password", "sent, no answer" (the camera may have acted) or "Encounter network error".
std::string cgi_outcome_reason(const CgiOutcome& outcome);

// Bytes that can't stand in a query as they are (space, "%", "#", "&", "+", controls, bytes from 0x80 and
// the others RFC 3986 leaves out) become %XX; the camera decodes them.
std::string percent_encode(std::string_view text);

struct UploadRequest {
  std::string address;
  std::filesystem::path path;
  bool text_file = false;
  int random_number = 0;  // goes into the Referer
  // Told the bytes of the body the camera's TCP acknowledged so far and its length, whenever more were.
  std::function<void(std::uint64_t sent, std::uint64_t total)> progress;
  // The file as the run found it at its start. With it, a file that is not that one any more (another
  // file at the path, another size, other bytes) is refused before the camera is asked when that shows
  // at once, else the body is cut before its last piece, so the camera never gets a whole form of
  // other bytes; either way the result is 7. One that could not be opened then is 3, unopened now.
  const FileFingerprint* expected = nullptr;
};

// The multipart POST of one file to /upload.cgi. Returns 0 when sent (also when no reply came in
// time after the camera acknowledged the whole body), 2 on a network error (also a time-out before
// that, or a stop request), 3 when the file could not be opened, 4 when the camera answered 401,
// 7 when the file is not the one expected.
int upload_file(const HttpClientConfig& config, const UploadRequest& request, const net::StopFlag* stop = nullptr);

// The pieces of the upload, exposed for tests and benchmarks.
std::string form_file_name(const std::filesystem::path& path);
std::string multipart_head(std::string_view file_name, bool text_file);
const std::string& multipart_tail();
extern const char kMultipartBoundary[];

// Reading camera replies (outside input).
// The reply text as the executor sees it: up to the first zero byte, at most 1024 bytes.
std::string_view reply_text(const char* bytes, std::size_t count);
// Whether a reply body refuses the login.
bool reply_is_unauthorized(std::string_view text);
// The result code of an answer with this status and body start: 0 for 2xx, 4 for 401 or a body
// saying "401 Unauthorized" (whatever the status), kResultHttpStatus for any other status.
int cgi_result_of_answer(int http_status, std::string_view text);
// The status code of an HTTP status line ("HTTP/1.1 401 Unauthorized\r\n"), if it is one.
std::optional<int> parse_status_line(std::string_view line);

}  // namespace brenvik::http
