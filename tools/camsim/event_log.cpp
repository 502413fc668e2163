/*
 * Writes one timestamped JSON object per line, either to a file opened for appending or to
 * standard output; until open succeeds, write does nothing.
 */
#include "camsim/event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace brenvik::camsim {

EventLog::~EventLog() {
  // Standard output is borrowed rather than owned, so only a file that this log opened is closed.
  if (owned_ && fd_ >= 0) ::close(fd_);
}

std::string EventLog::open(const std::string& path) {
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    return {};
  }
  // With O_APPEND each write goes to the current end of the file, so new lines follow any content
  // already there.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) return "can't open log " + path + ": " + std::strerror(errno);
  owned_ = true;
  return {};
}

void EventLog::write(const char* event, nlohmann::ordered_json fields) {
  if (fd_ < 0) return;
  timespec wall{};
  timespec mono{};
  ::clock_gettime(CLOCK_REALTIME, &wall);
  ::clock_gettime(CLOCK_MONOTONIC, &mono);
  tm utc{};
  ::gmtime_r(&wall.tv_sec, &utc);
  char time_text[48];
  const std::size_t length = std::strftime(time_text, sizeof time_text, "%Y-%m-%dT%H:%M:%S", &utc);
  // The fraction comes after the 19 characters that strftime writes; for example, tv_nsec
  // 123456789 becomes ".123456Z".
  std::snprintf(time_text + length, sizeof time_text - length, ".%06ldZ", wall.tv_nsec / 1000);

  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["time"] = time_text;
  line["mono"] = static_cast<double>(mono.tv_sec) + static_cast<double>(mono.tv_nsec) / 1e9;
  line["event"] = event;
  // ordered_json keeps time, mono and event first; a field with one of those names replaces that
  // value but keeps its place.
  for (auto& [key, value] : fields.items()) line[key] = std::move(value);
  // wire bytes reach the log as hex or escaped text, but never let odd bytes end the program
  std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text.push_back('\n');
  const char* data = text.data();
  std::size_t left = text.size();
  // The loop finishes partial writes; a failure other than EINTR drops the rest of the line.
  while (left > 0) {
    const ssize_t written = ::write(fd_, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a full disk must not stop the cameras
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace brenvik::camsim
