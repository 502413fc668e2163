#include "app/archive_access.h"

namespace brenvik::app {

void ArchiveAccess::open_for(in_addr camera) {
  std::lock_guard guard(lock_);
  camera_ = camera.s_addr;
}

void ArchiveAccess::close() {
  std::lock_guard guard(lock_);
  camera_.reset();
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

}  // namespace brenvik::app
