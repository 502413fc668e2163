#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace brenvik::camsim {

// One JSON object per line, written with a single write() so a reader never sees half a line and
// nothing waits in a buffer. Every line starts with "time" (UTC, ISO 8601, microseconds), "mono"
// (CLOCK_MONOTONIC seconds, for intervals) and "event".
class EventLog {
 public:
  EventLog() = default;  // logs nothing
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // "-" is standard output. Returns an error text, empty on success.
  std::string open(const std::string& path);
  void write(const char* event, nlohmann::ordered_json fields = nlohmann::ordered_json::object());

 private:
  int fd_ = -1;
  bool owned_ = false;
};

}  // namespace brenvik::camsim
