#include "tftp/window.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace brenvik::tftp {

namespace {

// a window's blocks are read and sent in batches of at most this much data and this many blocks
constexpr std::uint32_t kBatchBytes = 128u << 10;
constexpr std::uint32_t kMostBatch = 64;

void write16(std::uint8_t* bytes, std::uint16_t value) {
  bytes[0] = static_cast<std::uint8_t>(value >> 8);
  bytes[1] = static_cast<std::uint8_t>(value);
}

// Up to size bytes at offset; fewer only at the end of the file. -1 with errno on an error.
long read_at(int fd, std::uint8_t* into, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long>(done);
}

int send_blocks(TransferContext& context, Transfer& transfer, std::uint32_t limit);

}  // namespace

int prepare_window(TransferContext& context, Transfer& transfer) {
  // blocks read and sent with one call each: up to a window, within kBatchBytes of data
  transfer.window_chunk = static_cast<std::uint16_t>(
      std::clamp<std::uint32_t>(kBatchBytes / transfer.block_size, 1, std::min<std::uint32_t>(transfer.window_size, kMostBatch)));
  transfer.buffer_a.reset(new (std::nothrow) std::uint8_t[std::size_t{transfer.window_chunk} * transfer.block_size]);
  transfer.buffer_b.reset(new (std::nothrow) std::uint8_t[std::size_t{transfer.window_chunk} * 4]);
  if (!transfer.buffer_a || !transfer.buffer_b) {
    transfer.outgoing.set_text("Memory Error");
    log_client(context, transfer);
    end_transfer(transfer);
    return 1;
  }
  transfer.window_first = 0;
  transfer.window_sent = 0;
  transfer.window_last = 0;
  return 0;
}

int send_window(TransferContext& context, Transfer& transfer, bool retransmission) {
  transfer.expiry_time = context.now() + transfer.timeout;
  // blocks sent before still count for the client's ACK
  const std::uint32_t sent_before = transfer.window_sent;
  transfer.window_sent = 0;
  transfer.send_blocked = false;
  const int result = send_blocks(context, transfer, retransmission ? 1 : transfer.window_size);
  if (retransmission) transfer.window_sent = std::max(transfer.window_sent, sent_before);
  return result;
}

int continue_window(TransferContext& context, Transfer& transfer) {
  transfer.send_blocked = false;
  return send_blocks(context, transfer, transfer.window_size);
}

namespace {

// Sends the window's blocks from window_sent up to limit; stops early when the socket's buffer
// fills or the server is asked to stop.
int send_blocks(TransferContext& context, Transfer& transfer, std::uint32_t limit) {
  std::uint8_t* data = transfer.buffer_a.get();
  std::uint8_t* headers = transfer.buffer_b.get();
  if (!data || !headers || !transfer.file || transfer.window_first == 0) return EINVAL;  // ended, or no window yet
  const int fd = ::fileno(transfer.file.get());
  const std::size_t block_size = transfer.block_size;
  OutgoingDatagram batch[kMostBatch];
  bool final_sent = transfer.window_last != 0 && transfer.window_first + transfer.window_sent > transfer.window_last;
  while (!final_sent && transfer.window_sent < limit) {
    if (transfer.window_sent > 0 && context.stop != nullptr && context.stop->is_set()) break;
    const std::uint64_t first = transfer.window_first + transfer.window_sent;
    if (transfer.window_last != 0 && first > transfer.window_last) break;
    std::uint64_t count = std::min<std::uint64_t>(transfer.window_chunk, transfer.window_size - transfer.window_sent);
    if (transfer.window_last != 0) count = std::min<std::uint64_t>(count, transfer.window_last - first + 1);
    // the final block is sent again as first read, whatever the file has done since
    const bool holds_last = transfer.window_last != 0 && first + count - 1 == transfer.window_last;
    const std::size_t wanted = (count - (holds_last ? 1 : 0)) * block_size + (holds_last ? transfer.window_last_length : 0);
    errno = 0;
    const long got = read_at(fd, data, wanted, (first - 1) * block_size);
    if (got < 0) {
      const int error = errno != 0 ? errno : EIO;
      send_error(context, transfer, 4, std::strerror(error));
      return error;
    }
    std::size_t blocks = 0;
    for (; blocks < count && !final_sent; ++blocks) {
      const std::size_t offset = blocks * block_size;
      const std::size_t length = std::min(block_size, static_cast<std::size_t>(got) - std::min(offset, static_cast<std::size_t>(got)));
      const std::uint64_t index = first + blocks;
      write16(headers + 4 * blocks, kData);
      write16(headers + 4 * blocks + 2, static_cast<std::uint16_t>(index));
      batch[blocks] = {headers + 4 * blocks, 4, data + offset, length};
      if (length < block_size) {
        // a short block ends the file: the window ends with it
        transfer.window_last = index;
        transfer.window_last_length = static_cast<std::uint32_t>(length);
        final_sent = true;
      }
    }
    const long sent = context.send_batch(transfer, batch, blocks);
    if (sent < 0) return failed_send(context, transfer);
    transfer.window_sent += static_cast<std::uint32_t>(sent);
    if (static_cast<std::size_t>(sent) < blocks) {
      // the rest goes when the socket has room; a short block not sent is not the end yet
      if (!transfer.send_blocked) return failed_send(context, transfer);
      break;
    }
  }
  // marks a DATA as the packet awaiting its answer, so that a time-out sends the window again
  transfer.outgoing.set_header(kData, transfer.block_number);
  return 0;
}

}  // namespace

int acknowledge_window(TransferContext& context, Transfer& transfer, std::uint16_t block) {
  if (transfer.retry_count > 3) return 0;
  if (transfer.window_first == 0) {
    if (block != 0) return 0;
    ++transfer.block_count;
    transfer.retry_count = 0;
    transfer.window_first = 1;
    transfer.block_number = 1;
    return send_window(context, transfer);
  }
  // blocks of the window this ACK covers; 0 is the ACK the window was sent for, repeated: the
  // window goes out again at our time-out, never once per repeat (no Sorcerer's Apprentice)
  const auto covered = static_cast<std::uint16_t>(block - static_cast<std::uint16_t>(transfer.window_first - 1));
  if (covered == 0 || covered > transfer.window_sent) return 0;
  transfer.block_count += covered;
  transfer.retry_count = 0;
  const std::uint64_t acknowledged = transfer.window_first + covered - 1;
  if (transfer.window_last != 0 && acknowledged >= transfer.window_last) {
    finish_read(context, transfer);
    return 0;
  }
  transfer.window_first = acknowledged + 1;
  transfer.block_number = static_cast<std::uint16_t>(transfer.window_first);
  return send_window(context, transfer);
}

int accept_window_block(TransferContext& context, Transfer& transfer, std::uint16_t block) {
  if (transfer.retry_count > 3) return 0;
  const auto expected = static_cast<std::uint16_t>(transfer.block_number + 1);
  if (block != expected) {
    // A block of the window just acknowledged: the client lost that ACK and sends again. It hears
    // it at once, once, rather than at our time-out.
    const auto behind = static_cast<std::uint16_t>(transfer.block_number - block);
    if (transfer.block_count > 0 && behind < transfer.window_size && transfer.window_count == 0 &&
        transfer.outgoing.opcode() == kAck) {
      if (transfer.repeat_answered) return 0;
      transfer.repeat_answered = true;
      return send_ack(context, transfer);
    }
    const auto ahead = static_cast<std::uint16_t>(block - expected);
    // A block at most a window ahead: one of the client's window, or a client that went on after
    // its time-out (atftp does, also in windows of 1). It hears where to start again, once.
    if (ahead == 0 || ahead > transfer.window_size || transfer.gap_answered) return 0;  // a repeat, or answered
    transfer.expiry_time = context.now() + transfer.timeout;
    transfer.outgoing.set_header(kAck, transfer.block_number);
    if (const int error = send_ack(context, transfer); error != 0) return error;
    // the client sends its window again from the block after this ACK
    transfer.gap_answered = true;
    transfer.window_count = 0;
    return 0;
  }
  // our time-out sent the last ACK again: the client's window starts over after it
  if (transfer.retry_count > 0) transfer.window_count = 0;
  ++transfer.block_count;
  transfer.block_number = block;
  transfer.retry_count = 0;
  transfer.gap_answered = false;
  transfer.repeat_answered = false;
  transfer.outgoing.set_header(kAck, block);
  transfer.last_sent_length = 4;  // what a time-out sends again, also after an OACK
  const bool window_end = ++transfer.window_count >= transfer.window_size;
  if (window_end) transfer.window_count = 0;
  return accept_block(context, transfer, window_end);
}

}  // namespace brenvik::tftp
