#pragma once
// The simulator's log read back: one JSON object per line.
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/lab.h"

namespace brenvik::test {

// The simulator's events of one kind, in order; all of them for an empty kind. A line the
// simulator is still writing is not an event yet and is left out.
inline std::vector<nlohmann::json> simulator_events(const CameraSimulator& simulator, std::string_view event = {}) {
  std::vector<nlohmann::json> found;
  std::istringstream lines(simulator.log_text());
  std::string line;
  while (std::getline(lines, line)) {
    auto object = nlohmann::json::parse(line, nullptr, false);
    if (object.is_discarded()) continue;
    if (event.empty() || object["event"] == event) found.push_back(std::move(object));
  }
  return found;
}

}  // namespace brenvik::test
