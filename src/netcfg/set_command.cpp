#include "netcfg/set_command.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "app/wait_watcher.h"
#include "app/worker.h"
#include "discovery/discovery.h"
#include "netcfg/address_check.h"

namespace brenvik::netcfg {

SettingsFields set_fields(const discovery::DeviceRecord& record, const SetValues& values) {
  SettingsFields fields;
  fields.mac = record.mac;
  fields.ip = address_text(values.ip);
  if (record.reply_form != discovery::kFormFull) return fields;
  fields.form = kFullSettings;
  fields.dns1 = address_text(values.dns1);
  fields.dns2 = address_text(values.dns2);
  fields.gateway = address_text(values.gateway);
  fields.subnet_mask = address_text(values.subnet_mask);
  fields.host_name = values.host_name;  // NameText keeps 31 characters
  fields.http_port = values.http_port;
  return fields;
}

bool try_raise_settings_change(Context ctx, const SettingsDatagram& datagram, bool handshake) {
  // Set and an automatic assignment share one buffer. Every writer tests and raises the flag under
  // this lock, so two can't both find it down; the receiver reads the target MAC under it too.
  std::lock_guard lock(ctx.directory.device_table_lock);
  if (ctx.search.settings_change_pending.load() != 0) return false;
  std::copy(datagram.begin(), datagram.end(), ctx.search.settings_change_buffer.begin());
  ctx.search.settings_change_handshake = handshake;
  ctx.search.settings_change_replies = 0;
  ctx.search.settings_change_pending.store(1);
  return true;
}

namespace {
constexpr int kCameraHttpPort = 80;  // the port of the camera's CGI and uploads
}  // namespace

void confirm_by_handshake(Context ctx, const net::StopFlag& stop) {
  std::uint32_t tried = 0;
  while (!stop.is_set() && ctx.search.settings_change_pending.load() != 0) {
    const auto heard = discovery::confirming_reply(ctx.discovery(), tried);
    if (!heard) {
      net::sleep_unless_stopped(ctx.timing.settings_confirm_poll_ms, stop);
      continue;
    }
    tried = heard->number;
    // the port it shows, then the one the program's requests go to; the camera answers again at
    // each search cycle, so a failed attempt is tried again with its next reply
    const auto connects = [&](int port) {
      return ctx.netcfg.set_handshake(heard->address, port, ctx.timing.settings_handshake_limit_ms, stop);
    };
    const bool shaken = connects(heard->http_port) || (heard->http_port != kCameraHttpPort && connects(kCameraHttpPort));
    if (shaken && discovery::confirm_with(ctx.discovery(), *heard)) return;
  }
}

bool raise_settings_change(Context ctx, const SettingsDatagram& datagram, const net::StopFlag* stop) {
  while (!try_raise_settings_change(ctx, datagram)) {
    if (stop != nullptr) {
      if (net::sleep_unless_stopped(ctx.timing.settings_confirm_poll_ms, *stop)) return false;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(ctx.timing.settings_confirm_poll_ms));
    }
  }
  return true;
}

app::MessageBoxRequest host_name_cut_question(const std::string& host_name) {
  const std::string cut = NameText(host_name).str();
  return {"The host name has " + std::to_string(host_name.size()) + " characters; the camera takes " +
              std::to_string(NameText::max_length) + ". Send it cut to \"" + cut + "\"?",
          "IP", app::MessageIcon::Question, app::MessageButtons::YesNo, app::MessageOwner::MainWindow};
}

namespace {
struct MarkedCamera {
  discovery::DeviceRecord record;
  std::optional<discovery::MacAddress> holder;  // another listed camera on the new address
};

std::optional<MarkedCamera> marked_camera(Context ctx, const std::string& new_address) {
  std::lock_guard lock(ctx.directory.device_table_lock);
  const int index = ctx.directory.marked_device();
  if (index < 0) return std::nullopt;
  const int count = ctx.directory.device_count.load();
  MarkedCamera marked;
  marked.record = ctx.directory.devices[static_cast<std::size_t>(index)];
  // giving a camera its own address again moves nothing: no conflict to look for
  if (marked.record.ip.view() != new_address)
    marked.holder = listed_holder(std::span(ctx.directory.devices.data(), static_cast<std::size_t>(count)), marked.record.mac,
                                  new_address);
  return marked;
}
}  // namespace

std::optional<SetProbe> pending_probe(Context ctx, const SetValues& values) {
  const std::string address = address_text(values.ip);
  const auto marked = marked_camera(ctx, address);
  if (!marked || marked->holder || marked->record.ip.view() == address || !probe_enabled(ctx)) return std::nullopt;
  return SetProbe{marked->record.mac, address};
}

SetResult set_command(Context ctx, const SetValues& values, const SetChecks& checks) {
  SetResult result;
  ctx.netcfg.http_port = values.http_port;
  const std::string address = address_text(values.ip);
  const auto marked = marked_camera(ctx, address);
  if (!marked) return result;
  if (checks.target && marked->record.mac != *checks.target) return result;
  const discovery::DeviceRecord& before = marked->record;
  // the window disables "Set" during a pass; this keeps any other caller out as well
  if (ctx.netcfg.auto_assign_request.load() != 0) return result;
  std::optional<discovery::MacAddress> holder = marked->holder;
  if (!holder && checks.probe && before.ip.view() != address && probe_enabled(ctx))
    holder = ctx.netcfg.address_probe(address, ctx.search.selected_adapter, ctx.timing.address_probe_wait_ms);
  if (holder) {
    ctx.frontend.show_message(address_in_use_message(*holder));
    result.refused = true;
    return result;
  }
  const SettingsFields fields = set_fields(before, values);
  if (fields.form == kFullSettings && !host_name_fits(values.host_name) &&
      ctx.frontend.show_message(host_name_cut_question(values.host_name)) != app::MessageResult::Yes) {
    result.declined = true;
    return result;
  }
  const std::uint32_t confirmations = ctx.search.settings_change_confirmations.load();
  const bool handshake = static_cast<bool>(ctx.netcfg.set_handshake);
  if (!try_raise_settings_change(ctx, encode_settings(fields), handshake)) return result;
  if (fields.form == kFullSettings) ctx.netcfg.host_name = fields.host_name;
  result.started = true;
  {
    net::StopFlag stop;
    app::Worker confirmer;
    if (handshake) confirmer.start("set handshake", [ctx, &stop] { confirm_by_handshake(ctx, stop); });
    app::show_wait_dialog(ctx.waits, ctx.timing);
    stop.set();
    if (handshake) confirmer.stop_wait(std::chrono::milliseconds(ctx.timing.settings_handshake_limit_ms + 1000));
  }
  // nothing else raises a change while this one is pending, so any new confirmation is this one's
  result.confirmed = ctx.search.settings_change_confirmations.load() != confirmations;
  return result;
}

}  // namespace brenvik::netcfg
