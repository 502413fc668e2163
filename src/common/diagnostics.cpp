#include "common/diagnostics.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "common/printable.h"

namespace brenvik {

namespace {
std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}
Diagnostics::Sink& sink_slot() {
  static Diagnostics::Sink sink;
  return sink;
}
}  // namespace

void Diagnostics::write(std::string_view text) {
  // lines carry camera and network texts: one trailing line feed is the caller's, the rest is escaped
  const bool ended = !text.empty() && text.back() == '\n';
  std::string line = printable(ended ? text.substr(0, text.size() - 1) : text);
  if (ended) line += '\n';
  std::lock_guard lock(sink_mutex());
  if (sink_slot()) {
    sink_slot()(line);
    return;
  }
  write_to_stderr(line);
}

void Diagnostics::write_to_stderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  // callers pass lines with or without their line feed; on the terminal each stands alone
  if (line.empty() || line.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}

Diagnostics::Sink Diagnostics::set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex());
  Sink previous = std::move(sink_slot());
  sink_slot() = std::move(sink);
  return previous;
}

}  // namespace brenvik
