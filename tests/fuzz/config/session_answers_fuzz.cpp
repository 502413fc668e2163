// The camera's answers on port 21 are outside input: whatever it sends, in whatever pieces, the
// conversation ends within its limits without reading past its buffers.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/diagnostics.h"
#include "config/session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    brenvik::Diagnostics::set_sink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
  // first byte: how the session is asked; the rest is everything the camera says, then it closes
  brenvik::config::SessionRequest request;
  request.import = (data[0] & 1) != 0;
  request.export_ = (data[0] & 2) != 0;
  request.login_id = "admin";
  request.login_password = (data[0] & 4) != 0 ? std::string(93, 'p') : "vireo";
  if (size > 1) (void)::send(ends[1], data + 1, size - 1, MSG_NOSIGNAL);
  if ((data[0] & 8) == 0) ::shutdown(ends[1], SHUT_WR);
  const brenvik::config::SessionLimits limits{5, 5, 0};
  const auto outcome = brenvik::config::converse(ends[0], request, limits, nullptr);
  if (outcome == brenvik::config::SessionOutcome::Succeeded && (size < 9 || data[1] != 'L')) std::abort();
  ::close(ends[0]);
  ::close(ends[1]);
  return 0;
}
