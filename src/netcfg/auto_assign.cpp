#include "netcfg/auto_assign.h"

#include <memory>
#include <mutex>

#include "netcfg/address_check.h"
#include "netcfg/set_command.h"

namespace brenvik::netcfg {

std::optional<std::string> find_free_address(const discovery::DeviceTable& table, const IpFields& start,
                                             const CandidateProbe& answers) {
  for (int last = start[3]; last <= 254; ++last) {
    const std::string candidate = address_text({start[0], start[1], start[2], last});
    bool held = false;
    for (const auto& record : table)
      if (record.ip == candidate) {
        held = true;
        break;
      }
    // a listed camera is known without asking; the probe takes up to a second per free address
    if (!held && !(answers && answers(candidate))) return candidate;
  }
  return std::nullopt;
}

SettingsFields reassignment_fields(const discovery::DeviceRecord& record, const std::string& new_address) {
  SettingsFields fields;
  fields.mac = record.mac;
  fields.ip = new_address;
  // address only for a name the datagram can't hold whole: the camera keeps its name
  if (record.reply_form != discovery::kFormFull || !host_name_fits(record.host_name.view())) return fields;
  fields.form = kFullSettings;
  fields.dns1 = record.dns1;
  fields.dns2 = record.dns2;
  fields.gateway = record.gateway;
  fields.subnet_mask = record.subnet_mask;
  fields.host_name = record.host_name.view();
  fields.http_port = record.http_port;
  return fields;
}

app::MessageBoxRequest no_free_address_message() {
  return {"No available IP !", "Pirvane", app::MessageIcon::None, app::MessageButtons::Ok, app::MessageOwner::None};
}

void auto_assign_button(Context ctx, const IpFields& device, const IpFields& start) {
  ctx.netcfg.auto_assign_device.store(pack_fields(device));
  ctx.netcfg.auto_assign_start.store(pack_fields(start));
  ctx.netcfg.auto_assign_adapter = ctx.search.selected_adapter;  // the worker reads it only after the request
  ctx.netcfg.auto_assign_request.store(1);
  ctx.frontend.post_controls_enabled(app::ControlGroup::AutoAssign, false);
}

namespace {
enum class Confirmation { Confirmed, GaveUp, Stopped };

// Polls the pending flag like the wait dialog does; gives up quietly.
Confirmation wait_for_confirmation(Context ctx) {
  for (int poll = 0; poll < ctx.timing.settings_confirm_polls; ++poll) {
    if (net::sleep_unless_stopped(ctx.timing.settings_confirm_poll_ms, ctx.search.receiver_stop)) {
      // nobody waits for this change any more: the sender must go back to searching
      ctx.search.settings_change_pending.store(0);
      return Confirmation::Stopped;
    }
    if (ctx.search.settings_change_pending.load() == 0) return Confirmation::Confirmed;
  }
  ctx.search.settings_change_pending.store(0);
  return Confirmation::GaveUp;
}

void run_pass(Context ctx) {
  const std::string device_address = address_text(unpack_fields(ctx.netcfg.auto_assign_device.load()));
  CandidateProbe answers;
  if (probe_enabled(ctx))
    answers = [&ctx](const std::string& candidate) {
      // once stopped, every candidate counts as taken so that the search ends at once
      return ctx.search.receiver_stop.is_set() ||
             ctx.netcfg.address_probe(candidate, ctx.netcfg.auto_assign_adapter, ctx.timing.address_probe_wait_ms).has_value();
    };
  // a copy per step: the receiver writes the table meanwhile
  auto table = std::make_unique<discovery::DeviceTable>();
  for (int index = 0; index < ctx.directory.device_count.load(); ++index) {
    if (ctx.search.receiver_stop.is_set()) return;
    {
      std::lock_guard lock(ctx.directory.device_table_lock);
      *table = ctx.directory.devices;
    }
    const discovery::DeviceRecord& record = (*table)[static_cast<std::size_t>(index)];
    if (record.ip != device_address) continue;
    const auto candidate = find_free_address(*table, unpack_fields(ctx.netcfg.auto_assign_start.load()), answers);
    if (ctx.search.receiver_stop.is_set()) return;
    if (!candidate) {
      ctx.netcfg.auto_assign_unserved.fetch_add(1);
      auto message = no_free_address_message();
      message.asker_stop = &ctx.search.receiver_stop;
      ctx.frontend.show_message(message);
      continue;
    }
    if (!raise_settings_change(ctx, encode_settings(reassignment_fields(record, *candidate)), &ctx.search.receiver_stop))
      return;
    const Confirmation confirmation = wait_for_confirmation(ctx);
    if (confirmation == Confirmation::Stopped) return;
    if (confirmation == Confirmation::GaveUp) ctx.netcfg.auto_assign_unserved.fetch_add(1);
  }
}
}  // namespace

void run_auto_assign_worker(Context ctx) {
  while (!ctx.search.receiver_stop.is_set()) {
    if (ctx.netcfg.auto_assign_request.load() != 1) {
      net::sleep_unless_stopped(ctx.timing.auto_assign_idle_poll_ms, ctx.search.receiver_stop);
      continue;
    }
    ctx.netcfg.auto_assign_unserved.store(0);
    run_pass(ctx);
    ctx.netcfg.auto_assign_request.store(0);
    ctx.frontend.post_controls_enabled(app::ControlGroup::AutoAssign, true);
  }
}

}  // namespace brenvik::netcfg
