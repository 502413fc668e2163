#pragma once
#include <chrono>
#include <functional>
#include <thread>

namespace brenvik::test {

// Polls condition until it holds or the limit passes; the result is the condition's last value.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

}  // namespace brenvik::test
