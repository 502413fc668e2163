#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "app/adapters.h"
#include "app/worker.h"
#include "net/socket.h"
#include "net/waker.h"

namespace brenvik::discovery {

inline constexpr std::size_t kSettingsChangeSize = 144;
inline constexpr std::size_t kConfirmingReplySize = 512;  // what the receiver reads of a reply

// The search's sockets and workers, and the settings change the sender carries to the segment.
struct SearchState {
  net::Socket receive_socket;
  net::Socket send_socket;
  net::StopFlag receiver_stop;
  net::StopFlag sender_stop;
  std::atomic<std::uint8_t> another_searcher{0};
  std::atomic<std::uint8_t> search_declined{0};
  std::atomic<std::uint8_t> settings_change_pending{0};
  // written only while settings_change_pending is 0, read by the sender and the receiver
  std::array<std::uint8_t, kSettingsChangeSize> settings_change_buffer{};
  // counts the receiver's confirmations: a flag that dropped for another reason confirmed nothing
  std::atomic<std::uint32_t> settings_change_confirmations{0};
  // A change raised with a handshake is confirmed only after a TCP connection to the camera's
  // HTTP port at its new address (a forged UDP source can't complete one): the receiver keeps the
  // latest reply that would confirm it and counts them. All three under device_table_lock.
  bool settings_change_handshake = false;
  std::array<std::uint8_t, kConfirmingReplySize> settings_change_reply{};
  std::uint32_t settings_change_replies = 0;
  std::string selected_adapter = app::kDefaultAdapter;  // window's thread only
  app::Worker receiver_thread;
  app::Worker sender_thread;
};

}  // namespace brenvik::discovery
