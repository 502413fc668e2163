#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/diagnostics.h"

namespace brenvik {

// A file that keeps what the diagnostics channel said after the terminal has gone: each line gets
// a time stamp; at the size limit the file becomes ".1", ".1" becomes ".2" and so on, the oldest
// dropped. Never pass passwords through it (it only writes what the channel is given).
class LogFile {
 public:
  struct Options {
    std::uint64_t rotate_at_bytes = 1024 * 1024;
    int keep_old_files = 3;
    std::function<std::chrono::system_clock::time_point()> now;  // default: the system clock
  };

  LogFile();
  explicit LogFile(Options options);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Creates the folder (owner only) and opens the file for appending: never through a link, never
  // a FIFO or device, only a file of ours (made 0600); the same after each rotation. False with the reason.
  bool open(const std::filesystem::path& path, std::string& error);
  // Writes each line of the text with its time stamp; a missing last line feed is added.
  void write(std::string_view text);
  const std::filesystem::path& path() const { return path_; }

 private:
  void rotate_if_needed(std::size_t incoming_bytes);
  bool reopen();
  std::string time_stamp() const;

  Options options_;
  std::filesystem::path path_;
  int fd_ = -1;
  std::mutex mutex_;
};

// --log FILE and --no-log of both programs; the front end puts the standard file in when neither
// was given (app::with_standard_log).
struct LogChoice {
  std::optional<std::filesystem::path> file;
  bool disabled = false;
};

// While it lives, the diagnostics channel writes to stderr and to the chosen log file (none without
// one); it puts the previous sink back when it ends. A file that can't be opened is said on stderr,
// and the channel goes on to stderr alone.
class LogFileSink {
 public:
  // The start line goes to the file alone, so that each run can be told apart in it.
  LogFileSink(const LogChoice& choice, std::string_view start_line, LogFile::Options options = {});
  ~LogFileSink();
  LogFileSink(const LogFileSink&) = delete;
  LogFileSink& operator=(const LogFileSink&) = delete;

  bool active() const { return file_ != nullptr; }
  std::filesystem::path path() const { return file_ ? file_->path() : std::filesystem::path(); }

 private:
  std::shared_ptr<LogFile> file_;
  Diagnostics::Sink previous_;
};

}  // namespace brenvik
