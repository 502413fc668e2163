#include "capture_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace brenvik::test {

namespace {
// Lowers a copy to find the header whatever its case, but reads the number from the original text.
// The 17 is the length of "\r\ncontent-length:", so stoull starts right after the colon and skips
// any spaces. With no such header, the body is taken as empty.
std::size_t content_length(const std::string& head) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return std::stoull(head.substr(at + 17));
}

// Waits for the client or the stop pipe; false when stopped.
bool wait_readable(int fd, int wake, int timeout_ms) {
  // poll ignores an entry whose descriptor is negative, so callers pass -1 to turn this into a
  // sleep that the stop pipe can cut short.
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  ::poll(fds, 2, timeout_ms);
  // Gives true on a timeout and on client data alike; only the stop pipe gives false. The pipe is
  // never read, so once written it stays readable and ends every later wait at once.
  return (fds[1].revents & POLLIN) == 0;
}
}  // namespace

CaptureServer::CaptureServer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) == 0) {
    wake_read_ = pipe_fds[0];
    wake_write_ = pipe_fds[1];
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener_, 16);
  // The address was bound with port 0, so the kernel picked a free port, which getsockname reads
  // back here.
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, after listener_, port_ and the pipe are set, because serve() uses them.
  thread_ = std::thread([this] { serve(); });
}

CaptureServer::~CaptureServer() {
  // The byte makes the stop pipe readable, which ends the endless wait in serve() and any wait
  // inside handle(); only then can the join return.
  if (wake_write_ >= 0) (void)!::write(wake_write_, "x", 1);
  if (thread_.joinable()) thread_.join();
  // Closed only after the join, so the serving thread never polls a closed descriptor.
  for (int fd : {listener_, wake_read_, wake_write_})
    if (fd >= 0) ::close(fd);
}

void CaptureServer::serve() {
  for (;;) {
    if (!wait_readable(listener_, wake_read_, -1)) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Counted before any behaviour applies, so tests can see that a client connected even when
    // nothing was stored.
    ++connections_;
    handle(client);
    ::close(client);
  }
}

void CaptureServer::handle(int client) {
  // Returns before reading, so serve() closes the connection and no request is stored.
  if (behaviour_.close_at_once) return;
  std::string data;
  std::size_t head_end = std::string::npos;
  std::size_t wanted = 0;
  char buffer[65536];
  for (;;) {
    // The whole request is in when the head, the 4-byte blank line and the announced body have all
    // arrived: a head ending at index 100 with Content-Length 5000 needs 100 + 4 + 5000 = 5104
    // bytes.
    if (head_end != std::string::npos && data.size() >= head_end + 4 + wanted) break;
    // Answers as soon as the head is in and pauses 300 ms, ending early only on a stop. It then
    // drains until recv reports a close or failure, or a stop comes. Only the head and any body
    // bytes that came with it are stored.
    if (head_end != std::string::npos && behaviour_.reply_after_head) {
      (void)!::send(client, behaviour_.reply.data(), behaviour_.reply.size(), MSG_NOSIGNAL);
      // let the client see the answer while its body is still on the way; then drain, never reset
      if (!wait_readable(-1, wake_read_, 300)) return;
      while (wait_readable(client, wake_read_, 5000) && ::recv(client, buffer, sizeof buffer, 0) > 0) {
      }
      std::lock_guard lock(mutex_);
      requests_.push_back(data);
      changed_.notify_all();
      return;
    }
    // A stop ends the handler without storing what has arrived.
    if (!wait_readable(client, wake_read_, 5000)) return;
    const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    // A closed or failed connection ends the reading, and the bytes that arrived so far are still
    // stored below.
    if (got <= 0) break;
    data.append(buffer, static_cast<std::size_t>(got));
    if (head_end == std::string::npos) {
      head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) wanted = content_length(data.substr(0, head_end + 2));
    }
  }
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(data);
    changed_.notify_all();
  }
  // The zero linger time takes effect at the close in serve(), after this return.
  if (behaviour_.reset_after_request) {
    const linger abort_on_close{1, 0};  // close sends a reset
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    return;
  }
  if (behaviour_.close_after_request) return;
  if (behaviour_.never_reply) {
    // Holds the connection open until the server is stopped, so only the client's own time limit
    // ends the request.
    wait_readable(-1, wake_read_, -1);
    return;
  }
  // The delay is a sleep that a stop can cut short; a stop during it ends the handler without an
  // answer.
  if (behaviour_.reply_delay_ms > 0 && !wait_readable(-1, wake_read_, behaviour_.reply_delay_ms)) return;
  (void)!::send(client, behaviour_.reply.data(), behaviour_.reply.size(), MSG_NOSIGNAL);
  ::shutdown(client, SHUT_WR);
  // let the client read before the close can turn into a reset
  wait_readable(client, wake_read_, 1000);
}

// Returns a copy taken under the lock, so callers can read it while the thread keeps appending.
std::vector<std::string> CaptureServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool CaptureServer::wait_for_requests(std::size_t n, int timeout_ms) const {
  std::unique_lock lock(mutex_);
  // The predicate form rechecks the count after each wakeup and gives false if fewer than n
  // requests are stored when the time runs out.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return requests_.size() >= n; });
}

}  // namespace brenvik::test
