#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <cstring>

#include "discovery/datagrams.h"
#include "discovery/discovery.h"
#include "net/socket.h"

namespace brenvik::discovery {

namespace {
// Offset of the target MAC in the settings-change datagram.
constexpr std::size_t kTargetMacOffset = 19;
// Offset of the new IP address text in it.
constexpr std::size_t kRequestedIpOffset = 25;

void add_camera(Context ctx, const ParsedReply& reply) {
  const int index = ctx.directory.device_count.load();
  DeviceRecord& record = ctx.directory.devices[static_cast<std::size_t>(index)];
  record = DeviceRecord{};
  record.mac = reply.mac;
  record.ip = reply.ip;
  record.http_port = reply.port;
  record.reply_form = kFormBasic;
  if (reply.full_form && !reply.dns1.empty()) {
    record.dns1 = reply.dns1;
    record.dns2 = reply.dns2;
    record.subnet_mask = reply.subnet_mask;
    record.gateway = reply.gateway;
    record.host_name = reply.host_name;
    record.firmware_version = reply.firmware_version;
  }
  DeviceListModel::Cells cells;
  cells[0] = std::to_string(index + 1);
  cells[1] = record.ip.str();
  cells[2] = mac_list_text(record.mac);
  cells[3] = reply.port_text.str();
  if (reply.full_form) {
    cells[4] = record.dns1.str();
    cells[5] = record.dns2.str();
    cells[6] = record.gateway.str();
    cells[7] = record.host_name.str();
    cells[8] = record.firmware_version.str();
    record.reply_form = kFormFull;
  }
  ctx.directory.device_list.append_row(cells);
  ctx.directory.device_moved_from[static_cast<std::size_t>(index)].clear();
  ctx.directory.device_count.store(index + 1);
}

// A record's list row, looked up only when a cell is to be written: most replies change nothing.
class RowOf {
 public:
  RowOf(const Directory& directory, int index) : directory_(directory), index_(index) {}
  int operator()() {
    if (row_ < 0) row_ = directory_.device_list.row_of_device(index_);
    return row_;
  }

 private:
  const Directory& directory_;
  int index_;
  int row_ = -1;
};

// Writes value into field and its cell when they differ; true on a difference.
template <typename Field>
bool refresh(Context ctx, RowOf& row, int column, Field& field, const Field& value) {
  if (field == value) return false;
  field = value;
  ctx.directory.device_list.set_cell(row(), column, field.str());
  return true;
}

// The values past the address that a full-form reply carries, in the order the cells are compared;
// true when any of them differed. The mask has no column and counts for nothing, but the record
// should not keep a stale one.
bool refresh_carried_values(Context ctx, RowOf& row, DeviceRecord& record, const ParsedReply& reply) {
  bool changed = false;
  if (!reply.full_form) return changed;
  changed |= refresh(ctx, row, 4, record.dns1, reply.dns1);
  changed |= refresh(ctx, row, 5, record.dns2, reply.dns2);
  changed |= refresh(ctx, row, 6, record.gateway, reply.gateway);
  changed |= refresh(ctx, row, 7, record.host_name, reply.host_name);
  if (record.http_port != reply.port) {
    record.http_port = reply.port;
    ctx.directory.device_list.set_cell(row(), 3, reply.port_text.str());
    changed = true;
  }
  changed |= refresh(ctx, row, 8, record.firmware_version, reply.firmware_version);
  record.subnet_mask = reply.subnet_mask;
  return changed;
}

// Whether confirm_target would find a difference.
bool changes_record(const DeviceRecord& record, const ParsedReply& reply) {
  if (!(record.ip == reply.ip)) return true;
  if (!reply.full_form) return false;
  return !(record.dns1 == reply.dns1) || !(record.dns2 == reply.dns2) || !(record.gateway == reply.gateway) ||
         !(record.host_name == reply.host_name) || record.http_port != reply.port ||
         !(record.firmware_version == reply.firmware_version);
}

void confirm_target(Context ctx, int index, const ParsedReply& reply) {
  DeviceRecord& record = ctx.directory.devices[static_cast<std::size_t>(index)];
  RowOf row(ctx.directory, index);
  bool changed = refresh(ctx, row, 1, record.ip, reply.ip);
  changed |= refresh_carried_values(ctx, row, record, reply);
  if (changed) {
    ctx.search.settings_change_confirmations.fetch_add(1);
    ctx.search.settings_change_pending.store(0);
  }
}

// With no change pending, a listed camera's reply brings its row up to date (a camera back from
// an update shows its new firmware without a Search). A basic-form reply carries none of these.
void refresh_listed_camera(Context ctx, int index, const ParsedReply& reply) {
  DeviceRecord& record = ctx.directory.devices[static_cast<std::size_t>(index)];
  if (record.reply_form != kFormFull) return;
  RowOf row(ctx.directory, index);
  refresh_carried_values(ctx, row, record, reply);
}

bool claims_source(const ParsedReply& reply, in_addr source) {
  const auto claimed = net::parse_ipv4(reply.ip.view());
  return claimed && claimed->s_addr == source.s_addr;
}

// The address the pending change asks for, as the datagram carries it.
AddressText requested_address(Context ctx) {
  const auto* text = reinterpret_cast<const char*>(ctx.search.settings_change_buffer.data() + kRequestedIpOffset);
  return AddressText(std::string_view(text, ::strnlen(text, AddressText::max_length)));
}
}  // namespace

void apply_reply(Context ctx, std::span<const std::uint8_t> datagram, std::optional<in_addr> source) {
  const ParsedReply reply = parse_reply(datagram);
  if (reply.has_http) ctx.search.another_searcher.store(1);
  if (!reply.has_mac) return;
  if (source && !claims_source(reply, *source)) return;
  if (ctx.directory.reply_heard) {
    DeviceRecord heard;
    heard.mac = reply.mac;
    heard.ip = reply.ip;
    if (reply.full_form) heard.firmware_version = reply.firmware_version;
    ctx.directory.reply_heard(heard);
  }

  const int count = ctx.directory.device_count.load();
  int found = -1;
  for (int i = 0; i < count; ++i) {
    if (ctx.directory.devices[static_cast<std::size_t>(i)].mac == reply.mac) {
      found = i;
      break;
    }
  }
  const auto heard = [&ctx](int index) {
    ctx.directory.device_last_heard_ms[static_cast<std::size_t>(index)] = app::steady_now_ms();
    ctx.directory.device_last_seen_unix_ms[static_cast<std::size_t>(index)] =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  if (found < 0 && count >= kMaxDevices) {
    // the list holds no more, but the user must learn that cameras are missing from it
    if (ctx.directory.turned_away.note(reply.mac)) ctx.directory.turned_away_count.store(ctx.directory.turned_away.count());
    return;
  }
  if (found < 0) {
    add_camera(ctx, reply);
    heard(count);
    return;
  }
  heard(found);
  if (ctx.search.settings_change_pending.load() == 0) {
    DeviceRecord& record = ctx.directory.devices[static_cast<std::size_t>(found)];
    if (!(record.ip == reply.ip)) {
      // the list follows the camera, and says that it moved by itself
      AddressText& moved_from = ctx.directory.device_moved_from[static_cast<std::size_t>(found)];
      if (moved_from.empty())
        moved_from = record.ip;
      else if (moved_from == reply.ip)
        moved_from.clear();  // back where it was first seen
      record.ip = reply.ip;
      ctx.directory.device_list.set_cell(ctx.directory.device_list.row_of_device(found), 1, record.ip.str());
    }
    refresh_listed_camera(ctx, found, reply);
    return;
  }
  if (std::memcmp(reply.mac.data(), ctx.search.settings_change_buffer.data() + kTargetMacOffset, reply.mac.size()) != 0)
    return;
  // only a reply showing the address asked for confirms the change
  if (!(reply.ip == requested_address(ctx))) return;
  if (ctx.search.settings_change_handshake) {
    // kept for the handshake that decides; the record waits for it
    if (!changes_record(ctx.directory.devices[static_cast<std::size_t>(found)], reply)) return;
    auto& kept = ctx.search.settings_change_reply;
    kept.fill(0);
    std::copy_n(datagram.begin(), std::min(datagram.size(), kept.size()), kept.begin());
    ++ctx.search.settings_change_replies;
    return;
  }
  confirm_target(ctx, found, reply);
}

std::optional<ConfirmingReply> confirming_reply(Context ctx, std::uint32_t after) {
  std::lock_guard lock(ctx.directory.device_table_lock);
  if (ctx.search.settings_change_pending.load() == 0 || ctx.search.settings_change_replies == after)
    return std::nullopt;
  ConfirmingReply heard;
  heard.number = ctx.search.settings_change_replies;
  heard.bytes = ctx.search.settings_change_reply;
  const ParsedReply reply = parse_reply(heard.bytes);
  heard.address = reply.ip.str();
  heard.http_port = reply.port >= 1 && reply.port <= 65535 ? reply.port : 80;
  return heard;
}

bool confirm_with(Context ctx, const ConfirmingReply& heard) {
  std::lock_guard lock(ctx.directory.device_table_lock);
  const ParsedReply reply = parse_reply(heard.bytes);
  // the change it was heard for, still pending (not one raised after it)
  if (ctx.search.settings_change_pending.load() == 0 || !ctx.search.settings_change_handshake ||
      std::memcmp(reply.mac.data(), ctx.search.settings_change_buffer.data() + kTargetMacOffset, reply.mac.size()) != 0)
    return false;
  const int count = ctx.directory.device_count.load();
  for (int i = 0; i < count; ++i)
    if (ctx.directory.devices[static_cast<std::size_t>(i)].mac == reply.mac) {
      confirm_target(ctx, i, reply);
      return ctx.search.settings_change_pending.load() == 0;
    }
  return false;
}

}  // namespace brenvik::discovery
