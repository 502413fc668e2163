#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tftp/log.h"

namespace brenvik::tftp {

inline constexpr std::size_t kMaxListenAddresses = 8;
inline constexpr std::size_t kMaxHomeEntries = 8;
inline constexpr std::size_t kMaxClientRanges = 32;
inline constexpr std::size_t kMaxAliasLength = 63;
inline constexpr std::size_t kMaxPathLength = 259;
inline constexpr std::uint32_t kMinBlockSize = 512;
inline constexpr std::uint32_t kMaxBlockSize = 65464;
inline constexpr std::uint32_t kDefaultTimeout = 3;
inline constexpr std::uint16_t kTftpPort = 69;
// Bounds of the client table: every record may hold two block buffers and an open file.
inline constexpr std::uint32_t kDefaultMaxClients = 64;
inline constexpr std::uint32_t kDefaultMaxClientsPerAddress = 16;
inline constexpr std::uint32_t kMostClients = 4096;
// Bound of one upload, in MiB: any host may write, and the disk is the user's. 4096 MiB is more
// than 65535 blocks of the largest size hold.
inline constexpr std::uint32_t kDefaultMaxUploadMib = 64;
inline constexpr std::uint32_t kMostUploadMib = 4096;
// Largest window (RFC 7440) granted. A window's blocks go out back to back, so the default keeps one
// transfer's burst within what a socket buffer and a small camera take.
inline constexpr std::uint32_t kDefaultMaxWindowSize = 64;
inline constexpr std::uint32_t kMostWindowSize = 65535;
// Bound of all the served folders' files together, in MiB: many uploads must not fill the disk.
inline constexpr std::uint32_t kDefaultMaxRootMib = 256;
inline constexpr std::uint32_t kMostRootMib = 65536;
// Bound of the new files one client address may leave in the served folders: any host may write,
// and a folder of countless empty files is a burden too.
inline constexpr std::uint32_t kDefaultMaxFilesPerClient = 256;
inline constexpr std::uint32_t kMostFilesPerClient = 1000000;

struct ListenAddress {
  in_addr address{};  // network byte order
  std::uint16_t port = 0;
};

// An alias and its folder, which always ends in "/"; the root folder has an empty alias.
struct HomeEntry {
  std::string alias;
  std::string path;
};

// Inclusive, host byte order.
struct ClientRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

struct ServerSettings {
  std::vector<ListenAddress> listen;
  std::vector<HomeEntry> homes;  // one root entry, or one to eight aliases
  std::vector<ClientRange> clients;  // empty: every client permitted
  bool read_allowed = true;
  bool create_allowed = true;
  bool overwrite_allowed = true;
  std::uint32_t max_block_size = kMaxBlockSize;
  std::uint32_t default_timeout = kDefaultTimeout;
  std::uint32_t max_clients = kDefaultMaxClients;  // records in the client table, ended ones included
  std::uint32_t max_clients_per_address = kDefaultMaxClientsPerAddress;
  std::uint32_t max_upload_mib = kDefaultMaxUploadMib;  // "max_upload_mib"
  std::uint32_t max_window_size = kDefaultMaxWindowSize;  // "windowsize"
  std::uint32_t max_root_mib = kDefaultMaxRootMib;      // "max_root_mib"
  std::uint32_t max_files_per_client = kDefaultMaxFilesPerClient;  // "max_files_per_client"

  std::uint64_t max_upload_bytes() const { return std::uint64_t{max_upload_mib} << 20; }
  std::uint64_t max_root_bytes() const { return std::uint64_t{max_root_mib} << 20; }

  bool has_aliases() const { return !homes.empty() && !homes.front().alias.empty(); }
  bool client_permitted(in_addr address) const;
};

// Clears everything a start rebuilds. Max block size and default timeout are kept: they start
// from their defaults with the process and only the settings file changes them.
void reset_for_start(ServerSettings& settings);

// Reads the four sections from the text of a settings file, warning through the log.
// default_root is the folder used when "HOME" gives nothing.
void apply_settings_text(std::string_view text, const std::filesystem::path& default_root, ServerLog& log,
                         ServerSettings& settings);

// The same from a file; a missing or unreadable file reads as empty, and so does one that another
// user owns or may write (or whose folder is such), with a line saying so.
void apply_settings_file(const std::filesystem::path& file, const std::filesystem::path& default_root,
                         ServerLog& log, ServerSettings& settings);

// The start-up summary lines (aliases, clients, sizes, permissions); the listening lines are the server's.
void log_settings_summary(const ServerSettings& settings, ServerLog& log);

// inet_addr's reading of an address text: 0xffffffff (network order) when it is not one.
std::uint32_t inet_address_value(std::string_view text);

// atoi-like: optional sign and leading digits, saturating at the 32-bit range; 0 when no number.
std::int64_t decimal_value(std::string_view text);

}  // namespace brenvik::tftp
