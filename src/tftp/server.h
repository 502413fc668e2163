#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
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
  // Replaces the sockets' sendto (the fuzz target runs without a network).
  std::function<long(int slot, const void* data, std::size_t size, const sockaddr_in& to)> send;
  // The port-69 helper asked when binding 69 is not allowed; empty: the one beside the program.
  std::filesystem::path bind_helper;
};

// The single-thread TFTP server: settings, listening sockets, client table and expiry index.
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

  // Passes until stop is found set after one. False when the receive buffer could not be had
  // ("Memory Error"). The listening sockets stay bound after it: the next start keeps those it
  // listens on again, so that no other program can take the port in between.
  bool run(const net::StopFlag& stop);
  // The addresses and ports the listening sockets hold.
  std::vector<app::HeldPort> held_ports() const;

  // The parts of a pass, for tests and the fuzz target.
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
  std::size_t transfer_count() const { return clients_.size(); }
  void close_listening();

 private:
  bool open_listening();
  bool bind_through_helper(int bind_error, const ListenAddress& listen, net::Socket& socket);
  // Takes and handles what has come on a slot; how many datagrams, or -1. With wait, the receive
  // itself waits for the first (up to the socket's receive time-out).
  int receive_batch(int slot, bool wait = false);
  void remove(std::multimap<std::int64_t, Transfer*>::iterator entry);
  // A transfer of an archive whose configuration session has ended.
  bool archive_session_ended(const Transfer& record) const;
  // What such a transfer is told: its session ended, or a newer write of the camera took its place.
  std::string_view archive_end_text(const Transfer& record) const;
  // True when the client may have no further record, after ended records have given way.
  bool table_full_for(const sockaddr_in& client);
  std::uint32_t records_of(const sockaddr_in& client) const;
  long send(int slot, const void* data, std::size_t size, const sockaddr_in& to);
  long send_batch(int slot, const OutgoingDatagram* datagrams, std::size_t count, const sockaddr_in& to);
  std::int64_t now() const;
  TransferContext context();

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
  // datagrams 2 and on of a receive batch, and the one being handled (none: the receive buffer)
  std::unique_ptr<std::uint8_t[]> batch_buffers_;
  const std::uint8_t* datagram_ = nullptr;
  // the last datagram handled was a block inside a window: more are on their way
  bool mid_window_ = false;
  std::map<std::string, std::unique_ptr<Transfer>> clients_;
  std::map<std::uint32_t, std::uint32_t> records_per_address_;  // network byte order address
  std::vector<std::uint8_t> send_scratch_;  // a batch's datagram made whole for the injected send
  std::string key_scratch_;  // the sender's key, kept so that no datagram allocates one
  // 64-bit seconds: a 32-bit key would wrap in 2038
  std::multimap<std::int64_t, Transfer*> expiry_index_;
};

}  // namespace brenvik::tftp
