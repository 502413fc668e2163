// Feeds arbitrary datagrams to apply reply on one long-lived state, as the receiver does.
#include <cstring>
#include <memory>

#include "session/main_state.h"
#include "discovery/discovery.h"
#include "support/quiet.h"

namespace {

brenvik::test::SilentFrontend frontend;
brenvik::session::MainState& state() {
  static auto* instance = new brenvik::session::MainState(frontend);
  return *instance;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& s = state();
  if (size == 0) return 0;
  // first byte: whether a settings change is pending, and for which known camera
  const std::uint8_t control = data[0];
  ++data;
  --size;
  std::lock_guard lock(s.device_table_lock);
  if (s.device_count >= brenvik::discovery::kMaxDevices) {
    s.devices = {};
    s.device_count = 0;
    s.device_list.clear();
  }
  s.settings_change_pending = control & 1;
  if (s.device_count > 0) {
    const auto& target = s.devices[static_cast<std::size_t>((control >> 1) % s.device_count)];
    std::memcpy(s.settings_change_buffer.data() + 19, target.mac.data(), target.mac.size());
  }
  brenvik::discovery::apply_reply(s, std::span<const std::uint8_t>(data, size));
  // invariants the rest of the program relies on
  if (s.device_list.row_count() != s.device_count) __builtin_trap();
  for (int i = 0; i < s.device_count; ++i) {
    const auto& record = s.devices[static_cast<std::size_t>(i)];
    if (record.ip.bytes()[15] != '\0' || record.host_name.bytes().back() != '\0') __builtin_trap();
  }
  return 0;
}
