#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/socket.h"
#include "net/waker.h"
#include "tftp/log.h"
#include "tftp/root_guard.h"
#include "tftp/root_quota.h"
#include "tftp/settings.h"
#include "tftp/transfer.h"

namespace brenvik::tftp {

inline constexpr std::size_t kMaxPlainDatagram = 516;
inline constexpr std::size_t kMaxUdpPayload = 65507;
inline constexpr std::size_t kReceiveBatch = 16;  // datagrams taken with one receive call

struct ListeningSlot {
  net::Socket socket;
  in_addr address{};   // network byte order, 0.0.0.0 for every local address
  std::uint16_t port = 0;
};

struct ServerOptions {
  std::function<std::int64_t()> now;  // seconds since 1970; default: time()
  int pass_wait_ms = 1000;            // longest wait of one pass
  // Replaces the sockets' sends (the fuzz target runs without a network): the port the datagram
  // leaves from (a listening port, or the transfer's own, numbered from kFirstOwnPort without
  // sockets), the datagram and its destination.
  std::function<long(std::uint16_t from_port, const void* data, std::size_t size, const sockaddr_in& to)> send;
  // The port-69 helper asked when binding 69 is not allowed; empty: the one beside the program.
  std::filesystem::path bind_helper;
  // Threads that run the transfers; 0: one per hardware thread, at most kMostServerThreads.
  unsigned threads = 0;
};

inline constexpr unsigned kMostServerThreads = 8;
// The first transfer port handed out when sends are injected (no sockets).
inline constexpr std::uint16_t kFirstOwnPort = 50000;

// Replies to senders that have no transfer (strangers, refused requests): a forged flood must not
// make the server a reflector, nor fill its socket buffers. A bucket refilled with real time.
class ReplyBudget {
 public:
  bool take();

 private:
  std::mutex lock_;
  double tokens_ = -1;  // full at the first take
  std::chrono::steady_clock::time_point last_{};
};

// A request on its way from the listening socket to the thread that runs its transfer.
struct PendingRequest {
  int slot = 0;
  std::vector<std::uint8_t> datagram;  // one zero after its end
  sockaddr_in from{};
  in_addr local{};  // the address it came to, network byte order
  std::shared_ptr<TransferSlot> place;
};

class Server;

// One thread's share of the transfers: its own client table, expiry index, receive buffers and
// wait set. Only its thread touches them.
class TransferShard {
 public:
  TransferShard(Server& server, std::size_t index);
  ~TransferShard();
  TransferShard(const TransferShard&) = delete;
  TransferShard& operator=(const TransferShard&) = delete;

  bool allocate_buffers();
  void free_buffers();
  // The shard's thread: its transfers' sockets, the requests handed over, time-outs; until stop.
  void run(const net::StopFlag& stop);
  // Hands a request over from any thread.
  void post(PendingRequest request);
  // Some transfer here gave its place to a newer request (any thread): it ends at once.
  void post_revocation();
  void end_revoked();

  // On the shard's thread, or the caller's when the server runs without threads:
  void start_request(const PendingRequest& request);
  void handle_datagram(Transfer& record, const std::uint8_t* datagram, int length);
  void expiry_walk();
  Transfer* find(const std::string& key);
  std::size_t transfer_count() const { return clients_.size(); }

 private:
  TransferContext context(const std::uint8_t* received);
  void take_inbox();
  // Takes what came on the transfer's socket; with wait, the receive waits for the first.
  bool take(Transfer& record, bool wait);
  int receive_batch(Transfer& record, bool wait);
  void answer_strangers(Transfer& record);
  void watch(Transfer& record);
  void forget(Transfer& record);
  void update_interest(Transfer& record);
  // After a record was handled: an ended one frees its place in the table.
  void settle(Transfer& record);
  void confirm(Transfer& record);
  void remove(std::multimap<std::int64_t, Transfer*>::iterator entry);

  Server& server_;
  std::size_t index_;
  std::map<std::string, std::unique_ptr<Transfer>> clients_;
  // 64-bit seconds: a 32-bit key would wrap in 2038
  std::multimap<std::int64_t, Transfer*> expiry_index_;
  std::unordered_map<int, Transfer*> by_socket_;  // both sockets of each transfer
  net::Socket epoll_;
  net::Socket inbox_waker_;  // an eventfd
  std::mutex inbox_lock_;
  std::vector<PendingRequest> inbox_;
  std::atomic<bool> inbox_waiting_{false};
  std::atomic<bool> revocations_waiting_{false};
  // kReceiveBatch datagrams of any size; not cleared: each holds only what a receive put there
  std::unique_ptr<std::uint8_t[]> buffers_;
  const net::StopFlag* stop_ = nullptr;
  // the last datagram handled was a block inside a window: more are on their way
  bool mid_window_ = false;
};

// The TFTP server: settings, listening sockets (they take only requests), the table's bounds, and
// a few threads that each run a share of the transfers, every transfer on a port of its own.
// One object lives across restarts, so transfers left running carry on after the next start.
class Server {
 public:
  explicit Server(ServerLog& log, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Start-up: banner, settings file, listening sockets, summary. False when no socket could be
  // bound, or when a folder to serve holds a guarded folder (refusal() says why); the message is
  // logged and nothing listens.
  bool start(const std::filesystem::path& settings_file, const std::filesystem::path& default_root);
  // Folders that the settings file's folders to serve may not hold, from the next start on.
  void set_guarded_folders(std::vector<GuardedFolder> folders) { guarded_ = std::move(folders); }
  // Why the last start() refused to serve, if it did.
  const std::optional<std::string>& refusal() const { return refusal_; }
  // Start-up from settings already in hand (tests): binds and logs the summary.
  bool start_with(const ServerSettings& settings);
  // Settings without binding anything (the fuzz target drives the server through handle_datagram).
  void use_settings(const ServerSettings& settings) {
    settings_ = settings;
    quota_.count(served_folders());
  }
  // The configuration archives' rule for the requests from now on; without one they are files
  // like any other.
  void set_archive_rule(std::optional<ArchiveRule> rule) { archive_rule_ = std::move(rule); }
  // Where to listen, port 69, when the settings file has no "LISTEN-ON": the chosen adapter's
  // address rather than every local address (0.0.0.0, the default).
  void set_default_address(in_addr address) { default_address_ = address; }

  // Serves until stop is set. False when the receive buffers could not be had ("Memory Error").
  // The listening sockets stay bound after it: the next start keeps those it listens on again,
  // so that no other program can take the port in between.
  bool run(const net::StopFlag& stop);
  // The addresses and ports the listening sockets hold.
  std::vector<app::HeldPort> held_ports() const;

  // Without threads and sockets, for tests and the fuzz target: a datagram in the receive buffer
  // from a client, as if it came to the listening slot, or to the client's transfer port when it
  // has a transfer; the time-outs of every transfer.
  bool allocate_receive_buffer();
  std::uint8_t* receive_buffer() { return receive_buffer_.get(); }
  // Room for any UDP datagram, so none is cut short: a cut DATA would pass for a last block, and a
  // transfer left from a start with a larger block size may still be running.
  static constexpr std::size_t receive_capacity() { return kMaxUdpPayload; }
  void handle_datagram(int slot, int length, const sockaddr_in& from);
  void expiry_walk();

  const ServerSettings& settings() const { return settings_; }
  // The folders the settings serve, and the archives' folder.
  std::vector<std::filesystem::path> served_folders() const;
  const RootQuota& quota() const { return quota_; }
  const std::vector<ListeningSlot>& listening() const { return listening_; }
  // Records of every thread (ended ones included); only while no thread runs.
  std::size_t transfer_count() const;
  void close_listening();

 private:
  friend class TransferShard;

  bool open_listening();
  bool bind_through_helper(int bind_error, const ListenAddress& listen, net::Socket& socket);
  void receive_listening(std::size_t slot);
  // A datagram that came to a listening socket: requests go to a shard, the rest is refused.
  void listening_datagram(int slot, const std::uint8_t* datagram, int length, const sockaddr_in& from, in_addr local);
  void admit(int slot, const std::uint8_t* datagram, int length, const sockaddr_in& from, in_addr local);
  // ERROR to a sender without a transfer, within the reply budget, and logged.
  void refuse(int slot, const sockaddr_in& to, std::uint16_t code, std::string_view text);
  void hand_over(std::size_t shard, PendingRequest request);
  // True when the client may have no further place, after unanswered requests have given way.
  // The shards whose transfers gave way are added to revoked.
  bool table_full_for(const sockaddr_in& client, std::vector<std::size_t>& revoked);
  void release(const std::string& key, const TransferSlot* place);
  // A transfer of an archive whose configuration session has ended.
  bool archive_session_ended(const Transfer& record) const;
  // What such a transfer is told: its session ended, or a newer write of the camera took its place.
  std::string_view archive_end_text(const Transfer& record) const;
  // The transfer's own port, made at its first answer.
  bool open_own_port(Transfer& transfer);
  long send_for(Transfer& transfer, const void* data, std::size_t size);
  long send_batch_for(Transfer& transfer, const OutgoingDatagram* datagrams, std::size_t count);
  long send_from_listening(int slot, const void* data, std::size_t size, const sockaddr_in& to);
  std::int64_t now() const;

  ServerLog& log_;
  ServerOptions options_;
  ServerSettings settings_;
  // before the transfers: their uploads give back what they took when they go
  RootQuota quota_;
  std::optional<ArchiveRule> archive_rule_;
  in_addr default_address_{};  // 0.0.0.0
  std::vector<GuardedFolder> guarded_;
  std::optional<std::string> refusal_;
  std::vector<ListeningSlot> listening_;
  std::unique_ptr<std::uint8_t[]> receive_buffer_;
  std::unique_ptr<std::uint8_t[]> batch_buffers_;  // datagrams 2 and on of a listening receive
  std::vector<std::unique_ptr<TransferShard>> shards_;
  std::string key_scratch_;  // the sender's key, kept so that no datagram allocates one
  std::vector<std::uint8_t> send_scratch_;  // a batch's datagram made whole for the injected send
  std::atomic<std::uint32_t> next_own_port_{0};  // ports handed out without sockets
  ReplyBudget reply_budget_;

  // The table's places, shared by the listening side and the shards: the transfers that run (an
  // ended one gives its place back), by client key.
  struct Place {
    std::size_t shard = 0;
    std::shared_ptr<TransferSlot> slot;
    std::uint32_t address = 0;  // network byte order
    std::uint64_t order = 0;    // when it was admitted
  };
  std::mutex places_lock_;
  std::map<std::string, Place> places_;
  std::map<std::uint32_t, std::uint32_t> places_per_address_;
  std::vector<std::size_t> places_per_shard_;
  std::uint64_t admitted_ = 0;
};

}  // namespace brenvik::tftp
