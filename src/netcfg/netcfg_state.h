#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/adapters.h"
#include "app/worker.h"
#include "common/fixed_text.h"
#include "net/waker.h"

namespace brenvik::netcfg {

// Asks the segment whether a host answers for an address (dotted text) from the adapter ("Default"
// or its address) within wait_ms; its hardware address when one does. Called from any thread.
using AddressProbe = std::function<std::optional<std::array<std::uint8_t, 6>>(
    const std::string& address, const std::string& adapter, int wait_ms)>;

// Whether a TCP connection to address:port completes within limit_ms; a raised stop ends the
// attempt as a failure. Called from the Set's own thread.
using Handshake = std::function<bool(const std::string& address, int port, int limit_ms, const net::StopFlag& stop)>;

// The network settings dialog's values and the automatic assignment's requests.
struct NetcfgState {
  std::int32_t http_port = 80;
  NameText host_name;
  std::atomic<std::uint8_t> auto_assign_request{0};
  // cameras of the last pass that got no free address or did not confirm theirs
  std::atomic<std::int32_t> auto_assign_unserved{0};
  // controls 1055 "Device" and 1056 "Start", fields packed first byte highest; the worker reads them anew
  std::atomic<std::uint32_t> auto_assign_device{0xC0A80064u};  // 192.168.0.100
  std::atomic<std::uint32_t> auto_assign_start{0xC0A80065u};   // 192.168.0.101
  // the adapter at the button press, for the pass's probes; written before the request is raised
  std::string auto_assign_adapter = app::kDefaultAdapter;
  // Set and auto-assign ask it before they hand out an address (with settings.probe_free); empty:
  // never asked, as in tests that run outside the lab. Front ends install the real one.
  AddressProbe address_probe;
  // Set is confirmed only after it connects to the camera's web server at the address its reply
  // shows (a forged UDP source can't complete it); empty: the reply alone confirms, as in tests
  // that run outside the lab. Front ends install the real one (connect_handshake).
  Handshake set_handshake;
  app::Worker auto_assign_worker;
};

}  // namespace brenvik::netcfg
