/*
 * Appends time-stamped lines to one log file, opened and reopened only if it is a plain
 * single-link file of the running user, and rotates it by renaming when a write would pass the
 * size limit. LogFileSink opens it and installs a diagnostics sink that writes each line to stderr
 * and to the file, putting the previous sink back when it ends. One mutex orders open, rotation
 * and writes within the process.
 */
#include "common/log_file.h"

#include "common/write_all.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

namespace brenvik {

namespace {
// "app.log" with 2 gives "app.log.2".
std::filesystem::path numbered(const std::filesystem::path& path, int number) {
  return path.string() + "." + std::to_string(number);
}
}  // namespace

LogFile::LogFile() : LogFile(Options{}) {}

LogFile::LogFile(Options options) : options_(std::move(options)) {}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool LogFile::open(const std::filesystem::path& path, std::string& error) {
  std::lock_guard lock(mutex_);
  path_ = path;
  if (path.has_parent_path() && !std::filesystem::exists(path.parent_path())) {
    std::error_code failure;
    std::filesystem::create_directories(path.parent_path(), failure);
    if (failure) {
      error = path.parent_path().string() + ": " + failure.message();
      return false;
    }
    // the log names cameras and addresses of the site: the user's own business
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all, failure);
  }
  if (!reopen()) {
    const int failure = errno;
    // reopen sets EPERM for a file that fails its checks, and O_NOFOLLOW gives ELOOP for a link,
    // so both read as a file that is not ours.
    error = path.string() + ": " + (failure == EPERM || failure == ELOOP ? "not a file of our own" : std::strerror(failure));
    return false;
  }
  return true;
}

bool LogFile::reopen() {
  if (fd_ >= 0) ::close(fd_);
  // the folder may be one others can write: never follow a link planted as the log, never wait on
  // a FIFO, and only append to a plain file of our own
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd_ < 0) return false;
  struct stat status {};
  // Refuses anything but a regular file owned by the effective user with exactly one link, and
  // forces mode 0600 on a file that already existed with other rights.
  if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1 ||
      ::fchmod(fd_, 0600) != 0) {
    ::close(fd_);
    fd_ = -1;
    errno = EPERM;
    return false;
  }
  return true;
}

void LogFile::rotate_if_needed(std::size_t incoming_bytes) {
  // size from the file itself: another instance may append to the same log
  struct stat status {};
  if (::fstat(fd_, &status) != 0) return;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  // An empty file is never rotated, so one oversized batch still lands; with the 1 MiB default, a
  // file of 1 048 000 bytes and 1 000 incoming rotates, as 1 049 000 > 1 048 576.
  if (size == 0 || size + incoming_bytes <= options_.rotate_at_bytes) return;
  std::error_code ignored;
  if (options_.keep_old_files <= 0) {
    std::filesystem::remove(path_, ignored);
  } else {
    // With keep_old_files 3: .2 becomes .3, taking the oldest's place, .1 becomes .2, then the
    // live file becomes .1; failed renames are ignored.
    for (int number = options_.keep_old_files - 1; number >= 1; --number)
      std::filesystem::rename(numbered(path_, number), numbered(path_, number + 1), ignored);
    std::filesystem::rename(path_, numbered(path_, 1), ignored);
  }
  if (!reopen()) Diagnostics::write_to_stderr("Log file no longer written: " + path_.string() + " is not a file of our own\n");
}

std::string LogFile::time_stamp() const {
  const auto now = options_.now ? options_.now() : std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local {};
  ::localtime_r(&seconds, &local);
  char date[32];
  char zone[8];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(zone, sizeof zone, "%z", &local);
  char text[48];
  // Local time to the second, three-digit milliseconds, the numeric zone offset, then one space
  // before the line.
  std::snprintf(text, sizeof text, "%s.%03d%s ", date, static_cast<int>(milliseconds < 0 ? 0 : milliseconds), zone);
  return text;
}

void LogFile::write(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  const std::string stamp = time_stamp();
  std::string lines;
  // Each non-empty line gets the same stamp, and the whole text becomes one batch, so rotation and
  // write_all see it at once.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // the channel's texts often start or end with a line feed; empty lines carry nothing
    if (!line.empty()) {
      lines += stamp;
      lines += line;
      lines += '\n';
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  if (lines.empty()) return;
  rotate_if_needed(lines.size());
  // A failed reopen during rotation leaves fd_ at -1, and the batch is dropped.
  if (fd_ >= 0) write_all(fd_, lines);
}

LogFileSink::LogFileSink(const LogChoice& choice, std::string_view start_line, LogFile::Options options) {
  if (choice.disabled) return;
  auto file = std::make_shared<LogFile>(std::move(options));
  std::string error;
  if (!choice.file) return;
  if (!file->open(*choice.file, error)) {
    Diagnostics::write("Log file not written: " + error + "\n");
    return;
  }
  file_ = file;
  file->write(std::string(start_line) + " (pid " + std::to_string(::getpid()) + ")");
  // The lambda shares ownership of the file, so the file lives as long as the sink does.
  previous_ = Diagnostics::set_sink([file](std::string_view line) {
    Diagnostics::write_to_stderr(line);
    file->write(line);
  });
}

LogFileSink::~LogFileSink() {
  // Only a sink this object installed is undone; set_sink puts the earlier one back.
  if (file_) Diagnostics::set_sink(std::move(previous_));
}

}  // namespace brenvik
