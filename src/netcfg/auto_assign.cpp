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

void auto_assign_button(app::MainState& state, const IpFields& device, const IpFields& start) {
  state.auto_assign_device.store(pack_fields(device));
  state.auto_assign_start.store(pack_fields(start));
  state.auto_assign_adapter = state.selected_adapter;  // the worker reads it only after the request
  state.auto_assign_request.store(1);
  state.frontend.post_controls_enabled(app::ControlGroup::AutoAssign, false);
}

namespace {
enum class Confirmation { Confirmed, GaveUp, Stopped };

// Polls the pending flag like the wait dialog does; gives up quietly.
Confirmation wait_for_confirmation(app::MainState& state) {
  for (int poll = 0; poll < state.timing.settings_confirm_polls; ++poll) {
    if (net::sleep_unless_stopped(state.timing.settings_confirm_poll_ms, state.receiver_stop)) {
      // nobody waits for this change any more: the sender must go back to searching
      state.settings_change_pending.store(0);
      return Confirmation::Stopped;
    }
    if (state.settings_change_pending.load() == 0) return Confirmation::Confirmed;
  }
  state.settings_change_pending.store(0);
  return Confirmation::GaveUp;
}

void run_pass(app::MainState& state) {
  const std::string device_address = address_text(unpack_fields(state.auto_assign_device.load()));
  CandidateProbe answers;
  if (probe_enabled(state))
    answers = [&state](const std::string& candidate) {
      // once stopped, every candidate counts as taken so that the search ends at once
      return state.receiver_stop.is_set() ||
             state.address_probe(candidate, state.auto_assign_adapter, state.timing.address_probe_wait_ms).has_value();
    };
  // a copy per step: the receiver writes the table meanwhile
  auto table = std::make_unique<discovery::DeviceTable>();
  for (int index = 0; index < state.device_count.load(); ++index) {
    if (state.receiver_stop.is_set()) return;
    {
      std::lock_guard lock(state.device_table_lock);
      *table = state.devices;
    }
    const discovery::DeviceRecord& record = (*table)[static_cast<std::size_t>(index)];
    if (record.ip != device_address) continue;
    const auto candidate = find_free_address(*table, unpack_fields(state.auto_assign_start.load()), answers);
    if (state.receiver_stop.is_set()) return;
    if (!candidate) {
      state.auto_assign_unserved.fetch_add(1);
      auto message = no_free_address_message();
      message.asker_stop = &state.receiver_stop;
      state.frontend.show_message(message);
      continue;
    }
    if (!raise_settings_change(state, encode_settings(reassignment_fields(record, *candidate)), &state.receiver_stop))
      return;
    const Confirmation confirmation = wait_for_confirmation(state);
    if (confirmation == Confirmation::Stopped) return;
    if (confirmation == Confirmation::GaveUp) state.auto_assign_unserved.fetch_add(1);
  }
}
}  // namespace

void run_auto_assign_worker(app::MainState& state) {
  while (!state.receiver_stop.is_set()) {
    if (state.auto_assign_request.load() != 1) {
      net::sleep_unless_stopped(state.timing.auto_assign_idle_poll_ms, state.receiver_stop);
      continue;
    }
    state.auto_assign_unserved.store(0);
    run_pass(state);
    state.auto_assign_request.store(0);
    state.frontend.post_controls_enabled(app::ControlGroup::AutoAssign, true);
  }
}

}  // namespace brenvik::netcfg
