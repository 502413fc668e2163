#pragma once
#include <functional>
#include <string_view>

namespace brenvik {

// Where debug-channel lines go: stderr unless a front end or test installs its own sink.
// Never pass passwords or other secrets through it.
class Diagnostics {
 public:
  using Sink = std::function<void(std::string_view line)>;

  static void write(std::string_view line);
  // Returns the previous sink; an empty sink restores stderr.
  static Sink set_sink(Sink sink);
  // What the channel does without a sink; a sink that adds a place calls it to keep the terminal.
  static void write_to_stderr(std::string_view line);
};

}  // namespace brenvik
