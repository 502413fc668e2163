#include <fcntl.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/base64.h"
#include "common/diagnostics.h"
#include "http/camera_http.h"
#include "http/curl_handle.h"
#include "net/socket.h"

namespace brenvik::http {

const char kMultipartBoundary[] = "---------------------------7dc1e82d1c0a68";

namespace {
constexpr int kPollSliceMs = 100;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Feeds curl the file part head, the file in pieces, then the trailing fields.
struct BodySource {
  std::string head;
  const std::string* tail = nullptr;
  File file;
  std::uint64_t file_left = 0;
  std::size_t head_sent = 0;
  std::size_t tail_sent = 0;
  bool file_closed = false;
  bool short_file = false;
  // with an expected file: what was read so far, held against it before the last piece goes
  const FileFingerprint* expected = nullptr;
  std::unique_ptr<Sha256> hash;
  bool changed = false;
};

// The whole file has been read: is it the expected one? Asked before its last piece is handed on.
bool still_expected(BodySource& body) {
  if (body.expected == nullptr) return true;
  struct stat status {};
  if (::fstat(::fileno(body.file.get()), &status) != 0) return false;
  return static_cast<std::uint64_t>(status.st_size) == body.expected->identity.size &&
         body.hash->finish() == body.expected->sha256;
}

std::size_t copy_piece(const std::string& text, std::size_t& sent, char* buffer, std::size_t room) {
  const std::size_t count = std::min(room, text.size() - sent);
  std::memcpy(buffer, text.data() + sent, count);
  sent += count;
  return count;
}

std::size_t read_body(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<BodySource*>(user);
  const std::size_t room = std::min(size * count, kTransferBufferSize);
  if (body->head_sent < body->head.size()) return copy_piece(body->head, body->head_sent, buffer, room);
  if (!body->file_closed) {
    if (body->file_left > 0) {
      const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(room, body->file_left));
      const std::size_t got = std::fread(buffer, 1, wanted, body->file.get());
      if (got > 0) {
        body->file_left -= got;
        if (body->hash) body->hash->add(buffer, got);
        // cut short, the body is no form the camera takes
        if (body->file_left == 0 && !still_expected(*body)) {
          body->changed = true;
          return CURL_READFUNC_ABORT;
        }
        return got;
      }
      // the file shrank after its size was taken: the announced length can't be kept
      body->short_file = true;
      body->changed = body->expected != nullptr;
      return CURL_READFUNC_ABORT;
    }
    body->file.reset();
    body->file_closed = true;
  }
  return copy_piece(*body->tail, body->tail_sent, buffer, room);
}

struct ReplyHead {
  int status = 0;
  bool complete = false;
};

// Notes the final status and ends the transfer once the reply headers are in: the body isn't read.
std::size_t read_reply_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* reply = static_cast<ReplyHead*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (const auto status = parse_status_line(line)) {
    reply->status = *status;
    return length;
  }
  if ((line == "\r\n" || line == "\n") && reply->status >= 200) {
    reply->complete = true;
    return 0;
  }
  return length;
}

// The file opened for reading and its record; empty when it can't be opened.
File open_file(const std::string& path, struct stat& status) {
  const int fd = brenvik::open_regular_file(path, status);
  if (fd < 0) return File();
  File file(::fdopen(fd, "rb"));
  if (!file) ::close(fd);
  return file;
}

// Whether the file at hand can still be the expected one, without reading it where that can be
// spared: another file or size is not; one written or touched since is read through first.
bool may_be_expected(std::FILE* file, const struct stat& status, const FileFingerprint& expected) {
  const FileIdentity now = identity_of(status);
  if (!same_file(expected.identity, now)) return false;
  if (untouched(expected.identity, now)) return true;
  Sha256Digest digest{};
  std::uint64_t size = 0;
  return hash_file(::fileno(file), digest, size) && size == expected.identity.size && digest == expected.sha256;
}

Secret basic_authorization(const HttpClientConfig& config) {
  Secret pair(config.user);
  pair.append(":");
  pair.append(config.password.view());
  Secret line("Authorization: Basic ");
  const std::size_t room = 4 * ((pair.size() + 2) / 3) + 1;
  Secret encoded;
  char* output = encoded.writable(room);
  if (!base64_encode(reinterpret_cast<const std::uint8_t*>(pair.view().data()), pair.size(), output, room))
    return line;
  encoded.cut(room - 1);
  line.append(encoded.view());
  return line;
}

// The upload's own socket, known from its creation to its close, so that the bytes the camera's TCP
// has not acknowledged yet can be asked of the kernel.
struct UploadSocket {
  curl_socket_t fd = CURL_SOCKET_BAD;

  // Bytes written to the socket that the peer has not acknowledged; 0 when unknown.
  std::uint64_t unacknowledged() const {
    int queued = 0;
    if (fd == CURL_SOCKET_BAD || ::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return static_cast<std::uint64_t>(queued);
  }
};

int prepare_socket(void* user, curl_socket_t socket, curlsocktype) {
  static_cast<UploadSocket*>(user)->fd = socket;
  // Linux gives up a connect after about two minutes; the camera may take up to ten
  const int retries = 10;
  ::setsockopt(socket, IPPROTO_TCP, TCP_SYNCNT, &retries, sizeof retries);
  return CURL_SOCKOPT_OK;
}

int close_socket(void* user, curl_socket_t socket) {
  auto* upload_socket = static_cast<UploadSocket*>(user);
  if (upload_socket->fd == socket) upload_socket->fd = CURL_SOCKET_BAD;
  return ::close(socket) == 0 ? 0 : 1;
}

enum class Outcome { Done, ReplyWaitOver, SendStalled, Stopped };
}  // namespace

std::string form_file_name(const std::filesystem::path& path) {
  const std::string text = path.string();
  const auto slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

std::string multipart_head(std::string_view file_name, bool text_file) {
  std::string head;
  head.append("--").append(kMultipartBoundary).append("\r\n");
  head.append("Content-Disposition: form-data; name==\"uploadfile\"; filename=\"").append(file_name).append("\"\r\n");
  head.append(text_file ? "Content-Type: text/plain" : "Content-Type: application/octet-stream").append("\r\n\r\n");
  return head;
}

const std::string& multipart_tail() {
  static const std::string tail = [] {
    const std::string delimiter = std::string("--") + kMultipartBoundary;
    std::string text;
    text.append("\r\n").append(delimiter).append("\r\n");
    text.append("Content-Disposition: form-data; name=\"submit_button\"\r\n\r\n");
    text.append("Update\r\n");
    text.append(delimiter).append("\r\n");
    text.append("Content-Disposition: form-data; name=\"change_action\"\r\n\r\n\r\n\r\n");
    text.append(delimiter).append("\r\n");
    text.append("Content-Disposition: form-data; name=\"action\"\r\n\r\n\r\n\r\n");
    text.append(delimiter).append("--\r\n");
    return text;
  }();
  return tail;
}

int upload_file(const HttpClientConfig& config, const UploadRequest& request, const net::StopFlag* stop) {
  const std::string path_text = request.path.string();
  BodySource body;
  struct stat status {};
  const FileFingerprint* expected = request.expected;
  if (expected == nullptr || expected->readable) body.file = open_file(path_text, status);
  const std::uint64_t file_size = static_cast<std::uint64_t>(status.st_size);
  if (!body.file || file_size > kLargestUploadFile) {
    Diagnostics::write("Unable to open the file.");
    return kResultFileNotOpened;
  }
  const auto refuse_changed = [&] {
    Diagnostics::write("Upload " + path_text + " to " + request.address + " refused: the file changed since Start");
    return kResultFileChanged;
  };
  if (expected != nullptr) {
    if (!may_be_expected(body.file.get(), status, *expected)) return refuse_changed();
    body.expected = expected;
    body.hash = std::make_unique<Sha256>();
  }
  body.file_left = file_size;
  body.head = multipart_head(form_file_name(request.path), request.text_file);
  body.tail = &multipart_tail();
  const curl_off_t body_length = static_cast<curl_off_t>(body.head.size() + file_size + body.tail->size());

  const auto finished = [&](int result) {
    Diagnostics::write("Upload " + path_text + " to " + request.address + " finished");
    return result;
  };
  const auto failed = [&](unsigned code) {
    Diagnostics::write("Catch internet exception error=" + std::to_string(code) + " while uploading " + path_text +
                       " to " + request.address);
    return finished(kResultNetworkError);
  };
  // the address comes from a camera's own datagram: anything but dotted IPv4 could redirect the URL
  if (!net::is_ipv4_text(request.address)) return failed(CURLE_URL_MALFORMAT);

  detail::HeaderList connect_to;
  detail::EasyHandle handle = detail::new_camera_handle(config, request.address, connect_to);
  if (!handle) return failed(CURLE_FAILED_INIT);
  CURL* easy = handle.get();
  const std::string referer =
      "Referer: http://" + request.address + "/upload.cgi?aaa=" + std::to_string(request.random_number);
  const Secret authorization = basic_authorization(config);
  // curl's own Host goes (empty line first), so every header stands where the camera's page puts it
  detail::HeaderList headers = detail::make_list({
      "Host:",
      referer,
      std::string("Content-Type: multipart/form-data; boundary=") + kMultipartBoundary,
      "Accept-Encoding: gzip, deflate",
      "Host: " + request.address,
      authorization.view(),
      "User-Agent: " + config.user_agent,
      "Connection: Keep-Alive",
      "Cache-Control: no-cache",
      "Accept:",
      "Expect:",
  });
  ReplyHead reply;
  curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, "/upload.cgi");
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, body_length);
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, read_body);
  curl_easy_setopt(easy, CURLOPT_READDATA, &body);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, read_reply_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &reply);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, config.upload_connect_timeout_ms);
  UploadSocket upload_socket;
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, prepare_socket);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &upload_socket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, close_socket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &upload_socket);

  struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
  };
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return failed(CURLE_FAILED_INIT);

  using Clock = std::chrono::steady_clock;
  const auto since = [](Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  curl_waitfd stop_wait{};
  const bool watch_stop = stop != nullptr && stop->wake_fd() >= 0;
  if (watch_stop) {
    stop_wait.fd = stop->wake_fd();
    stop_wait.events = CURL_WAIT_POLLIN;
  }
  Outcome outcome = Outcome::Done;
  CURLcode code = CURLE_FAILED_INIT;  // until curl reports the transfer done
  // Progress counts the body bytes the camera's TCP acknowledged: what curl handed to the kernel
  // minus what still waits in the socket's send queue (the request head goes first, so it is
  // acknowledged before any of the body).
  std::uint64_t last_acknowledged = 0;
  bool moving = false;  // once the body has begun, the stall time-out runs from its last step
  Clock::time_point last_progress = Clock::now();
  std::optional<Clock::time_point> body_acknowledged_at;
  bool told_whole = false;
  const auto tell_whole = [&] {
    if (told_whole || !request.progress) return;
    told_whole = true;
    request.progress(static_cast<std::uint64_t>(body_length), static_cast<std::uint64_t>(body_length));
  };
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
        if (message->msg == CURLMSG_DONE) code = message->data.result;
      break;
    }
    if (stop != nullptr && stop->is_set()) {
      outcome = Outcome::Stopped;
      break;
    }
    curl_off_t handed = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &handed);
    const auto handed_bytes = static_cast<std::uint64_t>(std::max<curl_off_t>(handed, 0));
    const std::uint64_t waiting = upload_socket.unacknowledged();
    const std::uint64_t acknowledged = handed_bytes > waiting ? handed_bytes - waiting : 0;
    // the reply wait begins once the camera has every byte, not when the kernel took the last one
    if (!body_acknowledged_at && handed >= body_length && waiting == 0) {
      body_acknowledged_at = Clock::now();
      tell_whole();
    }
    if (body_acknowledged_at) {
      if (since(*body_acknowledged_at) >= config.upload_reply_wait_ms) {
        outcome = Outcome::ReplyWaitOver;
        break;
      }
    } else if (handed > 0) {
      if (!moving || acknowledged != last_acknowledged) {
        moving = true;
        last_progress = Clock::now();
        if (acknowledged != last_acknowledged && request.progress)
          request.progress(acknowledged, static_cast<std::uint64_t>(body_length));
        last_acknowledged = acknowledged;
      } else if (since(last_progress) >= config.upload_send_timeout_ms) {
        outcome = Outcome::SendStalled;
        break;
      }
    }
    if (curl_multi_poll(multi.get(), watch_stop ? &stop_wait : nullptr, watch_stop ? 1 : 0, kPollSliceMs, nullptr) !=
        CURLM_OK)
      break;
  }
  curl_multi_remove_handle(multi.get(), easy);
  const bool answered = code == CURLE_OK || (code == CURLE_WRITE_ERROR && reply.complete);
  curl_off_t sent = 0;
  curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent);
  // a camera that answered after the whole body had it all, also when the loop never saw it so
  if (sent >= body_length && outcome == Outcome::Done && answered) tell_whole();

  switch (outcome) {
    case Outcome::Stopped:
      return failed(CURLE_ABORTED_BY_CALLBACK);
    case Outcome::SendStalled:
      return failed(CURLE_OPERATION_TIMEDOUT);
    case Outcome::ReplyWaitOver:
      // a camera busy writing its flash answers late: the file went out whole
      return finished(reply.status == 401 ? kResultUnauthorized : kResultSuccess);
    case Outcome::Done:
      break;
  }
  // the camera got no whole form: what it has is no file of the run's
  if (body.changed) return refuse_changed();
  if (reply.status == 401) return finished(kResultUnauthorized);
  // an answer that came before the whole body went out (an early 500 or 413) says the camera hasn't the file
  if (answered && !body.short_file && sent >= body_length) return finished(kResultSuccess);
  if (answered && code == CURLE_WRITE_ERROR) code = CURLE_SEND_ERROR;
  return failed(static_cast<unsigned>(code));
}

}  // namespace brenvik::http
