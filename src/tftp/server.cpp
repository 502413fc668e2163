#include "tftp/server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "common/diagnostics.h"
#include "tftp/privileged_bind.h"
#include "tftp/window.h"

namespace brenvik::tftp {

namespace {

constexpr const char* kBanner = "Brenvik TFTP server, version 1.63 (build 1631)\n\n";

// receive rounds in a row while a window's blocks keep coming, before the pass's other work
constexpr int kMostYields = 64;
// a window block's gap across CPUs: about the time a client takes for three blocks of 1468 bytes
constexpr timespec kWindowNap{0, 20000};
// longest wait of a receive while datagrams flow, before the poll (and the stop request) take over
constexpr int kFlowWaitMs = 50;

std::uint16_t read16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]); }

// "%s:%u" of address and port, without the cost of a formatted print per datagram.
void format_client_key(const sockaddr_in& from, std::string& key) {
  char text[24];
  char* cursor = text;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&from.sin_addr.s_addr);
  const auto put_number = [&cursor](unsigned value) {
    char digits[5];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) *cursor++ = digits[--count];
  };
  for (int i = 0; i < 4; ++i) {
    put_number(bytes[i]);
    *cursor++ = i < 3 ? '.' : ':';
  }
  put_number(ntohs(from.sin_port));
  key.assign(text, static_cast<std::size_t>(cursor - text));
}

std::string client_error_text(const std::uint8_t* datagram, int length) {
  const auto* text = reinterpret_cast<const char*>(datagram + 4);
  const std::size_t room = length > 4 ? static_cast<std::size_t>(length - 4) : 0;
  return "Error " + std::to_string(read16(datagram + 2)) + " at Client, " + std::string(text, ::strnlen(text, room));
}

}  // namespace

Server::Server(ServerLog& log, ServerOptions options) : log_(log), options_(std::move(options)) {}

Server::~Server() = default;

std::int64_t Server::now() const { return options_.now ? options_.now() : static_cast<std::int64_t>(std::time(nullptr)); }

long Server::send(int slot, const void* data, std::size_t size, const sockaddr_in& to) {
  if (options_.send) return options_.send(slot, data, size, to);
  if (slot < 0 || static_cast<std::size_t>(slot) >= listening_.size()) {
    errno = EBADF;
    return -1;
  }
  return ::sendto(listening_[static_cast<std::size_t>(slot)].socket.fd(), data, size, 0,
                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

long Server::send_batch(int slot, const OutgoingDatagram* datagrams, std::size_t count, const sockaddr_in& to) {
  if (options_.send) {
    // the injected send sees each datagram whole, as a socket's peer would
    std::size_t sent = 0;
    for (; sent < count; ++sent) {
      const OutgoingDatagram& datagram = datagrams[sent];
      send_scratch_.assign(static_cast<const std::uint8_t*>(datagram.head),
                           static_cast<const std::uint8_t*>(datagram.head) + datagram.head_size);
      send_scratch_.insert(send_scratch_.end(), static_cast<const std::uint8_t*>(datagram.body),
                           static_cast<const std::uint8_t*>(datagram.body) + datagram.body_size);
      if (options_.send(slot, send_scratch_.data(), send_scratch_.size(), to) < 0) break;
    }
    return sent == 0 && count > 0 ? -1 : static_cast<long>(sent);
  }
  if (slot < 0 || static_cast<std::size_t>(slot) >= listening_.size()) {
    errno = EBADF;
    return -1;
  }
  // one call for the lot: a window of blocks costs one system call, not one a block
  constexpr std::size_t kMostAtOnce = 64;
  std::size_t sent = 0;
  while (sent < count) {
    const std::size_t now_count = std::min(count - sent, kMostAtOnce);
    iovec parts[kMostAtOnce][2];
    mmsghdr messages[kMostAtOnce] = {};
    for (std::size_t i = 0; i < now_count; ++i) {
      const OutgoingDatagram& datagram = datagrams[sent + i];
      parts[i][0] = {const_cast<void*>(datagram.head), datagram.head_size};
      parts[i][1] = {const_cast<void*>(datagram.body), datagram.body_size};
      messages[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&to);
      messages[i].msg_hdr.msg_namelen = sizeof to;
      messages[i].msg_hdr.msg_iov = parts[i];
      messages[i].msg_hdr.msg_iovlen = datagram.body_size > 0 ? 2 : 1;
    }
    const int done = ::sendmmsg(listening_[static_cast<std::size_t>(slot)].socket.fd(), messages,
                                static_cast<unsigned>(now_count), 0);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) break;
    sent += static_cast<std::size_t>(done);
  }
  return sent == 0 && count > 0 ? -1 : static_cast<long>(sent);
}

TransferContext Server::context() {
  return TransferContext{settings_, log_,
                         [this](int slot, const void* data, std::size_t size, const sockaddr_in& to) {
                           return send(slot, data, size, to);
                         },
                         [this](int slot, const OutgoingDatagram* datagrams, std::size_t count, const sockaddr_in& to) {
                           return send_batch(slot, datagrams, count, to);
                         },
                         [this] { return now(); }, datagram_ ? datagram_ : receive_buffer_.get(),
                         archive_rule_ ? &*archive_rule_ : nullptr, &quota_};
}

std::vector<app::HeldPort> Server::held_ports() const {
  std::vector<app::HeldPort> held;
  for (const ListeningSlot& slot : listening_) held.push_back({slot.address, slot.port});
  return held;
}

std::string_view Server::archive_end_text(const Transfer& record) const {
  const std::string_view text =
      archive_rule_ && archive_rule_->access != nullptr ? archive_rule_->access->end_text(record.archive_session) : "";
  return text.empty() ? "The configuration session has ended" : text;
}

bool Server::archive_session_ended(const Transfer& record) const {
  if (record.archive_session == 0 || record.retry_count == kEnded) return false;
  return !archive_rule_ || archive_rule_->access == nullptr || !archive_rule_->access->is_open(record.archive_session);
}

std::vector<std::filesystem::path> Server::served_folders() const {
  std::vector<std::filesystem::path> folders;
  for (const HomeEntry& home : settings_.homes) folders.push_back(home.path);
  if (archive_rule_) folders.push_back(archive_rule_->directory);
  return folders;
}

bool Server::start(const std::filesystem::path& settings_file, const std::filesystem::path& default_root) {
  reset_for_start(settings_);
  refusal_.reset();
  log_.write_raw(kBanner);
  apply_settings_file(settings_file, default_root, log_, settings_);
  if ((refusal_ = exposed_folder(settings_, guarded_))) {
    close_listening();
    log_.message(*refusal_);
    return false;
  }
  quota_.count(served_folders());  // once; the uploads keep it up to date
  return open_listening();
}

bool Server::start_with(const ServerSettings& settings) {
  settings_ = settings;
  log_.write_raw(kBanner);
  quota_.count(served_folders());
  return open_listening();
}

bool Server::open_listening() {
  std::vector<ListenAddress> wanted;
  for (std::size_t i = 0; i < kMaxListenAddresses; ++i) {
    if (i > 0 && i >= settings_.listen.size()) break;
    wanted.push_back(i < settings_.listen.size() ? settings_.listen[i] : ListenAddress{default_address_, kTftpPort});
  }
  // A socket still bound from the last start is kept where it is wanted again: closed and bound
  // anew, the port would be free a moment for any other program. The others go first, so that
  // their ports are free for the new binds.
  std::vector<ListeningSlot> kept = std::move(listening_);
  listening_.clear();
  std::erase_if(kept, [&](const ListeningSlot& slot) {
    return std::none_of(wanted.begin(), wanted.end(), [&](const ListenAddress& listen) {
      return listen.address.s_addr == slot.address.s_addr && listen.port == slot.port;
    });
  });
  for (const ListenAddress& listen : wanted) {
    const auto held = std::find_if(kept.begin(), kept.end(), [&](const ListeningSlot& slot) {
      return listen.address.s_addr == slot.address.s_addr && listen.port == slot.port;
    });
    if (held != kept.end()) {
      listening_.push_back(std::move(*held));
      kept.erase(held);
      continue;
    }
    net::Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!socket) {
      log_.message("Failed to Create Socket");
      continue;
    }
    const sockaddr_in endpoint = net::make_endpoint(listen.address, listen.port);
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) != 0 &&
        !bind_through_helper(errno, listen, socket)) {
      log_.message(dotted_address_text(listen.address) + " Port " + std::to_string(listen.port) + ", bind failed");
      continue;
    }
    // many clients share this one socket: room for a burst of their packets
    net::set_int_option(socket, SOL_SOCKET, SO_RCVBUF, 1 << 20);
    listening_.push_back({std::move(socket), listen.address, listen.port});
  }
  if (listening_.empty()) {
    // no "Press Enter" and no exit: only this thread ends, the front end tells the user
    log_.message("no listening interfaces available, stopping..");
    return false;
  }
  log_.write_raw("starting TFTP...\n");
  log_settings_summary(settings_, log_);
  for (const ListeningSlot& slot : listening_)
    log_.message("listening on: " + dotted_address_text(slot.address) + ":" + std::to_string(slot.port));
  return true;
}

// Port 69 alone comes from the helper, and only when the program itself may not bind it.
bool Server::bind_through_helper(int bind_error, const ListenAddress& listen, net::Socket& socket) {
  if (bind_error != EACCES || listen.port != kTftpPort) return false;
  const auto helper = options_.bind_helper.empty() ? default_bind_helper() : options_.bind_helper;
  std::string error;
  net::Socket handed = bind_port_69_through_helper(helper, listen.address, error);
  if (!handed) {
    Diagnostics::write("TFTP server: port 69 on " + dotted_address_text(listen.address) + " not bound through " +
                       error + "\n");
    return false;
  }
  socket = std::move(handed);
  return true;
}

void Server::close_listening() { listening_.clear(); }

bool Server::allocate_receive_buffer() {
  // one spare byte so a datagram of full size still has a zero after it
  receive_buffer_.reset(new (std::nothrow) std::uint8_t[receive_capacity() + 1]());
  return receive_buffer_ != nullptr;
}

bool Server::run(const net::StopFlag& stop) {
  if (!allocate_receive_buffer()) {
    log_.message("Memory Error");
    close_listening();
    return false;
  }
  // room for a batch of datagrams beside the receive buffer; without it, one at a time. Not
  // cleared: each holds only what a receive put there.
  batch_buffers_.reset(new (std::nothrow) std::uint8_t[(kReceiveBatch - 1) * (receive_capacity() + 1)]);
  log_.write_raw("\nAccepting requests..\n");
  std::vector<pollfd> fds;
  for (const ListeningSlot& slot : listening_) fds.push_back({slot.socket.fd(), POLLIN, 0});
  // the stop request wakes the wait at once; without it the pass ends within its one second
  fds.push_back({stop.wake_fd(), POLLIN, 0});
  const std::size_t slot_count = listening_.size();
  // While datagrams flow on the one slot, the receive waits for the next itself: a lock-step
  // transfer's block then costs two system calls, not a poll as well. The wait is short, so that
  // a stop request is seen soon when the client falls silent; then the poll takes over again.
  const int flow_wait_ms = std::min(options_.pass_wait_ms, kFlowWaitMs);
  const bool wait_in_receive =
      slot_count == 1 && flow_wait_ms > 0 &&
      net::set_timeval_option(listening_[0].socket, SO_RCVTIMEO, flow_wait_ms) == 0;
  // Takes what came on a slot. The rest of a client's window follows at once: let the client run,
  // then take what came, rather than sleep on the socket and be woken for each block. When that
  // found nothing, the client runs on the other CPU: a short nap lets it send a few more blocks,
  // which one receive then takes, and its sends wake nobody. Bounded, so that a flood still leaves
  // time-outs and the stop request their turn.
  const auto take = [&](int slot, bool wait) {
    bool taken = false;
    bool within_window = false;
    bool napped = false;
    for (int round = 0; round < kMostYields && !stop.is_set(); ++round) {
      if (receive_batch(slot, wait && round == 0) > 0) {
        taken = true;
        within_window = mid_window_;
        napped = false;
        if (!within_window) break;
        ::sched_yield();
      } else if (within_window && !napped) {
        ::nanosleep(&kWindowNap, nullptr);
        napped = true;
      } else {
        break;
      }
    }
    return taken;
  };
  // the nap as asked, not the 50 microseconds more that the default timer slack allows
  ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
  bool flowing = false;
  while (!stop.is_set()) {
    if (flowing && wait_in_receive) {
      flowing = take(0, true);
      expiry_walk();
      continue;
    }
    for (auto& fd : fds) fd.revents = 0;
    int ready = ::poll(fds.data(), stop.wake_fd() >= 0 ? fds.size() : slot_count, options_.pass_wait_ms);
    if (ready < 0) ready = 0;  // a failed wait counts as nothing ready
    for (std::size_t slot = 0; slot < slot_count && ready > 0; ++slot) {
      if (fds[slot].revents == 0) continue;
      --ready;
      if (take(static_cast<int>(slot), false)) flowing = true;
    }
    expiry_walk();
  }
  receive_buffer_.reset();
  batch_buffers_.reset();
  return true;
}

int Server::receive_batch(int slot, bool wait) {
  mid_window_ = false;
  // one call takes what has come for every client: the datagrams of many transfers, or a window's
  // blocks, cost one system call and one wake-up, not one each
  mmsghdr messages[kReceiveBatch] = {};
  iovec parts[kReceiveBatch];
  sockaddr_in from[kReceiveBatch] = {};
  const auto buffer_of = [this](std::size_t i) {
    return i == 0 ? receive_buffer_.get() : batch_buffers_.get() + (i - 1) * (receive_capacity() + 1);
  };
  const std::size_t room = batch_buffers_ ? kReceiveBatch : 1;
  for (std::size_t i = 0; i < room; ++i) {
    parts[i] = {buffer_of(i), receive_capacity()};
    messages[i].msg_hdr.msg_name = &from[i];
    messages[i].msg_hdr.msg_namelen = sizeof from[i];
    messages[i].msg_hdr.msg_iov = &parts[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  const int count = ::recvmmsg(listening_[static_cast<std::size_t>(slot)].socket.fd(), messages,
                               static_cast<unsigned>(room), wait ? MSG_WAITFORONE : MSG_DONTWAIT, nullptr);
  for (int i = 0; i < count; ++i) {
    const auto length = static_cast<int>(messages[i].msg_len);
    if (length < 4) continue;
    std::uint8_t* buffer = buffer_of(static_cast<std::size_t>(i));
    // the handlers never read past the datagram; one zero after it ends a text that has none
    buffer[length] = 0;
    datagram_ = buffer;
    handle_datagram(slot, length, from[i]);
  }
  datagram_ = nullptr;
  return count;
}

void Server::handle_datagram(int slot, int length, const sockaddr_in& from) {
  if (length < 4) return;
  const std::uint8_t* datagram = datagram_ ? datagram_ : receive_buffer_.get();
  TransferContext transfer_context = context();
  // a block of a running transfer builds no new record: that is every datagram but a request's
  format_client_key(from, key_scratch_);
  const std::uint16_t opcode = read16(datagram);
  const auto new_record = [&] {
    Transfer incoming;
    incoming.listening_slot = static_cast<std::uint8_t>(slot);
    incoming.client = from;
    incoming.received_length = length;
    incoming.client_key = key_scratch_;
    return incoming;
  };

  const auto found = clients_.find(key_scratch_);
  if (found == clients_.end()) {
    Transfer incoming = new_record();
    if (static_cast<std::size_t>(length) > kMaxPlainDatagram) {
      send_error(transfer_context, incoming, 4, "Error: Incoming Packet too large");
    } else if (opcode == kError) {
      incoming.outgoing.set_text(client_error_text(datagram, length));
      log_client(transfer_context, incoming);
    } else if ((opcode == kRrq || opcode == kWrq) && table_full_for(from)) {
      // one host cycling its ports must not take every record, and with them memory and descriptors
      send_error(transfer_context, incoming, 0, "Too many transfers, try later");
    } else if (opcode == kRrq || opcode == kWrq) {
      if (handle_request(transfer_context, incoming) == 0) {
        auto record = std::unique_ptr<Transfer>(new (std::nothrow) Transfer(std::move(incoming)));
        if (!record) {
          log_.message("Memory Error");
          end_transfer(incoming);
          return;
        }
        Transfer* stored = record.get();
        clients_.emplace(stored->client_key, std::move(record));
        expiry_index_.emplace(stored->expiry_time, stored);
        ++records_per_address_[stored->client.sin_addr.s_addr];
      }
    } else {
      send_error(transfer_context, incoming, 5, "Unknown transfer ID");
    }
    return;
  }

  Transfer& record = *found->second;
  record.received_length = length;
  // an archive goes only within its session: what is left of a transfer ends with it
  if (archive_session_ended(record)) send_error(transfer_context, record, 2, archive_end_text(record));
  if (opcode == kData && record.request_kind == kWrq) {
    if (static_cast<std::uint16_t>(length) > record.block_size + 4) {
      send_error(transfer_context, record, 4, "Error: Incoming Packet too large");
      return;
    }
    const std::uint16_t block = read16(datagram + 2);
    if (record.retry_count == kEnded && record.completed && block == record.block_number) {
      // the final ACK was lost and the client sends its last block again: the file is whole, say so
      // again rather than let the client report a failed upload. A transfer that ended otherwise
      // (an ERROR, a lost client) has no ACK to repeat.
      send(record.listening_slot, record.outgoing.bytes.data(), 4, record.client);
      return;
    }
    if (record.window_option) {
      accept_window_block(transfer_context, record, block);
      mid_window_ = record.window_count != 0 && record.retry_count != kEnded;
    } else if (record.retry_count <= 3 && block == static_cast<std::uint16_t>(record.block_number + 1)) {
      ++record.block_count;
      record.block_number = block;
      record.retry_count = 0;
      record.outgoing.set_header(kAck, block);
      accept_block(transfer_context, record);
    }
    return;
  }
  if (opcode == kAck && record.request_kind == kRrq) {
    if (record.window_size > 1) {
      acknowledge_window(transfer_context, record, read16(datagram + 2));
    } else if (record.retry_count <= 3 && read16(datagram + 2) == record.block_number) {
      ++record.block_count;
      ++record.block_number;
      record.retry_count = 0;
      send_next_block(transfer_context, record);
    }
    return;
  }
  if (static_cast<std::size_t>(length) > kMaxPlainDatagram) {
    send_error(transfer_context, record, 4, "Error: Incoming Packet too large");
  } else if (opcode == kRrq || opcode == kWrq) {
    // a client repeating its request keeps the archive write it took, and takes no second one
    if (record.request_kind == kWrq && !record.completed) transfer_context.repeated_archive_session = record.archive_session;
    end_transfer(record);
    // the record keeps its places in the table and the index; the walk refiles it when needed
    Transfer incoming = new_record();
    if (handle_request(transfer_context, incoming) == 0) {
      record = std::move(incoming);
    }
  } else if (opcode == kError) {
    record.outgoing.set_text(client_error_text(datagram, length));
    log_client(transfer_context, record);
    end_transfer(record);
  } else {
    send_error(transfer_context, record, 4, "Unexpected Option Code " + std::to_string(opcode));
  }
}

void Server::remove(std::multimap<std::int64_t, Transfer*>::iterator entry) {
  Transfer* record = entry->second;
  expiry_index_.erase(entry);
  end_transfer(*record);
  const auto count = records_per_address_.find(record->client.sin_addr.s_addr);
  if (count != records_per_address_.end() && --count->second == 0) records_per_address_.erase(count);
  clients_.erase(record->client_key);
}

std::uint32_t Server::records_of(const sockaddr_in& client) const {
  const auto count = records_per_address_.find(client.sin_addr.s_addr);
  return count == records_per_address_.end() ? 0 : count->second;
}

bool Server::table_full_for(const sockaddr_in& client) {
  for (;;) {
    const bool address_full = records_of(client) >= settings_.max_clients_per_address;
    if (!address_full && clients_.size() < settings_.max_clients) return false;
    // an ended transfer holds no file and no buffer: it only waits out its time, and gives way to a
    // new request rather than have a busy client refused
    auto entry = expiry_index_.begin();
    while (entry != expiry_index_.end() &&
           (entry->second->retry_count != kEnded ||
            (address_full && entry->second->client.sin_addr.s_addr != client.sin_addr.s_addr)))
      ++entry;
    if (entry == expiry_index_.end()) return true;
    remove(entry);
  }
}

void Server::expiry_walk() {
  const std::int64_t current = now();
  TransferContext transfer_context = context();
  auto entry = expiry_index_.begin();
  while (entry != expiry_index_.end() && entry->first <= current) {
    Transfer& record = *entry->second;
    if (record.expiry_time > entry->first && record.expiry_time > current) {
      expiry_index_.emplace(record.expiry_time, &record);
      entry = expiry_index_.erase(entry);
      continue;
    }
    if (record.expiry_time > current) {
      ++entry;
      continue;
    }
    const auto next = std::next(entry);
    if (archive_session_ended(record)) {
      send_error(transfer_context, record, 2, archive_end_text(record));
      remove(entry);
    } else if (record.retry_count < 3) {
      bool resent = false;
      if (record.outgoing.opcode() == kData) {
        resent = send_next_block(transfer_context, record) == 0;
      } else {
        resent = send(record.listening_slot, record.outgoing.bytes.data(),
                      static_cast<std::size_t>(record.last_sent_length), record.client) >= 0;
        if (!resent) end_transfer(record);
      }
      if (resent) {
        ++record.retry_count;
        record.expiry_time = current + record.timeout;
      }
    } else if (record.retry_count != kEnded) {
      const bool rollover = record.block_count != 0 && record.block_number == 0;
      send_error(transfer_context, record, 0, rollover ? "Large File, Block# Rollover not supported by Client" : "Timeout");
      remove(entry);
    } else {
      remove(entry);
    }
    entry = next;
  }
}

}  // namespace brenvik::tftp
