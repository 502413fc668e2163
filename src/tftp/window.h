#pragma once
// RFC 7440 windows: a read sends window_size blocks and waits for one ACK, which may name any block
// of the window (the client missed the one after it); a write acknowledges each window's last block.
#include <cstdint>

#include "tftp/transfer.h"

namespace brenvik::tftp {

// After the OACK of a windowed read: the packet buffer; 0, or not 0 and the transfer ended.
int prepare_window(TransferContext& context, Transfer& transfer);

// Sends the window that starts at block_number; after a time-out only its first block, so that a
// client that fell silent (or never was one) draws one block per time-out, not a window. 0 or an
// error number.
int send_window(TransferContext& context, Transfer& transfer, bool retransmission = false);

// Sends what is left of the window once the socket has room again (transfer.send_blocked).
int continue_window(TransferContext& context, Transfer& transfer);

// A read's ACK: the window moves on past the acknowledged block, or the transfer is done.
int acknowledge_window(TransferContext& context, Transfer& transfer, std::uint16_t block);

// A write's DATA block: taken when it is the next one, acknowledged at the window's end; a block
// past a lost one gets, once, the ACK the client must go back to.
int accept_window_block(TransferContext& context, Transfer& transfer, std::uint16_t block);

}  // namespace brenvik::tftp
