/*
 * Probes the fixed port table on one address from a thread of its own. The thread works from
 * copies of the address, probe and timing, and shares one record with the owner: a mutex, the
 * result slots, a stop flag and an end event. Each result is stored and the change callback run
 * under that mutex, which detach also takes to clear the callback.
 */
#include "port_scan.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "common/event.h"

namespace brenvik::ui {

const char* status_text(ConnectOutcome outcome) {
  switch (outcome) {
    case ConnectOutcome::Connected: return "Connect OK";
    case ConnectOutcome::TimedOut: return "** Unable to scan **";
    case ConnectOutcome::Refused: return "Closed!!!";
    case ConnectOutcome::OtherError: break;
  }
  return "** Unknown Error **";
}

ConnectOutcome outcome_of(int error_number) {
  switch (error_number) {
    case 0: return ConnectOutcome::Connected;
    case ETIMEDOUT: return ConnectOutcome::TimedOut;
    case ECONNREFUSED: return ConnectOutcome::Refused;
    default: return ConnectOutcome::OtherError;
  }
}

namespace {

// Returns 0 on a connection, else an errno value: EINVAL when inet_pton cannot parse the address,
// ETIMEDOUT when poll sees no writability within time_limit_ms, otherwise the error from connect
// or SO_ERROR.
int connect_error(const std::string& address, int port, int time_limit_ms) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) return EINVAL;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno != 0 ? errno : EBADF;
  int error = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      pollfd waiting{fd, POLLOUT, 0};
      int ready;
      // A signal that interrupts poll makes it retry with the whole time limit again.
      do ready = poll(&waiting, 1, time_limit_ms);
      while (ready < 0 && errno == EINTR);
      if (ready == 0) {
        error = ETIMEDOUT;
      } else if (ready < 0) {
        error = errno;
      } else {
        // Writable means the connect has finished; SO_ERROR then tells whether it succeeded (0) or
        // failed, for example with ECONNREFUSED.
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      }
    }
  }
  close(fd);
  return error;
}

}  // namespace

PortProbe tcp_connect_probe(int time_limit_ms) {
  return [time_limit_ms](const std::string& address, int port) {
    return std::string(status_text(outcome_of(connect_error(address, port, time_limit_ms))));
  };
}

struct PortScan::Shared {
  mutable std::mutex lock;  // held while the change callback runs, so detach waits for it
  std::function<void()> changed;
  Results results;
  std::atomic<bool> stop{false};
  ManualResetEvent ended;
};

PortScan::PortScan(std::string address, PortProbe probe, PortScanTiming timing, std::function<void()> changed)
    : address_(std::move(address)), probe_(std::move(probe)), timing_(timing), shared_(std::make_shared<Shared>()) {
  shared_->changed = std::move(changed);
}

PortScan::~PortScan() {
  request_stop();
  detach();
  // The thread is joined only once it has signalled its end; otherwise it is detached and keeps
  // Shared alive through its own shared_ptr copy.
  if (!thread_.joinable()) return;
  if (shared_->ended.is_set())
    thread_.join();
  else
    thread_.detach();  // it holds only its own copies and the shared record, and ends with its attempt
}

void PortScan::start() {
  // A second start is ignored while the thread object is joinable, even after the thread has
  // finished.
  if (thread_.joinable()) return;
  // the thread gets copies, never this object
  thread_ = std::thread([shared = shared_, address = address_, probe = probe_, timing = timing_] {
    for (std::size_t i = 0; i < kPortTable.size(); ++i) {
      std::string status = probe ? probe(address, kPortTable[i].port) : status_text(ConnectOutcome::OtherError);
      {
        std::lock_guard lock(shared->lock);
        shared->results[i] = std::move(status);
        // The callback runs with the lock held, so it must not call results() or detach on this
        // scan, since both take the same non-recursive mutex.
        if (shared->changed) shared->changed();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(timing.pause_ms));
      // The stop flag is checked only after an attempt and its pause, so the first attempt always
      // runs and a stop can wait one attempt plus pause_ms: 21000 + 500 ms with the defaults.
      if (shared->stop.load()) break;
    }
    shared->ended.set();
  });
}

void PortScan::request_stop() { shared_->stop.store(true); }

bool PortScan::wait_for_end(int timeout_ms) { return shared_->ended.wait_for(std::chrono::milliseconds(timeout_ms)); }

void PortScan::detach() {
  std::lock_guard lock(shared_->lock);
  shared_->changed = nullptr;
}

PortScan::Results PortScan::results() const {
  std::lock_guard lock(shared_->lock);
  return shared_->results;
}

bool PortScan::ended() const { return shared_->ended.is_set(); }

}  // namespace brenvik::ui
