#include "app/archive_access.h"

namespace brenvik::app {

namespace {
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
}  // namespace

std::string_view archive_name_matching(std::string_view file_name) {
  for (const std::string_view name : {std::string_view(kImportArchive), std::string_view(kExportArchive)})
    if (equal_ignoring_ascii_case(file_name, name)) return name;
  return {};
}

std::uint64_t ArchiveAccess::open_for(in_addr camera) {
  std::lock_guard guard(lock_);
  camera_ = camera.s_addr;
  session_ = ++last_session_;
  export_taken_ = false;
  export_delivered_ = false;
  return session_;
}

void ArchiveAccess::close() {
  std::lock_guard guard(lock_);
  camera_.reset();
  session_ = 0;
}

std::optional<in_addr> ArchiveAccess::camera() const {
  std::lock_guard guard(lock_);
  if (!camera_) return std::nullopt;
  in_addr address{};
  address.s_addr = *camera_;
  return address;
}

bool ArchiveAccess::permits(std::string_view archive_name, bool write, in_addr client) const {
  const bool import_archive = archive_name == kImportArchive;
  if (!import_archive && archive_name != kExportArchive) return false;
  // the camera fetches the import archive and delivers the export archive, never the other way
  if (write == import_archive) return false;
  std::lock_guard guard(lock_);
  return camera_ && *camera_ == client.s_addr;
}

std::uint64_t ArchiveAccess::admit(std::string_view archive_name, bool write, in_addr client, std::uint64_t again) {
  if (!permits(archive_name, write, client)) return 0;
  std::lock_guard guard(lock_);
  if (session_ == 0) return 0;
  if (write) {
    if (export_taken_ && again != session_) return 0;
    export_taken_ = true;
  }
  return session_;
}

bool ArchiveAccess::is_open(std::uint64_t session) const {
  std::lock_guard guard(lock_);
  return session != 0 && session == session_;
}

void ArchiveAccess::export_completed(std::uint64_t session) {
  std::lock_guard guard(lock_);
  if (session != 0 && session == session_) export_delivered_ = true;
}

bool ArchiveAccess::export_delivered() const {
  std::lock_guard guard(lock_);
  return export_delivered_;
}

void ArchiveAccess::set_held_ports(std::vector<HeldPort> ports) {
  {
    std::lock_guard guard(lock_);
    held_ = std::move(ports);
    server_known_ = true;
  }
  server_reported_.notify_all();
}

bool ArchiveAccess::holds(in_addr local, std::uint16_t port) const {
  std::lock_guard guard(lock_);
  for (const HeldPort& held : held_)
    if (held.port == port && (held.address.s_addr == INADDR_ANY || held.address.s_addr == local.s_addr)) return true;
  return false;
}

bool ArchiveAccess::wait_for_server(std::chrono::milliseconds limit) const {
  std::unique_lock guard(lock_);
  return server_reported_.wait_for(guard, limit, [this] { return server_known_; });
}

}  // namespace brenvik::app
