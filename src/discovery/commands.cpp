#include <sys/socket.h>

#include "discovery/datagrams.h"
#include "discovery/discovery.h"

namespace brenvik::discovery {

void search_command(app::MainState& state) {
  {
    std::lock_guard lock(state.device_table_lock);
    state.devices = DeviceTable{};
    state.device_count.store(0);
    state.turned_away.clear();
    state.turned_away_count.store(0);
    state.device_list.clear();
    state.tick_map.clear();
  }
  state.frontend.post_controls_enabled(app::ControlGroup::SelectionDependent, false);
}

void first_search_timer(app::MainState& state) {
  state.frontend.stop_timer(app::kFirstSearchTimer);
  if (state.another_searcher.load() != 0) {
    app::MessageBoxRequest box;
    box.text = "Find another broadcaster on the network!! Continue?";
    box.caption = "IP";
    box.icon = app::MessageIcon::Error;
    box.buttons = app::MessageButtons::YesNo;
    box.owner = app::MessageOwner::MainWindow;
    if (state.frontend.show_message(box) == app::MessageResult::No) {
      state.search_declined.store(1);
      return;
    }
  }
  if (state.sender_thread.exists() && !state.sender_thread.finished()) return;
  state.sender_thread.start("search sender", [&state] { run_search_sender(state); });
}

void announce_adapter(const std::string& adapter) {
  // one empty datagram from the chosen address to itself, as the restart always did
  if (auto address = net::parse_ipv4(adapter)) {
    net::Socket probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in endpoint = net::make_endpoint(*address, kSearchPort);
    if (probe && ::bind(probe.fd(), reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) == 0)
      net::send_datagram(probe, "", 0, endpoint);
  }
}

void set_row_checked(app::MainState& state, int row, bool checked) {
  std::string address;
  bool previous = false;
  {
    std::lock_guard lock(state.device_table_lock);
    if (row < 0 || row >= state.device_list.row_count()) return;
    previous = state.device_list.set_checked(row, checked);
    address = state.device_list.row(row).cells[1];
  }
  if (state.search_declined.load() != 0 || previous == checked) return;
  state.tick_map[address] = checked ? 1 : 0;
}

bool row_is_ticked(app::MainState& state, int row) {
  std::string address;
  {
    std::lock_guard lock(state.device_table_lock);
    if (row < 0 || row >= state.device_list.row_count()) return false;
    address = state.device_list.row(row).cells[1];
  }
  const auto found = state.tick_map.find(address);
  return found != state.tick_map.end() && found->second == 1;
}

}  // namespace brenvik::discovery
