#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace brenvik::app {

// The configuration archives in the program directory: the camera fetches the first after
// "INCONF" and delivers the second after "OUTCONF".
inline constexpr const char* kImportArchive = "tmp_import_gz";
inline constexpr const char* kExportArchive = "tmp_export_gz";

// Who may move the configuration archives over TFTP: the camera of the running configuration
// session, or nobody. The session worker opens it for its camera while the session runs; the
// TFTP server asks it for those two names only. Any thread may call it.
class ArchiveAccess {
 public:
  void open_for(in_addr camera);
  void close();
  std::optional<in_addr> camera() const;

  // A read of "tmp_import_gz" or a write of "tmp_export_gz", from the session's camera only;
  // nobody writes "tmp_import_gz" or reads "tmp_export_gz". false for any other name.
  bool permits(std::string_view archive_name, bool write, in_addr client) const;

 private:
  mutable std::mutex lock_;
  std::optional<std::uint32_t> camera_;  // network byte order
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
