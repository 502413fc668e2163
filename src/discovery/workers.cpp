/*
 * Runs the two discovery loops. The sender multicasts one datagram per cycle: the pending settings
 * change while its flag is up, and the search datagram otherwise. It then waits search_steps
 * pauses of search_step_ms, checking the stop flag before each pause. The receiver waits for a
 * readable socket, reads one reply at a time and hands it to apply_reply under device_table_lock.
 */
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <mutex>

#include "common/diagnostics.h"
#include "discovery/datagrams.h"
#include "discovery/discovery.h"

namespace brenvik::discovery {

void run_search_sender(Context ctx) {
  if (!ctx.search.send_socket) return;
  const sockaddr_in destination = net::make_endpoint(*net::parse_ipv4(kGroupAddress), kSearchPort);
  for (;;) {
    if (ctx.search.settings_change_pending.load() != 0) {
      std::array<std::uint8_t, kSettingsChangeSize> change{};
      {
        // the next change is written under this lock once the flag is down, maybe while this send runs
        std::lock_guard lock(ctx.directory.device_table_lock);
        // Only the copy is taken under the lock, so the send itself does not hold up the receiver.
        change = ctx.search.settings_change_buffer;
      }
      net::send_datagram(ctx.search.send_socket, change.data(), change.size(), destination);
    } else {
      net::send_datagram(ctx.search.send_socket, search_datagram().data(), search_datagram().size(), destination);
    }
    // With 5 steps of 200 ms, a search or change goes out about once a second.
    for (int step = 0; step < ctx.timing.search_steps; ++step) {
      if (ctx.search.sender_stop.is_set()) return;
      net::sleep_unless_stopped(ctx.timing.search_step_ms, ctx.search.sender_stop);
    }
  }
}

void run_receiver(Context ctx) {
  std::uint8_t buffer[kReplyBytes];
  while (!ctx.search.receiver_stop.is_set()) {
    int error = 0;
    const auto waited =
        net::wait_readable(ctx.search.receive_socket.fd(), ctx.timing.receive_wait_ms, &ctx.search.receiver_stop, &error);
    if (waited == net::WaitResult::Stopped) break;
    if (waited != net::WaitResult::Ready) {
      Diagnostics::write(waited == net::WaitResult::Error && error == EINTR ? "EINTR=errno.\n"
                                                                            : "No Live Server Found , time out!\n");
      net::sleep_unless_stopped(ctx.timing.receiver_pause_ms, ctx.search.receiver_stop);
      continue;
    }
    // Zeroing leaves the bytes past a short datagram at 0, which matters because apply_reply gets
    // the whole buffer, not the received length.
    std::fill(std::begin(buffer), std::end(buffer), std::uint8_t{0});
    // a longer datagram is cut to its first 512 bytes by the kernel
    sockaddr_in sender{};
    socklen_t sender_size = sizeof sender;
    const auto received = ::recvfrom(ctx.search.receive_socket.fd(), buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr*>(&sender), &sender_size);
    // A failed read is dropped, and the loop checks the stop flag again.
    if (received < 0) continue;
    // also with all 256 records in use: listed cameras still answer, confirm and move
    std::lock_guard lock(ctx.directory.device_table_lock);
    apply_reply(ctx, std::span<const std::uint8_t>(buffer, sizeof buffer), sender.sin_addr);
  }
}

}  // namespace brenvik::discovery
