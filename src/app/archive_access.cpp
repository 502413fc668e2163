/*
 * Decides which TFTP client may move the two configuration archives, and records which folders and
 * ports the TFTP server holds. Sessions and write grants draw from one rising counter, so within a
 * running session any grant above the session number is a write of that session. open_for must
 * come before admit hands out anything; close ends every grant at once. The server calls admit,
 * then first_data_arrived and export_completed as a write goes on, and checks is_open or end_text
 * to keep going. One mutex guards all of this state, and set_held_ports wakes wait_for_server
 * through the condition variable.
 */
#include "app/archive_access.h"

#include "app/served_folders.h"

namespace brenvik::app {

namespace {
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters are folded, so any other byte must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
}  // namespace

std::string_view archive_name_matching(std::string_view file_name) {
  // The canonical spelling is returned, so callers compare against the constants and not the
  // client's casing.
  for (const std::string_view name : {std::string_view(kImportArchive), std::string_view(kExportArchive)})
    if (equal_ignoring_ascii_case(file_name, name)) return name;
  return {};
}

std::uint64_t ArchiveAccess::open_for(in_addr camera) {
  std::lock_guard guard(lock_);
  camera_ = camera.s_addr;
  // Because the number comes from the shared counter, it is larger than every grant of an earlier
  // session.
  session_ = ++last_number_;
  writer_ = 0;
  writer_firm_ = false;
  // export_delivered_ is reset only here and not in close, so the result of the last session can
  // still be read after it has ended.
  export_delivered_ = false;
  return session_;
}

void ArchiveAccess::close() {
  std::lock_guard guard(lock_);
  camera_.reset();
  session_ = 0;
  writer_ = 0;
  writer_firm_ = false;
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
  // permits ran under a separate lock, so the session may have closed in between.
  if (session_ == 0) return 0;
  // Reads share the session's own number as their grant.
  if (!write) return session_;
  // the same transfer asking again keeps its place; a delivery under way keeps it from anybody else
  if (writer_ != 0 && again == writer_) return writer_;
  if (writer_ != 0 && writer_firm_) return 0;
  // A new write replaces a provisional one, and the old grant stops passing is_open.
  writer_ = ++last_number_;
  writer_firm_ = false;
  return writer_;
}

bool ArchiveAccess::is_open(std::uint64_t grant) const {
  std::lock_guard guard(lock_);
  if (grant == 0 || session_ == 0) return false;
  return grant == session_ || grant == writer_;
}

bool ArchiveAccess::superseded(std::uint64_t grant) const {
  std::lock_guard guard(lock_);
  // the running session's write grants are numbered after it; a read's grant is the session's own
  return grant != 0 && session_ != 0 && grant > session_ && grant != writer_;
}

std::string_view ArchiveAccess::end_text(std::uint64_t grant) const {
  if (is_open(grant)) return {};
  // A grant that is neither open nor superseded belongs to a closed or earlier session.
  return superseded(grant) ? "A newer request of the archive took its place" : "The configuration session has ended";
}

void ArchiveAccess::first_data_arrived(std::uint64_t grant) {
  std::lock_guard guard(lock_);
  // A stale grant is ignored, so data from a superseded write cannot make the current writer firm.
  if (grant != 0 && grant == writer_ && session_ != 0) writer_firm_ = true;
}

void ArchiveAccess::export_completed(std::uint64_t grant) {
  std::lock_guard guard(lock_);
  if (grant != 0 && grant == writer_ && session_ != 0) export_delivered_ = true;
}

bool ArchiveAccess::export_delivered() const {
  std::lock_guard guard(lock_);
  return export_delivered_;
}

void ArchiveAccess::set_served_folders(std::vector<std::filesystem::path> folders) {
  std::lock_guard guard(lock_);
  served_ = std::move(folders);
}

std::optional<std::filesystem::path> ArchiveAccess::served_folder_holding(const std::filesystem::path& path) const {
  // The list is copied so that folder_holding, which follows links on the file system, runs
  // without holding the lock.
  std::vector<std::filesystem::path> served;
  {
    std::lock_guard guard(lock_);
    served = served_;
  }
  return folder_holding(served, path);
}

void ArchiveAccess::set_held_ports(std::vector<HeldPort> ports) {
  {
    std::lock_guard guard(lock_);
    held_ = std::move(ports);
    // server_known_ stays true after the first report, even when a later start left no ports.
    server_known_ = true;
  }
  // The notification is sent after the lock is released, so the woken waiter does not block on it
  // at once.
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
  // The predicate guards against spurious wake-ups and also returns at once when a report came
  // before the call.
  return server_reported_.wait_for(guard, limit, [this] { return server_known_; });
}

}  // namespace brenvik::app
