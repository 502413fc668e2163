#include "tftp/server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <thread>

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
// ERROR replies to senders without a transfer: a burst, then this many a second
constexpr double kReplyBurst = 64;
constexpr double kRepliesPerSecond = 64;
constexpr std::uint8_t kRetries = 3;
constexpr const char* kTableFullText = "Too many transfers, try later";

// A send that found no room, or an error the network reported for an earlier datagram: the
// datagram is lost as on the wire, and the retransmission timer takes over.
bool lost_like_on_the_wire(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == ECONNREFUSED ||
         error == EHOSTUNREACH || error == ENETUNREACH || error == EHOSTDOWN;
}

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


bool ReplyBudget::take() {
  std::lock_guard hold(lock_);
  const auto current = std::chrono::steady_clock::now();
  if (tokens_ < 0) {
    tokens_ = kReplyBurst;
  } else {
    const double seconds = std::chrono::duration<double>(current - last_).count();
    tokens_ = std::min(kReplyBurst, tokens_ + seconds * kRepliesPerSecond);
  }
  last_ = current;
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

Server::Server(ServerLog& log, ServerOptions options) : log_(log), options_(std::move(options)) {
  unsigned count = options_.threads;
  if (count == 0) {
    // the processors this process may run on (taskset, a container's share), not all the machine has
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int usable = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                            : static_cast<int>(std::thread::hardware_concurrency());
    count = std::clamp(static_cast<unsigned>(std::max(usable, 1)), 1u, kMostServerThreads);
  }
  // injected sends drive everything from the caller's thread
  if (options_.send) count = 1;
  for (std::size_t i = 0; i < count; ++i) shards_.push_back(std::make_unique<TransferShard>(*this, i));
  places_per_shard_.assign(count, 0);
}

Server::~Server() = default;

std::int64_t Server::now() const { return options_.now ? options_.now() : static_cast<std::int64_t>(std::time(nullptr)); }

std::size_t Server::transfer_count() const {
  std::size_t count = 0;
  for (const auto& shard : shards_) count += shard->transfer_count();
  return count;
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
    // many clients' requests share this one socket: room for a burst of them
    net::set_int_option(socket, SOL_SOCKET, SO_RCVBUF, 1 << 20);
    // the address each request came to, so that its transfer answers from there
    net::set_int_option(socket, IPPROTO_IP, IP_PKTINFO, 1);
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

bool Server::open_own_port(Transfer& transfer) {
  if (options_.send) {
    // no sockets: a port number of its own all the same, so that what goes out can be told apart
    const std::uint32_t number = next_own_port_++;
    transfer.server_port = static_cast<std::uint16_t>(kFirstOwnPort + number % (65536u - kFirstOwnPort));
    return true;
  }
  const sockaddr_in local = net::make_endpoint(transfer.local_address, 0);
  net::Socket own(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  socklen_t length = sizeof local;
  sockaddr_in bound{};
  // bound before it may share its port, so the kernel picks a port nobody holds
  if (!own || ::bind(own.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      net::set_int_option(own, SOL_SOCKET, SO_REUSEPORT, 1) != 0 ||
      ::connect(own.fd(), reinterpret_cast<const sockaddr*>(&transfer.client), sizeof transfer.client) != 0 ||
      ::getsockname(own.fd(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return false;
  // the one beside it hears every other sender: the connected socket takes only the client's
  net::Socket strangers(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP));
  const sockaddr_in same = net::make_endpoint(transfer.local_address, ntohs(bound.sin_port));
  if (!strangers || net::set_int_option(strangers, SOL_SOCKET, SO_REUSEPORT, 1) != 0 ||
      ::bind(strangers.fd(), reinterpret_cast<const sockaddr*>(&same), sizeof same) != 0)
    return false;
  // room for a window's blocks and a burst of a client's; a receive waits briefly while data flows
  net::set_int_option(own, SOL_SOCKET, SO_RCVBUF, 1 << 20);
  net::set_int_option(own, SOL_SOCKET, SO_SNDBUF, 1 << 20);
  net::set_timeval_option(own, SO_RCVTIMEO, std::clamp(options_.pass_wait_ms, 1, kFlowWaitMs));
  transfer.socket = std::move(own);
  transfer.stranger_socket = std::move(strangers);
  transfer.server_port = ntohs(bound.sin_port);
  return true;
}

long Server::send_from_listening(int slot, const void* data, std::size_t size, const sockaddr_in& to) {
  if (options_.send) {
    const std::uint16_t port = static_cast<std::size_t>(slot) < listening_.size()
                                   ? listening_[static_cast<std::size_t>(slot)].port
                                   : (settings_.listen.empty() ? kTftpPort : settings_.listen.front().port);
    return options_.send(port, data, size, to);
  }
  if (slot < 0 || static_cast<std::size_t>(slot) >= listening_.size()) {
    errno = EBADF;
    return -1;
  }
  const long sent = ::sendto(listening_[static_cast<std::size_t>(slot)].socket.fd(), data, size, MSG_DONTWAIT,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (sent < 0 && lost_like_on_the_wire(errno)) return static_cast<long>(size);
  return sent;
}

long Server::send_for(Transfer& transfer, const void* data, std::size_t size) {
  if (!transfer.socket && transfer.server_port == 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // a refused request is answered from where it came, and within the budget: it costs no port
    if (size >= 2 && read16(bytes) == kError) {
      if (!reply_budget_.take()) return static_cast<long>(size);
      return send_from_listening(transfer.listening_slot, data, size, transfer.client);
    }
    if (!open_own_port(transfer)) {
      log_.message("Failed to Create Socket");
      return -1;
    }
  }
  if (options_.send) return options_.send(transfer.server_port, data, size, transfer.client);
  if (!transfer.socket) {
    errno = EBADF;
    return -1;
  }
  const long sent = ::send(transfer.socket.fd(), data, size, MSG_DONTWAIT);
  if (sent < 0 && lost_like_on_the_wire(errno)) return static_cast<long>(size);
  return sent;
}

long Server::send_batch_for(Transfer& transfer, const OutgoingDatagram* datagrams, std::size_t count) {
  if (!transfer.socket && transfer.server_port == 0 && !open_own_port(transfer)) return -1;
  if (options_.send) {
    // the injected send sees each datagram whole, as a socket's peer would
    std::size_t sent = 0;
    for (; sent < count; ++sent) {
      const OutgoingDatagram& datagram = datagrams[sent];
      send_scratch_.assign(static_cast<const std::uint8_t*>(datagram.head),
                           static_cast<const std::uint8_t*>(datagram.head) + datagram.head_size);
      send_scratch_.insert(send_scratch_.end(), static_cast<const std::uint8_t*>(datagram.body),
                           static_cast<const std::uint8_t*>(datagram.body) + datagram.body_size);
      if (options_.send(transfer.server_port, send_scratch_.data(), send_scratch_.size(), transfer.client) < 0) break;
    }
    return sent == 0 && count > 0 ? -1 : static_cast<long>(sent);
  }
  if (!transfer.socket) {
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
      messages[i].msg_hdr.msg_iov = parts[i];
      messages[i].msg_hdr.msg_iovlen = datagram.body_size > 0 ? 2 : 1;
    }
    const int done = ::sendmmsg(transfer.socket.fd(), messages, static_cast<unsigned>(now_count), MSG_DONTWAIT);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
      // the rest waits for room; the thread never sleeps in a send
      transfer.send_blocked = true;
      return static_cast<long>(sent);
    }
    if (done < 0 && lost_like_on_the_wire(errno)) {
      sent += now_count;  // lost as on the wire; the client's ACK says where to go on
      continue;
    }
    if (done <= 0) break;
    sent += static_cast<std::size_t>(done);
  }
  return sent == 0 && count > 0 ? -1 : static_cast<long>(sent);
}

bool Server::run(const net::StopFlag& stop) {
  if (!allocate_receive_buffer()) {
    log_.message("Memory Error");
    close_listening();
    return false;
  }
  batch_buffers_.reset(new (std::nothrow) std::uint8_t[(kReceiveBatch - 1) * (receive_capacity() + 1)]);
  for (auto& shard : shards_) {
    if (!shard->allocate_buffers()) {
      log_.message("Memory Error");
      close_listening();
      return false;
    }
  }
  log_.write_raw("\nAccepting requests..\n");
  // the nap as asked, not the 50 microseconds more that the default timer slack allows
  ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
  std::vector<std::thread> threads;
  for (auto& shard : shards_) threads.emplace_back([&stop, &shard] {
    ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    shard->run(stop);
  });
  std::vector<pollfd> fds;
  for (const ListeningSlot& slot : listening_) fds.push_back({slot.socket.fd(), POLLIN, 0});
  // the stop request wakes the wait at once; without it the pass ends within its one second
  fds.push_back({stop.wake_fd(), POLLIN, 0});
  const std::size_t slot_count = listening_.size();
  while (!stop.is_set()) {
    for (auto& fd : fds) fd.revents = 0;
    int ready = ::poll(fds.data(), stop.wake_fd() >= 0 ? fds.size() : slot_count, options_.pass_wait_ms);
    if (ready < 0) ready = 0;  // a failed wait counts as nothing ready
    for (std::size_t slot = 0; slot < slot_count && ready > 0; ++slot) {
      if (fds[slot].revents == 0) continue;
      --ready;
      receive_listening(slot);
    }
  }
  for (auto& thread : threads) thread.join();
  for (auto& shard : shards_) shard->free_buffers();
  receive_buffer_.reset();
  batch_buffers_.reset();
  return true;
}

void Server::receive_listening(std::size_t slot) {
  // one call takes what has come: a burst of requests costs one system call, not one each
  mmsghdr messages[kReceiveBatch] = {};
  iovec parts[kReceiveBatch];
  sockaddr_in from[kReceiveBatch] = {};
  alignas(cmsghdr) char control[kReceiveBatch][CMSG_SPACE(sizeof(in_pktinfo))];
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
    messages[i].msg_hdr.msg_control = control[i];
    messages[i].msg_hdr.msg_controllen = sizeof control[i];
  }
  const ListeningSlot& listening = listening_[slot];
  const int count = ::recvmmsg(listening.socket.fd(), messages, static_cast<unsigned>(room), MSG_DONTWAIT, nullptr);
  for (int i = 0; i < count; ++i) {
    const auto length = static_cast<int>(messages[i].msg_len);
    if (length < 4) continue;
    std::uint8_t* buffer = buffer_of(static_cast<std::size_t>(i));
    // the handlers never read past the datagram; one zero after it ends a text that has none
    buffer[length] = 0;
    // the transfer answers from the address the request came to
    in_addr local = listening.address;
    for (cmsghdr* header = CMSG_FIRSTHDR(&messages[i].msg_hdr); header != nullptr;
         header = CMSG_NXTHDR(&messages[i].msg_hdr, header)) {
      if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(header), sizeof info);
        local = info.ipi_spec_dst;
      }
    }
    listening_datagram(static_cast<int>(slot), buffer, length, from[i], local);
  }
}

void Server::handle_datagram(int slot, int length, const sockaddr_in& from) {
  if (length < 4) return;
  const std::uint8_t* datagram = receive_buffer_.get();
  const std::uint16_t opcode = read16(datagram);
  if (opcode != kRrq && opcode != kWrq) {
    // without sockets, what a client sends to its transfer's port comes this way
    format_client_key(from, key_scratch_);
    for (auto& shard : shards_) {
      if (Transfer* record = shard->find(key_scratch_)) {
        shard->handle_datagram(*record, datagram, length);
        return;
      }
    }
  }
  const in_addr local = static_cast<std::size_t>(slot) < settings_.listen.size()
                            ? settings_.listen[static_cast<std::size_t>(slot)].address
                            : default_address_;
  listening_datagram(slot, datagram, length, from, local);
}

void Server::listening_datagram(int slot, const std::uint8_t* datagram, int length, const sockaddr_in& from, in_addr local) {
  const std::uint16_t opcode = read16(datagram);
  if (static_cast<std::size_t>(length) > kMaxPlainDatagram) {
    refuse(slot, from, 4, "Error: Incoming Packet too large");
  } else if (opcode == kError) {
    if (!reply_budget_.take()) return;  // a log line per forged datagram would be a flood too
    Transfer incoming;
    incoming.client = from;
    incoming.outgoing.set_text(client_error_text(datagram, length));
    log_.client_message(from, {}, incoming.outgoing.text());
  } else if (opcode == kRrq || opcode == kWrq) {
    admit(slot, datagram, length, from, local);
  } else {
    // a transfer's datagrams go to its own port: here they come from nobody the server knows
    refuse(slot, from, 5, "Unknown transfer ID");
  }
}

void Server::refuse(int slot, const sockaddr_in& to, std::uint16_t code, std::string_view text) {
  if (!reply_budget_.take()) return;
  OutgoingPacket packet;
  packet.set_header(kError, code);
  packet.set_text(text);
  send_from_listening(slot, packet.bytes.data(), 4 + std::strlen(packet.text()) + 1, to);  // a lost ERROR is not noticed
  log_.client_message(to, {}, packet.text());
}

void Server::admit(int slot, const std::uint8_t* datagram, int length, const sockaddr_in& from, in_addr local) {
  format_client_key(from, key_scratch_);
  PendingRequest request;
  request.slot = slot;
  request.from = from;
  request.local = local;
  std::size_t shard = 0;
  std::vector<std::size_t> revoked;
  {
    std::lock_guard hold(places_lock_);
    const auto known = places_.find(key_scratch_);
    if (known != places_.end() && !known->second.slot->revoked) {
      // the client repeats or renews its request: the thread of its transfer takes it
      shard = known->second.shard;
      request.place = known->second.slot;
    } else {
      if (known != places_.end()) release(key_scratch_, known->second.slot.get());
      if (table_full_for(from, revoked)) {
        // one host cycling its ports must not take every record, and with them memory and descriptors
        request.place.reset();
      } else {
        shard = static_cast<std::size_t>(
            std::min_element(places_per_shard_.begin(), places_per_shard_.end()) - places_per_shard_.begin());
        request.place = std::make_shared<TransferSlot>();
        places_.emplace(key_scratch_, Place{shard, request.place, from.sin_addr.s_addr, ++admitted_});
        ++places_per_address_[from.sin_addr.s_addr];
        ++places_per_shard_[shard];
      }
    }
  }
  // what gave way ends now, so that a flood of requests can't pile up records and descriptors
  for (const std::size_t index : revoked) {
    if (options_.send) {
      shards_[index]->end_revoked();
    } else {
      shards_[index]->post_revocation();
    }
  }
  if (!request.place) {
    refuse(slot, from, 0, kTableFullText);
    return;
  }
  request.datagram.assign(datagram, datagram + length);
  request.datagram.push_back(0);
  hand_over(shard, std::move(request));
}

void Server::hand_over(std::size_t shard, PendingRequest request) {
  if (options_.send) {
    shards_[shard]->start_request(request);
  } else {
    shards_[shard]->post(std::move(request));
  }
}

// With places_lock_ held.
void Server::release(const std::string& key, const TransferSlot* place) {
  const auto found = places_.find(key);
  if (found == places_.end() || found->second.slot.get() != place) return;
  const auto count = places_per_address_.find(found->second.address);
  if (count != places_per_address_.end() && --count->second == 0) places_per_address_.erase(count);
  --places_per_shard_[found->second.shard];
  places_.erase(found);
}

// With places_lock_ held.
bool Server::table_full_for(const sockaddr_in& client, std::vector<std::size_t>& revoked) {
  for (;;) {
    const auto count = places_per_address_.find(client.sin_addr.s_addr);
    const bool address_full =
        count != places_per_address_.end() && count->second >= settings_.max_clients_per_address;
    // one host gets its share and no more: its own requests never push each other out
    if (address_full) return true;
    if (places_.size() < settings_.max_clients) return false;
    // A request whose answer nobody acknowledged gives way, the oldest first: requests forged from
    // many addresses can't hold the table, and a real client answers within its first round trip.
    // The one that gives way is told (an ERROR, as a refusal), so a real client does not wait.
    auto oldest = places_.end();
    for (auto place = places_.begin(); place != places_.end(); ++place) {
      if (place->second.slot->confirmed) continue;
      if (oldest == places_.end() || place->second.order < oldest->second.order) oldest = place;
    }
    if (oldest == places_.end()) return true;
    oldest->second.slot->revoked = true;
    revoked.push_back(oldest->second.shard);
    const std::string key = oldest->first;
    release(key, oldest->second.slot.get());
  }
}

void Server::expiry_walk() {
  for (auto& shard : shards_) shard->expiry_walk();
}

TransferShard::TransferShard(Server& server, std::size_t index) : server_(server), index_(index) {}

TransferShard::~TransferShard() = default;

bool TransferShard::allocate_buffers() {
  buffers_.reset(new (std::nothrow) std::uint8_t[kReceiveBatch * (Server::receive_capacity() + 1)]);
  if (!epoll_) epoll_ = net::Socket(::epoll_create1(EPOLL_CLOEXEC));
  if (!inbox_waker_) inbox_waker_ = net::Socket(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!buffers_ || !epoll_ || !inbox_waker_) return false;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = inbox_waker_.fd();
  ::epoll_ctl(epoll_.fd(), EPOLL_CTL_ADD, inbox_waker_.fd(), &event);
  return true;
}

void TransferShard::free_buffers() { buffers_.reset(); }

Transfer* TransferShard::find(const std::string& key) {
  const auto found = clients_.find(key);
  return found == clients_.end() ? nullptr : found->second.get();
}

TransferContext TransferShard::context(const std::uint8_t* received) {
  Server& server = server_;
  TransferContext made{server.settings_, server.log_,
                       [&server](Transfer& transfer, const void* data, std::size_t size) {
                         return server.send_for(transfer, data, size);
                       },
                       [&server](Transfer& transfer, const OutgoingDatagram* datagrams, std::size_t count) {
                         return server.send_batch_for(transfer, datagrams, count);
                       },
                       [&server] { return server.now(); }, received,
                       server.archive_rule_ ? &*server.archive_rule_ : nullptr, &server.quota_};
  made.stop = stop_;
  return made;
}

void TransferShard::post(PendingRequest request) {
  {
    std::lock_guard hold(inbox_lock_);
    inbox_.push_back(std::move(request));
  }
  inbox_waiting_ = true;
  const std::uint64_t one = 1;
  if (::write(inbox_waker_.fd(), &one, sizeof one) < 0) {
    // the counter is full: the shard has been woken already
  }
}

void TransferShard::post_revocation() {
  revocations_waiting_ = true;
  const std::uint64_t one = 1;
  if (::write(inbox_waker_.fd(), &one, sizeof one) < 0) {
    // the counter is full: the shard has been woken already
  }
}

void TransferShard::end_revoked() {
  TransferContext transfer_context = context(nullptr);
  for (auto entry = expiry_index_.begin(); entry != expiry_index_.end();) {
    Transfer& record = *entry->second;
    const auto next = std::next(entry);
    if (record.slot && record.slot->revoked) {
      record.slot.reset();
      send_error(transfer_context, record, 0, kTableFullText);
      remove(entry);
    }
    entry = next;
  }
}

void TransferShard::take_inbox() {
  std::uint64_t count = 0;
  if (::read(inbox_waker_.fd(), &count, sizeof count) < 0) {
    // nothing posted since the last read
  }
  std::vector<PendingRequest> requests;
  {
    std::lock_guard hold(inbox_lock_);
    requests.swap(inbox_);
    inbox_waiting_ = false;
  }
  for (const PendingRequest& request : requests) start_request(request);
  if (revocations_waiting_.exchange(false)) end_revoked();
}

void TransferShard::watch(Transfer& record) {
  for (const net::Socket* socket : {&record.socket, &record.stranger_socket}) {
    if (!*socket) continue;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = socket->fd();
    if (epoll_) ::epoll_ctl(epoll_.fd(), EPOLL_CTL_ADD, socket->fd(), &event);
    by_socket_[socket->fd()] = &record;
  }
  record.waiting_for_room = false;
}

void TransferShard::forget(Transfer& record) {
  for (const net::Socket* socket : {&record.socket, &record.stranger_socket}) {
    if (!*socket) continue;
    if (epoll_) ::epoll_ctl(epoll_.fd(), EPOLL_CTL_DEL, socket->fd(), nullptr);
    by_socket_.erase(socket->fd());
  }
}

void TransferShard::update_interest(Transfer& record) {
  if (!record.socket || !epoll_ || record.send_blocked == record.waiting_for_room) return;
  epoll_event event{};
  event.events = EPOLLIN | (record.send_blocked ? EPOLLOUT : 0u);
  event.data.fd = record.socket.fd();
  ::epoll_ctl(epoll_.fd(), EPOLL_CTL_MOD, record.socket.fd(), &event);
  record.waiting_for_room = record.send_blocked;
}

void TransferShard::settle(Transfer& record) {
  if (record.retry_count == kEnded && record.slot) {
    std::lock_guard hold(server_.places_lock_);
    server_.release(record.client_key, record.slot.get());
    record.slot.reset();
  }
  update_interest(record);
}

// The client answered from its own address and port: the place is its own now. (An archive
// write's slot became firm already, in accept_block, before its first block was written.)
void TransferShard::confirm(Transfer& record) {
  if (record.slot) record.slot->confirmed = true;
}

void TransferShard::start_request(const PendingRequest& request) {
  if (request.place->revoked) {
    server_.refuse(request.slot, request.from, 0, kTableFullText);
    return;
  }
  const auto* datagram = request.datagram.data();
  const int length = static_cast<int>(request.datagram.size() - 1);
  TransferContext transfer_context = context(datagram);
  std::string key;
  format_client_key(request.from, key);
  Transfer incoming;
  incoming.listening_slot = static_cast<std::uint8_t>(request.slot);
  incoming.client = request.from;
  incoming.local_address = request.local;
  incoming.received_length = length;
  incoming.client_key = key;
  incoming.slot = request.place;

  const auto found = clients_.find(key);
  if (found != clients_.end()) {
    // a new request of a client known here: what it had ends, its port carries the new transfer
    Transfer& record = *found->second;
    if (record.request_kind == kWrq && !record.completed && record.retry_count != kEnded)
      transfer_context.repeated_archive_session = record.archive_session;
    end_transfer(record);
    forget(record);
    incoming.socket = std::move(record.socket);
    incoming.stranger_socket = std::move(record.stranger_socket);
    incoming.server_port = record.server_port;
    record.server_port = 0;
    const std::shared_ptr<TransferSlot> old_place = std::move(record.slot);
    if (handle_request(transfer_context, incoming) == 0) {
      record = std::move(incoming);
      watch(record);
    } else {
      // the record keeps its places in the table and the index; the walk removes it
      record.slot = std::move(incoming.slot);
    }
    if (old_place && old_place != record.slot) {
      std::lock_guard hold(server_.places_lock_);
      server_.release(record.client_key, old_place.get());
    }
    settle(record);
    return;
  }
  if (handle_request(transfer_context, incoming) != 0) {
    settle(incoming);
    return;
  }
  auto record = std::unique_ptr<Transfer>(new (std::nothrow) Transfer(std::move(incoming)));
  if (!record) {
    server_.log_.message("Memory Error");
    end_transfer(incoming);
    settle(incoming);
    return;
  }
  Transfer* stored = record.get();
  clients_.emplace(stored->client_key, std::move(record));
  expiry_index_.emplace(stored->expiry_time, stored);
  watch(*stored);
  settle(*stored);
}

void TransferShard::handle_datagram(Transfer& record, const std::uint8_t* datagram, int length) {
  if (length < 4) return;
  TransferContext transfer_context = context(datagram);
  if (record.slot && record.slot->revoked) {
    // its place went to a newer request before the client answered
    record.slot.reset();
    send_error(transfer_context, record, 0, kTableFullText);
    return;
  }
  const std::uint16_t opcode = read16(datagram);
  const std::uint32_t blocks_before = record.block_count;
  record.received_length = length;
  // an archive goes only within its session: what is left of a transfer ends with it
  if (server_.archive_session_ended(record)) send_error(transfer_context, record, 2, server_.archive_end_text(record));
  if (opcode == kData && record.request_kind == kWrq) {
    if (static_cast<std::uint16_t>(length) > record.block_size + 4) {
      send_error(transfer_context, record, 4, "Error: Incoming Packet too large");
      settle(record);
      return;
    }
    const std::uint16_t block = read16(datagram + 2);
    if (record.retry_count == kEnded && record.completed && block == record.block_number) {
      // the final ACK was lost and the client sends its last block again: the file is whole, say so
      // again rather than let the client report a failed upload. A transfer that ended otherwise
      // (an ERROR, a lost client) has no ACK to repeat.
      server_.send_for(record, record.outgoing.bytes.data(), 4);
      return;
    }
    if (record.window_option) {
      accept_window_block(transfer_context, record, block);
      mid_window_ = record.window_count != 0 && record.retry_count != kEnded;
    } else if (record.retry_count <= kRetries && block == static_cast<std::uint16_t>(record.block_number + 1)) {
      ++record.block_count;
      record.block_number = block;
      record.retry_count = 0;
      record.repeat_answered = false;
      record.outgoing.set_header(kAck, block);
      accept_block(transfer_context, record);
    } else if (record.retry_count <= kRetries && record.block_count > 0 && block == record.block_number &&
               !record.repeat_answered && record.outgoing.opcode() == kAck) {
      // the client sent the block again: its ACK was lost. Answered at once rather than at our
      // time-out, and once only, so that a client answering each ACK with DATA can't start an echo
      record.repeat_answered = true;
      send_ack(transfer_context, record);
    }
    if (record.block_count > blocks_before) confirm(record);
    settle(record);
    return;
  }
  if (opcode == kAck && record.request_kind == kRrq) {
    if (record.window_size > 1) {
      acknowledge_window(transfer_context, record, read16(datagram + 2));
    } else if (record.retry_count <= kRetries && read16(datagram + 2) == record.block_number) {
      ++record.block_count;
      ++record.block_number;
      record.retry_count = 0;
      send_next_block(transfer_context, record);
    }
    if (record.block_count > blocks_before) confirm(record);
    settle(record);
    return;
  }
  if (static_cast<std::size_t>(length) > kMaxPlainDatagram) {
    send_error(transfer_context, record, 4, "Error: Incoming Packet too large");
  } else if (opcode == kRrq || opcode == kWrq) {
    // a request on the transfer's own port: the client starts over, as on the listening port
    PendingRequest request;
    request.slot = record.listening_slot;
    request.from = record.client;
    request.local = record.local_address;
    request.place = record.slot ? record.slot : std::make_shared<TransferSlot>();
    request.datagram.assign(datagram, datagram + length);
    request.datagram.push_back(0);
    start_request(request);
    return;
  } else if (opcode == kError) {
    record.outgoing.set_text(client_error_text(datagram, length));
    log_client(transfer_context, record);
    end_transfer(record);
  } else {
    send_error(transfer_context, record, 4, "Unexpected Option Code " + std::to_string(opcode));
  }
  settle(record);
}

void TransferShard::remove(std::multimap<std::int64_t, Transfer*>::iterator entry) {
  Transfer* record = entry->second;
  expiry_index_.erase(entry);
  end_transfer(*record);
  settle(*record);
  forget(*record);
  clients_.erase(record->client_key);
}

void TransferShard::expiry_walk() {
  const std::int64_t current = server_.now();
  TransferContext transfer_context = context(nullptr);
  auto entry = expiry_index_.begin();
  while (entry != expiry_index_.end() && entry->first <= current) {
    Transfer& record = *entry->second;
    if (record.slot && record.slot->revoked) {
      // its place went to a newer request
      const auto next = std::next(entry);
      record.slot.reset();
      send_error(transfer_context, record, 0, kTableFullText);
      remove(entry);
      entry = next;
      continue;
    }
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
    if (server_.archive_session_ended(record)) {
      send_error(transfer_context, record, 2, server_.archive_end_text(record));
      remove(entry);
    } else if (record.retry_count < kRetries) {
      bool resent = false;
      if (record.outgoing.opcode() == kData) {
        resent = send_next_block(transfer_context, record, true) == 0;
      } else {
        resent = server_.send_for(record, record.outgoing.bytes.data(), static_cast<std::size_t>(record.last_sent_length)) >= 0;
        if (!resent) end_transfer(record);
      }
      if (resent) {
        ++record.retry_count;
        record.expiry_time = current + record.timeout;
      }
      settle(record);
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

int TransferShard::receive_batch(Transfer& record, bool wait) {
  mid_window_ = false;
  // one call takes what has come: a window's blocks cost one system call and one wake-up
  mmsghdr messages[kReceiveBatch] = {};
  iovec parts[kReceiveBatch];
  const auto buffer_of = [this](std::size_t i) { return buffers_.get() + i * (Server::receive_capacity() + 1); };
  for (std::size_t i = 0; i < kReceiveBatch; ++i) {
    parts[i] = {buffer_of(i), Server::receive_capacity()};
    messages[i].msg_hdr.msg_iov = &parts[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  const int fd = record.socket.fd();
  const int count = ::recvmmsg(fd, messages, kReceiveBatch, wait ? MSG_WAITFORONE : MSG_DONTWAIT, nullptr);
  for (int i = 0; i < count; ++i) {
    const auto length = static_cast<int>(messages[i].msg_len);
    if (length < 4) continue;
    std::uint8_t* buffer = buffer_of(static_cast<std::size_t>(i));
    // the handlers never read past the datagram; one zero after it ends a text that has none
    buffer[length] = 0;
    handle_datagram(record, buffer, length);
    // a new request of the client may have moved the socket to a new record state: read no more
    if (record.socket.fd() != fd) break;
  }
  return count;
}

// The rest of a client's window follows at once: let the client run, then take what came, rather
// than sleep on the socket and be woken for each block. When that found nothing, the client runs
// on another CPU: a short nap lets it send a few more blocks, which one receive then takes, and its
// sends wake nobody. Bounded, so that time-outs, other transfers and the stop request get their turn.
bool TransferShard::take(Transfer& record, bool wait) {
  bool taken = false;
  bool within_window = false;
  bool napped = false;
  for (int round = 0; round < kMostYields && !stop_->is_set() && record.socket; ++round) {
    if (receive_batch(record, wait && round == 0) > 0) {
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
}

void TransferShard::answer_strangers(Transfer& record) {
  std::uint8_t buffer[kMaxPlainDatagram + 1];
  for (int round = 0; round < static_cast<int>(kReceiveBatch); ++round) {
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const long length = ::recvfrom(record.stranger_socket.fd(), buffer, sizeof buffer, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &from_length);
    if (length < 0) return;
    // RFC 1350: a datagram from another port than the transfer's client is answered and the
    // transfer goes on undisturbed; an ERROR is not answered
    if (length < 4 || read16(buffer) == kError || !server_.reply_budget_.take()) continue;
    OutgoingPacket packet;
    packet.set_header(kError, 5);
    packet.set_text("Unknown transfer ID");
    const std::size_t size = 4 + std::strlen(packet.text()) + 1;
    ::sendto(record.stranger_socket.fd(), packet.bytes.data(), size, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&from),
             sizeof from);
    server_.log_.client_message(from, {}, packet.text());
  }
}

void TransferShard::run(const net::StopFlag& stop) {
  stop_ = &stop;
  if (stop.wake_fd() >= 0) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = stop.wake_fd();
    ::epoll_ctl(epoll_.fd(), EPOLL_CTL_ADD, stop.wake_fd(), &event);
  }
  constexpr int kMostEvents = 64;
  epoll_event events[kMostEvents];
  // While the one transfer here flows, the receive waits for the next datagram itself: a lock-step
  // block then costs two system calls, not a wait as well. The wait is short, so that the stop
  // request and handed-over requests are seen soon; then the wait set takes over again.
  Transfer* flowing = nullptr;
  while (!stop.is_set()) {
    const auto still_alone = [&] {
      return flowing != nullptr && clients_.size() == 1 && clients_.begin()->second.get() == flowing &&
             flowing->retry_count != kEnded && flowing->socket;
    };
    if (still_alone() && !inbox_waiting_) {
      Transfer& lone = *flowing;
      if (!take(lone, true)) flowing = nullptr;
      settle(lone);
      expiry_walk();
      if (!still_alone()) flowing = nullptr;
      continue;
    }
    flowing = nullptr;
    const int ready = ::epoll_wait(epoll_.fd(), events, kMostEvents, server_.options_.pass_wait_ms);
    for (int i = 0; i < ready && !stop.is_set(); ++i) {
      const int fd = events[i].data.fd;
      if (fd == inbox_waker_.fd()) {
        take_inbox();
        continue;
      }
      const auto found = by_socket_.find(fd);
      if (found == by_socket_.end()) continue;
      Transfer& record = *found->second;
      if (fd == record.stranger_socket.fd()) {
        answer_strangers(record);
        continue;
      }
      if ((events[i].events & EPOLLOUT) != 0 && record.send_blocked) {
        TransferContext transfer_context = context(nullptr);
        continue_window(transfer_context, record);
      }
      if ((events[i].events & (EPOLLIN | EPOLLERR)) != 0 && take(record, false)) flowing = &record;
      settle(record);
    }
    expiry_walk();
    if (!still_alone()) flowing = nullptr;
  }
  if (stop.wake_fd() >= 0) ::epoll_ctl(epoll_.fd(), EPOLL_CTL_DEL, stop.wake_fd(), nullptr);
  stop_ = nullptr;
}

}  // namespace brenvik::tftp
