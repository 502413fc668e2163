#pragma once
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

#include "app/archive_access.h"
#include "net/socket.h"
#include "net/waker.h"
#include "tftp/log.h"
#include "tftp/root_quota.h"
#include "tftp/settings.h"

namespace brenvik::tftp {

enum Opcode : std::uint16_t { kRrq = 1, kWrq = 2, kData = 3, kAck = 4, kError = 5, kOack = 6 };

inline constexpr std::uint8_t kEnded = 255;
inline constexpr std::size_t kMessageTextSize = 512;
inline constexpr std::size_t kMaxRequestName = 255;
inline constexpr std::size_t kMaxModeLength = 25;

// Closes the file, then frees the stdio buffer it was given (glibc takes no size without one).
struct FileCloser {
  std::unique_ptr<char[]> buffer;
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// The last ERROR, ACK or OACK built for a client; its text area is the client's log message text.
struct OutgoingPacket {
  std::array<std::uint8_t, 4 + kMessageTextSize> bytes{};
  std::uint16_t opcode() const { return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]); }
  const char* text() const { return reinterpret_cast<const char*>(bytes.data() + 4); }
  void set_header(std::uint16_t opcode, std::uint16_t second);
  void set_text(std::string_view text);
};

// The table's hold on a place for one transfer, shared by the transfer's thread and the thread
// that admits requests.
struct TransferSlot {
  // the client has answered from the address the request came from: not a forged request
  std::atomic<bool> confirmed{false};
  // given to a newer request while the transfer was not yet confirmed: it ends unheard
  std::atomic<bool> revoked{false};
};

// One client's transfer.
struct Transfer {
  std::string client_key;  // "%s:%u"
  std::uint8_t request_kind = 0;  // kRrq or kWrq
  std::uint8_t retry_count = 0;   // kEnded marks an ended transfer
  std::uint8_t listening_slot = 0;
  std::int64_t expiry_time = 0;
  std::string file_path;
  FileHandle file;
  std::int32_t transfer_size = 0;
  std::uint32_t block_size = 512;
  std::uint32_t timeout = kDefaultTimeout;
  std::uint32_t block_count = 0;
  std::uint16_t block_number = 0;
  std::uint16_t next_block_number = 0;
  std::int32_t received_length = 0;
  std::int32_t last_sent_length = 0;
  sockaddr_in client{};
  // read transfers: whole DATA packets, header in front, so a block goes out with one send
  std::unique_ptr<std::uint8_t[]> buffer_a;
  std::unique_ptr<std::uint8_t[]> buffer_b;
  std::uint16_t length_a = 0;
  std::uint16_t length_b = 0;
  OutgoingPacket outgoing;
  // write transfers: the last block is on disk and its ACK went out; only then may it be repeated
  bool completed = false;
  // write transfers: data bytes taken so far
  std::uint64_t bytes_received = 0;
  // RFC 7440 window: blocks sent (read) or taken (write) per ACK. 1 is lock step, the exchange of
  // a client that asks for no window, on buffers A and B; the window's state is below.
  std::uint16_t window_size = 1;
  // read windows: the file index (from 1) of block_number, 0 while the OACK awaits ACK 0; blocks
  // sent of the window; the final block's index and length once it has been read (index 0: not yet)
  std::uint64_t window_first = 0;
  std::uint32_t window_sent = 0;
  std::uint64_t window_last = 0;
  std::uint32_t window_last_length = 0;
  // read windows: blocks read and sent together; buffer_a holds their data, buffer_b their headers
  std::uint16_t window_chunk = 1;
  // write windows: blocks taken since the ACK the client's window started from; a gap answered
  std::uint32_t window_count = 0;
  bool gap_answered = false;
  // the client asked for a window, also of 1: it then expects the window's answers to a gap
  bool window_option = false;
  // write transfers: the file being written under its private name, until it takes its own
  std::unique_ptr<UploadFile> upload;
  // the configuration session a transfer of an archive belongs to; it ends with it. 0: no archive
  std::uint64_t archive_session = 0;
  // write transfers in netascii: nothing here; text mode changes nothing on this system
  // The transfer's own port (RFC 1350's transfer identifier): a socket connected to the client,
  // and beside it on the same port one that tells any other sender "Unknown transfer ID". Made at
  // the first answer; a refused request has none and is answered from the listening socket.
  net::Socket socket;
  net::Socket stranger_socket;
  std::uint16_t server_port = 0;
  in_addr local_address{};  // where the request came in, network byte order: answers go from there
  std::shared_ptr<TransferSlot> slot;
  // write transfers: the repeat of the block last acknowledged was answered with its ACK again;
  // once per block, so that a client answering each ACK with DATA can't start an endless echo
  bool repeat_answered = false;
  // read windows: the socket's buffer was full mid-window; the rest goes when it has room
  bool send_blocked = false;
  bool waiting_for_room = false;  // the server watches the socket for room
};

// The configuration archives of one folder go only where the access says; every other file keeps
// the settings' rules.
struct ArchiveRule {
  std::filesystem::path directory;
  app::ArchiveAccess* access = nullptr;
};

// The archive a request names, whatever the served folders: its name alone (after "\" became
// "/" and leading "/" and "./" went), matched without regard to ASCII case. Empty for any other.
std::string_view requested_archive(std::string_view requested);

// Whether a mapped file is one of the archives of the rule's folder (by name in that folder, or
// the very same file under another name); its archive name, or empty.
std::string_view archive_name_of(const std::filesystem::path& file, const ArchiveRule& rule);

// One datagram of a batch, sent as its header and then its body.
struct OutgoingDatagram {
  const void* head = nullptr;
  std::size_t head_size = 0;
  const void* body = nullptr;
  std::size_t body_size = 0;
};

// What the transfer operations need from the server: settings, a way to send, the clock, the
// log, and the datagram being handled.
struct TransferContext {
  const ServerSettings& settings;
  ServerLog& log;
  // Sends to the transfer's client from the transfer's port; bytes sent or -1 with errno set. A
  // datagram that finds the socket's buffer full is dropped as the network would drop it.
  std::function<long(Transfer& transfer, const void* data, std::size_t size)> send;
  // Sends datagrams in order to the transfer's client: how many went out, or -1 with errno set
  // when none did; fewer than count with transfer.send_blocked set when the buffer filled.
  std::function<long(Transfer& transfer, const OutgoingDatagram* datagrams, std::size_t count)> send_batch;
  std::function<std::int64_t()> now;
  const std::uint8_t* received = nullptr;  // the receive buffer
  const ArchiveRule* archives = nullptr;    // none: the archives are files like any other
  RootQuota* quota = nullptr;               // none: no limit on the folders' total or files per client
  // A repeated request of the transfer that took a session's archive write: that session.
  std::uint64_t repeated_archive_session = 0;
  const net::StopFlag* stop = nullptr;  // seen between the batches of a window
};

// Closes the file, frees the block buffers, marks the transfer ended.
void end_transfer(Transfer& transfer);

// Sends ERROR code/text to the client, logs it, ends the transfer.
void send_error(TransferContext& context, Transfer& transfer, std::uint16_t code, std::string_view text);

// Logs the record's message text (the outgoing packet's text area) for its client.
void log_client(TransferContext& context, const Transfer& transfer);

// RRQ/WRQ in the receive buffer (transfer.received_length bytes): 0 when the transfer goes on,
// otherwise the request ended here and the transfer is ended.
int handle_request(TransferContext& context, Transfer& transfer);

// Read transfers: (re)sends the current block, reading one ahead. 0 or an error number. A
// retransmission of a window sends only its first block.
int send_next_block(TransferContext& context, Transfer& transfer, bool retransmission = false);

// Write transfers: ACKs and writes the accepted DATA block. 0, or not 0 when ended for an error.
// Without acknowledge_middle only the last block is acknowledged (a block inside a window).
int accept_block(TransferContext& context, Transfer& transfer, bool acknowledge_middle = true);

// Closes a read transfer that has served its last block: the log line, then end transfer.
void finish_read(TransferContext& context, Transfer& transfer);
// Sends an ACK packet of the outgoing packet; 0 or an error number, and the transfer ended.
int send_ack(TransferContext& context, Transfer& transfer);
// A failed send: "Communication Error" logged, the transfer ended; the error number.
int failed_send(TransferContext& context, Transfer& transfer);

}  // namespace brenvik::tftp
