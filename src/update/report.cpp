#include "update/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/diagnostics.h"
#include "common/replace_file.h"
#include "common/write_all.h"
#include "http/camera_http.h"
#include "update/file_slots.h"

namespace brenvik::update {

namespace {
const char* reason_text(std::int32_t result) {
  switch (result) {
    case http::kResultInvalidFirmware: return "Invalid firmware";
    case http::kResultNetworkError: return "Encounter network error";
    case http::kResultFileNotOpened: return "Failed to open file";
    case http::kResultUnauthorized: return "Unauthorized, might be wrong user/password";
    case http::kResultAbortedByValidation: return "Abort by firmware validation process";
    case http::kResultFileChanged: return "the file changed since Start";
    case http::kResultHttpStatus: return "HTTP error, the camera answered with an error page";
    default: return "";
  }
}

constexpr const char* kCaption = "Upload firmware result";
}  // namespace

std::string result_line(const CameraResult& camera, bool restart) {
  std::string line = "IP: " + camera.address.str();
  if (camera.result == kResultNotAttempted) {
    line += ", not attempted";
  } else if (camera.result != 0) {
    line += ", upload failed, ";
    if (const std::string_view label = kind_label(camera.file_kind); !label.empty()) line.append(label).append(": ");
    line += reason_text(camera.result);
  } else {
    if (camera.file_kind != kFileNone) line += ", upload succeeded";
    if (restart) line += ", run reboot/reset";
  }
  line += '\n';
  return line;
}

std::string report_file_name(const std::tm& local_time) {
  char name[64];
  std::snprintf(name, sizeof name, "FWUpload_%04d%02d%02d_%02d%02d%02d.txt", local_time.tm_year + 1900,
                local_time.tm_mon + 1, local_time.tm_mday, local_time.tm_hour, local_time.tm_min, local_time.tm_sec);
  return name;
}

namespace {
int create_new(int folder_fd, const std::string& name) {
  // O_EXCL never follows a link, nor opens a file someone placed there
  return ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

bool name_taken(int folder_fd, const std::string& name) {
  struct stat status {};
  return ::fstatat(folder_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Room for what is sure to come: the kernel's own, or, where it keeps none, what is free now.
int keep_room(int fd, const std::filesystem::path& folder, std::uint64_t bytes) {
  if (bytes == 0) return 0;
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0) return 0;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  struct statvfs disk {};
  if (::statvfs(folder.c_str(), &disk) != 0) return errno;
  return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize >= bytes ? 0 : ENOSPC;
}
}  // namespace

std::uint64_t report_room(std::size_t cameras) {
  // a line and a verification line per camera, and its part of the summary, with room to spare
  return 8192 + static_cast<std::uint64_t>(cameras) * (2 * 256 + 2048);
}

ReportFile::ReportFile(const std::filesystem::path& folder) {
  std::error_code unknown;
  std::filesystem::path where = folder.empty() ? std::filesystem::current_path(unknown) : folder;
  if (where.empty()) where = ".";  // a current folder without a name (removed): its errors still name a path
  const std::time_t now = std::time(nullptr);
  std::tm local_time{};
  localtime_r(&now, &local_time);
  std::string stem = report_file_name(local_time);
  stem.resize(stem.size() - 4);  // ".txt"
  path_ = where / (stem + ".txt");
  const int folder_fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) {
    fail("can't open the folder " + where.string(), errno);
    return;
  }
  for (int copy = 1; copy <= 100; ++copy) {
    const std::string name = copy == 1 ? stem : stem + "_" + std::to_string(copy);
    path_ = where / (name + ".txt");
    // the summary's name must be free as well: it is put there at the end
    if (name_taken(folder_fd, name + ".json")) continue;
    const int text_fd = create_new(folder_fd, name + ".txt");
    if (text_fd < 0) {
      if (errno == EEXIST) continue;
      fail("can't create " + path_.string(), errno);
      break;
    }
    text_fd_ = text_fd;
    made_ = true;
    break;
  }
  if (text_fd_ < 0 && error_.empty()) fail("can't create " + path_.string(), EEXIST);
  ::close(folder_fd);
}

ReportFile::~ReportFile() {
  if (text_fd_ >= 0) ::close(text_fd_);
}

void ReportFile::fail(const std::string& what, int error_number) {
  if (error_.empty()) error_ = what + ": " + std::strerror(error_number != 0 ? error_number : EIO);
  failed_ = true;
}

std::filesystem::path ReportFile::summary_path() const {
  std::filesystem::path path = path_;
  path.replace_extension(".json");
  return path;
}

bool ReportFile::reserve(std::uint64_t bytes) {
  if (!ok()) return false;
  if (const int error_number = keep_room(text_fd_, path_.parent_path(), bytes); error_number != 0) {
    fail("no room for " + std::to_string(bytes) + " bytes of the report at " + path_.string(), error_number);
    return false;
  }
  return true;
}

bool ReportFile::add(std::string_view text) {
  if (!ok()) return false;
  errno = 0;
  if (!write_all(text_fd_, text) || ::fdatasync(text_fd_) != 0) {
    fail("can't write " + path_.string(), errno != 0 ? errno : ENOSPC);
    // some of it may have gone in: nothing written is ever taken back
    struct stat status {};
    if (::fstat(text_fd_, &status) == 0) written_ = static_cast<std::uint64_t>(status.st_size);
    return false;
  }
  written_ += text.size();
  return true;
}

bool ReportFile::finish(std::string_view summary) {
  if (text_fd_ < 0) return false;
  // what was kept beyond the end goes back to the disk, for the summary
  if (::ftruncate(text_fd_, static_cast<off_t>(written_)) != 0 && !failed_) fail("can't write " + path_.string(), errno);
  if (::close(text_fd_) != 0 && !failed_) fail("can't write " + path_.string(), errno);
  text_fd_ = -1;
  if (!summary.empty()) {
    std::string error;
    if (!place_new_file(summary_path(), summary, 0644, error)) Diagnostics::write("Report summary: " + error + "\n");
  }
  return !failed_;
}

void ReportFile::discard() {
  if (text_fd_ >= 0) {
    ::close(text_fd_);
    text_fd_ = -1;
  }
  // only a file this object made and that holds nothing: lines once written stay
  if (made_ && written_ == 0) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  failed_ = true;
}

ReportOutcome ReportFile::outcome() const { return {path_, made_ && !failed_, error_, written_ > 0}; }

ReportOutcome write_report(const std::string& result_text, const std::filesystem::path& folder,
                           app::Frontend& frontend) {
  ReportFile file(folder);
  file.add(result_text);
  // the text report alone: no summary beside it
  const bool written = file.finish({});
  if (!written) file.discard();
  ReportOutcome outcome = file.outcome();
  outcome.written = written;
  tell_report(outcome, result_text, frontend);
  return outcome;
}

void tell_report(const ReportOutcome& outcome, const std::string& result_text, app::Frontend& frontend) {
  if (outcome.written) {
    frontend.show_message({outcome.path.string(), kCaption});
  } else {
    // a short write loses lines just as surely as no file: show the outcome itself
    std::string text = "CreateFile Error";
    if (!outcome.error.empty()) text += ": " + outcome.error;
    if (outcome.kept) text += "; the lines written before stay in it";
    frontend.show_message({text, kCaption});
    frontend.show_message({result_text, kCaption});
  }
}

}  // namespace brenvik::update
