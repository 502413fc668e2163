#pragma once
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace brenvik::app {

// The configuration archives in the program directory: the camera fetches the first after
// "INCONF" and delivers the second after "OUTCONF".
inline constexpr const char* kImportArchive = "tmp_import_gz";
inline constexpr const char* kExportArchive = "tmp_export_gz";

// The archive name a file name stands for, matched without regard to ASCII case (a data folder on
// vfat, exfat or a casefolded file system takes "TMP_EXPORT_GZ" for the same file); empty for any
// other name.
std::string_view archive_name_matching(std::string_view file_name);

// A socket the program's own TFTP server holds: address (network byte order, 0.0.0.0 for every
// local address) and port.
struct HeldPort {
  in_addr address{};
  std::uint16_t port = 0;
};

// Who may move the configuration archives over TFTP: the camera of the running configuration
// session, or nobody. The session worker opens it for its camera while the session runs; the
// TFTP server asks it for those two names only. It also knows which ports the server holds, so
// that no session starts while another program would get the camera's archive. Any thread may
// call it.
class ArchiveAccess {
 public:
  // A new session for the camera; its number (never 0).
  std::uint64_t open_for(in_addr camera);
  void close();
  std::optional<in_addr> camera() const;

  // A read of "tmp_import_gz" or a write of "tmp_export_gz", from the session's camera only;
  // nobody writes "tmp_import_gz" or reads "tmp_export_gz". false for any other name.
  bool permits(std::string_view archive_name, bool write, in_addr client) const;
  // As permits, and one write of "tmp_export_gz" at a time. A write holds that slot only
  // provisionally until its first DATA arrives (first_data_arrived): a host forging the camera's
  // address that never sends data must not keep the camera's own write out, so a new write from
  // the camera's address supersedes a provisional one (is_open turns false for it); once data
  // came, later writes are refused. again: the grant a repeated request of the same transfer had.
  // A grant number (never 0) for the transfer to carry, or 0 when refused.
  std::uint64_t admit(std::string_view archive_name, bool write, in_addr client, std::uint64_t again = 0);
  // Whether a transfer of that grant may go on: its session still runs, and no later write took
  // its place.
  bool is_open(std::uint64_t grant) const;
  // Whether that grant's write was superseded by a later one within the running session.
  bool superseded(std::uint64_t grant) const;
  // Why a transfer of that grant may not go on, for the client's ERROR; empty while it may.
  std::string_view end_text(std::uint64_t grant) const;
  // The server tells of the first DATA of a write it admitted: the write holds the slot for good.
  void first_data_arrived(std::uint64_t grant);
  // The server tells of a write of "tmp_export_gz" that completed within its session.
  void export_completed(std::uint64_t grant);
  // Whether the last session (running or closed) got a completed delivery of "tmp_export_gz".
  bool export_delivered() const;

  // The folders the server serves (its settings' root or aliases, and the archives' folder), as
  // its last start left them: nothing the program keeps for the user alone may be saved there.
  void set_served_folders(std::vector<std::filesystem::path> folders);
  // The served folder that holds path (links followed), or nullopt.
  std::optional<std::filesystem::path> served_folder_holding(const std::filesystem::path& path) const;

  // The ports the server holds, as its last start left them (none after a failed start).
  void set_held_ports(std::vector<HeldPort> ports);
  // Whether the server holds port on local (or on every local address).
  bool holds(in_addr local, std::uint16_t port) const;
  // Waits until the server has reported a start, at most limit; whether it has.
  bool wait_for_server(std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable server_reported_;
  std::optional<std::uint32_t> camera_;  // network byte order
  std::uint64_t session_ = 0;            // the running session's number, 0 when none runs
  std::uint64_t last_number_ = 0;     // sessions and write grants draw from one count
  std::uint64_t writer_ = 0;          // the grant holding the export write, 0 when none
  bool writer_firm_ = false;          // its first DATA arrived
  bool export_delivered_ = false;
  std::vector<std::filesystem::path> served_;
  bool server_known_ = false;
  std::vector<HeldPort> held_;
};

// Opens the access for a camera for the life of the object.
class ArchiveAccessScope {
 public:
  ArchiveAccessScope(ArchiveAccess& access, in_addr camera) : access_(access) { access_.open_for(camera); }
  ~ArchiveAccessScope() { access_.close(); }
  ArchiveAccessScope(const ArchiveAccessScope&) = delete;
  ArchiveAccessScope& operator=(const ArchiveAccessScope&) = delete;

 private:
  ArchiveAccess& access_;
};

}  // namespace brenvik::app
