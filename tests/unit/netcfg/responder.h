#pragma once
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "session/main_state.h"
#include "discovery/discovery.h"
#include "netcfg/settings_datagram.h"
#include "support/replies.h"

namespace brenvik::test {

// Stands in for the search sender, the cameras and the receiver: while a change is pending it
// answers for the target camera with the new address, unless that camera is silent.
class SettingsResponder {
 public:
  explicit SettingsResponder(session::MainState& state) : state_(state) {
    thread_ = std::thread([this] { run(); });
  }
  ~SettingsResponder() {
    stop_ = true;
    thread_.join();
  }
  void silence(const discovery::MacAddress& mac) {
    std::lock_guard lock(mutex_);
    silent_.insert(mac);
  }
  // From now on the target answers in the full form with these values (and the address it was sent).
  void answer_full(const FullValues& values) {
    std::lock_guard lock(mutex_);
    full_ = values;
  }
  std::vector<netcfg::SettingsDatagram> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void run() {
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (state_.settings_change_pending.load() == 0) continue;
      netcfg::SettingsDatagram datagram;
      {
        std::lock_guard lock(state_.device_table_lock);  // as the search sender reads it
        std::copy(state_.settings_change_buffer.begin(), state_.settings_change_buffer.end(), datagram.begin());
      }
      discovery::MacAddress mac;
      std::memcpy(mac.data(), datagram.data() + netcfg::offsets::kTargetMac, 6);
      {
        std::lock_guard lock(mutex_);
        if (seen_.empty() || seen_.back() != datagram) seen_.push_back(datagram);
        if (silent_.count(mac) != 0) continue;
      }
      const std::string ip(reinterpret_cast<const char*>(datagram.data() + netcfg::offsets::kIp));
      std::optional<FullValues> full;
      {
        std::lock_guard lock(mutex_);
        full = full_;
      }
      std::lock_guard lock(state_.device_table_lock);
      discovery::apply_reply(state_, full ? full_reply(ip, mac, *full) : basic_reply(ip, mac));
    }
  }

  session::MainState& state_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::set<discovery::MacAddress> silent_;
  std::optional<FullValues> full_;
  std::vector<netcfg::SettingsDatagram> seen_;
  std::thread thread_;
};

}  // namespace brenvik::test
