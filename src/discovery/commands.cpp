/*
 * The commands run around a search. Search empties the record table, the turned-away set, the list
 * and the tick map under the device-table lock. The first-search timer asks whether to go on when
 * another searcher was heard, and otherwise starts the sender thread unless one is still running.
 * The check-box handlers keep a row's state in the list and mirror it into the tick map, keyed by
 * the row's address text, which row_is_ticked reads back.
 */
#include <sys/socket.h>

#include "discovery/datagrams.h"
#include "discovery/discovery.h"

namespace brenvik::discovery {

void search_command(Context ctx) {
  {
    std::lock_guard lock(ctx.directory.device_table_lock);
    // Records are replaced whole, but device_moved_from and the heard times are left as they were;
    // add_camera clears the moved-from entry and stamps the times again when it reuses an index.
    ctx.directory.devices = DeviceTable{};
    ctx.directory.device_count.store(0);
    ctx.directory.turned_away.clear();
    ctx.directory.turned_away_count.store(0);
    ctx.directory.device_list.clear();
    ctx.directory.tick_map.clear();
  }
  ctx.frontend.post_controls_enabled(app::ControlGroup::SelectionDependent, false);
}

void first_search_timer(Context ctx) {
  ctx.frontend.stop_timer(app::kFirstSearchTimer);
  // apply_reply sets another_searcher for any reply whose text holds "HTTP"; answering No sets
  // search_declined, which also stops set_row_checked from recording ticks.
  if (ctx.search.another_searcher.load() != 0) {
    app::MessageBoxRequest box;
    box.text = "Find another broadcaster on the network!! Continue?";
    box.caption = "IP";
    box.icon = app::MessageIcon::Error;
    box.buttons = app::MessageButtons::YesNo;
    box.owner = app::MessageOwner::MainWindow;
    if (ctx.frontend.show_message(box) == app::MessageResult::No) {
      ctx.search.search_declined.store(1);
      return;
    }
  }
  // A sender still running is not started twice; a finished one is started anew.
  if (ctx.search.sender_thread.exists() && !ctx.search.sender_thread.finished()) return;
  ctx.search.sender_thread.start("search sender", [ctx] { run_search_sender(ctx); });
}

void announce_adapter(const std::string& adapter) {
  // one empty datagram from the chosen address to itself, as the restart always did
  if (auto address = net::parse_ipv4(adapter)) {
    net::Socket probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in endpoint = net::make_endpoint(*address, kSearchPort);
    // The empty datagram goes out only when the socket opened and bound; an adapter text that
    // isn't an IPv4 address sends nothing, and a failed send is not reported.
    if (probe && ::bind(probe.fd(), reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) == 0)
      net::send_datagram(probe, "", 0, endpoint);
  }
}

void set_row_checked(Context ctx, int row, bool checked) {
  std::string address;
  bool previous = false;
  {
    std::lock_guard lock(ctx.directory.device_table_lock);
    if (row < 0 || row >= ctx.directory.device_list.row_count()) return;
    previous = ctx.directory.device_list.set_checked(row, checked);
    address = ctx.directory.device_list.row(row).cells[1];
  }
  // The tick map is written outside the lock. An unchanged state or a declined search leaves it
  // untouched.
  if (ctx.search.search_declined.load() != 0 || previous == checked) return;
  ctx.directory.tick_map[address] = checked ? 1 : 0;
}

bool row_is_ticked(Context ctx, int row) {
  std::string address;
  {
    std::lock_guard lock(ctx.directory.device_table_lock);
    if (row < 0 || row >= ctx.directory.device_list.row_count()) return false;
    address = ctx.directory.device_list.row(row).cells[1];
  }
  // An address with no entry counts as not ticked, as does any value other than 1.
  const auto found = ctx.directory.tick_map.find(address);
  return found != ctx.directory.tick_map.end() && found->second == 1;
}

}  // namespace brenvik::discovery
