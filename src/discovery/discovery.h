#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <netinet/in.h>

#include "discovery/context.h"

namespace brenvik::discovery {

// Enters one reply into the Device table and the list. Call with the device-table lock held.
// With all 256 records in use a listed camera's reply is applied as ever and an unlisted camera
// is counted in turned_away. With the datagram's source address, a camera reply is taken only
// when it claims that address: cameras answer from their own, so any other is forged.
void apply_reply(Context ctx, std::span<const std::uint8_t> datagram,
                 std::optional<in_addr> source = std::nullopt);

// A reply heard for a pending change raised with a handshake, which would confirm it.
struct ConfirmingReply {
  std::uint32_t number = 0;  // counts such replies since the change was raised
  std::string address;       // the new address it shows
  int http_port = 0;         // the HTTP port it shows (80 when it shows none)
  std::array<std::uint8_t, kConfirmingReplySize> bytes{};
};
// The latest such reply when it came after the one numbered after; takes the lock.
std::optional<ConfirmingReply> confirming_reply(Context ctx, std::uint32_t after);
// Confirms the pending change with that reply, as the receiver would have: the record and its
// row take its values, the flag drops. False when the change is no longer pending; takes the lock.
bool confirm_with(Context ctx, const ConfirmingReply& reply);

// Opens the receive socket on the selected adapter; reports failures in a message box. Returns success.
bool setup_receive_socket(Context ctx);
// Opens the send socket; reports nothing. Returns success.
bool setup_send_socket(Context ctx);

// Thread bodies.
void run_search_sender(Context ctx);
void run_receiver(Context ctx);

// "Search": clears the table, the list and the tick map.
void search_command(Context ctx);
// Timer 101.
void first_search_timer(Context ctx);
// The datagram a discovery restart on a chosen adapter sends from that address to itself.
void announce_adapter(const std::string& adapter);

// A row's check box changed on the window's thread: the list keeps the state and, unless the
// search was declined, the tick map records it under the row's address text.
void set_row_checked(Context ctx, int row, bool checked);
// Whether the tick map holds 1 for the row's address text.
bool row_is_ticked(Context ctx, int row);

}  // namespace brenvik::discovery
