// CKesmoDlg: the buttons of the "Setting", configuration, DHCP, factory default and auto-assign groups.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <ctime>

#include "app/camera_access.h"
#include "discovery/moved_camera.h"
#include "config/duplicate_check.h"
#include "discovery/discovery.h"
#include "session/lifecycle.h"
#include "netcfg/address_check.h"
#include "netcfg/auto_assign.h"
#include "netcfg/set_command.h"
#include "ui/control_ids.h"
#include "ui/ip_address_ctrl.h"
#include "ui/list_ctrl_styled.h"
#include "ui/main_window/gui_frontend.h"
#include "ui/main_window/kesmo_dlg.h"
#include "ui/password_dlg.h"
#include "ui/port_scan_dlg.h"
#include "ui/skin_header_ctrl.h"
#include "update/file_choices.h"
#include "update/file_slots.h"
#include "update/update_job.h"

namespace brenvik::ui {

// Each button is looked up by its id, so the controls must already be built; the constructor calls
// this right after build_controls. Every handler runs on the window's thread through Qt's clicked
// signal.
void CKesmoDlg::connect_controls() {
  auto on_click = [this](int id, auto handler) {
    connect(control_as<QAbstractButton>(id), &QAbstractButton::clicked, this, handler);
  };
  on_click(kIdOk, [this] { accept(); });
  on_click(3, [this] { on_search(); });
  on_click(4, [this] { on_set(); });
  on_click(5, [this] { on_open_web(); });
  on_click(10, [this] { on_port_scan(); });
  on_click(1045, [this] { on_camera_command(netcfg::CameraCommand::FactoryDefault); });
  on_click(12, [this] { on_camera_command(netcfg::CameraCommand::EnableDhcp); });
  on_click(13, [this] { on_camera_command(netcfg::CameraCommand::DisableDhcp); });
  on_click(11, [this] { on_auto_assign(); });
  on_click(6, [this] { on_import(); });
  on_click(7, [this] { on_export(); });
  on_click(8, [this] { on_copy(); });
  on_click(9, [this] { on_apply(); });
  on_click(1052, [this] { on_select_all(); });
  on_click(1030, [this] { on_start_update(); });
  on_click(1043, [this] { on_reset_box(); });
  on_click(1044, [this] { on_reboot_box(); });
  // The edit lambdas below keep pointers into this object and write through them on every
  // keystroke, so state_->update.choices must stay at the same address for as long as the window's
  // connections live.
  update::FirmwareChoices& choices = state_->update.choices;
  for (const update::FileSlotInfo& file : update::kFileSlots) {
    const update::FileSlot slot = file.slot;
    // The slot is copied into the lambda, so each check box keeps its own slot after the loop
    // moves on.
    on_click(file.check_id, [this, slot] { on_file_box(slot); });
    // the four definition buttons share one operation that takes the definition's number
    if (const int definition = update::definition_number(slot); definition >= 0)
      on_click(file.browse_id, [this, definition] { on_definition_browse(definition); });
    else
      on_click(file.browse_id, [this, slot] { on_browse(slot); });
    // a typed path is the path: Start runs it, and a later write of the fields (a row click, a
    // browse of another row) puts it back rather than the path last read
    std::string* path = &update::path_of(choices, slot);
    // textEdited fires only on the user's typing, not on setText, so update_data(false) writing
    // the fields is never echoed back into the choices.
    connect(control_as<QLineEdit>(file.edit_id), &QLineEdit::textEdited, this,
            [path](const QString& text) { *path = text.toStdString(); });
  }

  // activated fires only on the user's choice, not on setCurrentIndex, and the session is told the
  // item's text rather than its index.
  connect(control_as<QComboBox>(1054), &QComboBox::activated, this, [this](int index) { on_adapter_chosen(index); });
  connect(list_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { on_item_changed(item); });
  connect(list_, &QTableWidget::itemSelectionChanged, this, [this] { on_selection_changed(); });
  list_->horizontalHeader()->setSectionsClickable(true);
  connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) { on_column_clicked(column); });
}

// The whole search runs in the discovery module; the window only forwards the click.
void CKesmoDlg::on_search() { discovery::search_command(*state_); }

void CKesmoDlg::on_adapter_chosen(int index) {
  const QString adapter = control_as<QComboBox>(1054)->itemText(index);
  session::adapter_change(*state_, adapter.toStdString());
}

// Ignored while an auto-assign or an address probe is running, so two Set commands never overlap.
void CKesmoDlg::on_set() {
  if (auto_assign_running_ || address_probe_running_) return;
  // the command goes on whatever the HTTP port check said
  update_data(true);
  // The five address fields are parsed from the IP controls, while the port comes from the state
  // that update_data(true) just filled.
  netcfg::SetValues values;
  auto fields = [this](int id) { return netcfg::ip_fields_from_text(control_as<IpAddressCtrl>(id)->address()); };
  values.ip = fields(1006);
  values.subnet_mask = fields(1016);
  values.gateway = fields(1007);
  values.dns1 = fields(1008);
  values.dns2 = fields(1009);
  values.http_port = state_->http_port;
  values.host_name = control_as<QLineEdit>(1018)->text().toStdString();
  // When no probe is needed, the command runs at once with its default checks; otherwise the probe
  // decides.
  const auto probe = netcfg::pending_probe(*state_, values);
  if (!probe) {
    netcfg::set_command(*state_, values);
    return;
  }
  // a free address is one that nobody answers for within a second: ask off the window's thread
  address_probe_running_ = true;
  // Called after the flag is raised, so the button shows that a probe is under way.
  enable_set_button();
  // The probe, the values, the probe function, the adapter and the wait are copied into the
  // worker, so it reads none of them from the state off the window's thread.
  set_probe_worker_.start("address probe", [this, probe = *probe, values, ask = state_->address_probe,
                                            adapter = state_->selected_adapter,
                                            wait_ms = state_->timing.address_probe_wait_ms] {
    const auto holder = ask(probe.address, adapter, wait_ms);
    // The answer goes back to the window's thread, where finish_set may touch the state and
    // controls.
    frontend_->post_to_window_thread([this, probe, values, holder] { finish_set(probe, values, holder); });
  });
}

void CKesmoDlg::finish_set(const netcfg::SetProbe& probe, const netcfg::SetValues& values,
                           const std::optional<discovery::MacAddress>& holder) {
  // The flag is cleared and the button restored even when the window has stopped, before any early
  // return.
  address_probe_running_ = false;
  enable_set_button();
  if (stopped_) return;
  // holder is the MAC that answered for the address; its presence means the address is taken.
  if (holder) {
    bool listed = false;
    {
      // The device table is scanned under its lock, and the count is clamped to 0..kMaxDevices so
      // a count outside that range never indexes past the array; with a count of 0 nothing is
      // listed and the unlisted-host message is shown.
      std::lock_guard lock(state_->device_table_lock);
      const int count = std::clamp(state_->device_count.load(), 0, discovery::kMaxDevices);
      for (int device = 0; device < count && !listed; ++device)
        listed = state_->devices[static_cast<std::size_t>(device)].mac == *holder;
    }
    frontend_->show_message(listed ? netcfg::address_in_use_message(*holder)
                                   : netcfg::unlisted_host_in_use_message(*holder));
    return;
  }
  // The probe already ran, so set_command must not run it again, and it targets the camera that
  // was probed.
  netcfg::SetChecks checks;
  checks.probe = false;
  checks.target = probe.target;  // the selection may have moved meanwhile
  netcfg::set_command(*state_, values, checks);
}

void CKesmoDlg::on_open_web() { netcfg::open_web_page(*state_, options_.flush_neighbours); }

// Three gates come before the scan: an error box when the marked address is shared, the
// moved-camera question, and a marked camera that must exist. The scan dialog is modal.
void CKesmoDlg::on_port_scan() {
  session::MainState& state = *state_;
  if (config::marked_address_is_shared(state)) {
    app::MessageBoxRequest box;
    box.text = "Have an identical IP address in the list!!";
    box.caption = "IP";
    box.icon = app::MessageIcon::Error;
    frontend_->show_message(box);
    return;
  }
  if (!discovery::go_ahead_with_moved_marked(state, state.frontend, "Port Scan")) return;
  const auto marked = state.marked();
  if (!marked) return;
  PortScanDlg dialog(marked->ip.str(), options_.port_probe);
  dialog.exec();
}

// The credentials come from the settings and the program's own credentials, and every camera
// command shares this path.
void CKesmoDlg::on_camera_command(netcfg::CameraCommand command) {
  netcfg::camera_command(*state_, command, app::camera_credentials(state_->settings, state_->own_credentials));
}

// The device field (1055) and the start field (1056) are parsed and handed to the auto-assign
// logic unchecked.
void CKesmoDlg::on_auto_assign() {
  auto fields = [this](int id) { return netcfg::ip_fields_from_text(control_as<IpAddressCtrl>(id)->address()); };
  netcfg::auto_assign_button(*state_, fields(1055), fields(1056));
}

// A test hook, when set, answers instead of the dialog. On acceptance request.chosen_filter is
// filled in, and the first selected file is returned; a cancel or an empty selection gives
// nullopt.
std::optional<QString> CKesmoDlg::run_file_dialog(FileDialogRequest& request) {
  if (file_dialog_hook) return file_dialog_hook(request);
  QFileDialog dialog(this, QString(), request.initial_name, request.filter);
  dialog.setAcceptMode(request.for_saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(request.for_saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::ReadOnly, false);
  // the entries read as their descriptions ("Cfg Files", "GZIP"), as the program's filters name them
  dialog.setOption(QFileDialog::HideNameFilterDetails, true);
  dialog.setDefaultSuffix(request.default_suffix);
  // no "replace?" question here: Save List asks once its suffix is added, and the export's move
  // never replaces a file
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  request.chosen_filter = dialog.selectedNameFilter();
  return dialog.selectedFiles().front();
}

// Qt adds the gz default suffix to a typed name that has none, and an empty choice counts as a
// cancel.
std::optional<std::filesystem::path> CKesmoDlg::choose_archive(const std::filesystem::path& initial, bool for_saving) {
  FileDialogRequest request;
  request.filter = QStringLiteral("GZIP (*.gz)");
  request.initial_name = QString::fromStdString(initial.string());
  request.for_saving = for_saving;
  request.default_suffix = QStringLiteral("gz");
  const std::optional<QString> chosen = run_file_dialog(request);
  if (!chosen || chosen->isEmpty()) return std::nullopt;
  return std::filesystem::path(chosen->toStdString());
}

std::optional<config::Login> CKesmoDlg::ask_login() {
  if (login_hook) return login_hook();
  // The dialog is given the state; after it is accepted, the login is read from state_->login_id
  // and login_password, not from the defaults passed in.
  CPasswordDlg dialog(*state_, this);
  // the marked camera's own login when it has one
  std::string mac;
  // mac stays empty when no camera is marked or when its MAC equals a default-constructed
  // MacAddress.
  if (const auto marked = state_->marked(); marked && marked->mac != discovery::MacAddress{})
    mac = discovery::mac_list_text(marked->mac);
  const app::ProgramSettings& settings = state_->settings;
  const auto login = credentials::credentials_for(
      credential_store(), mac, {settings.camera_user, settings.camera_password, settings.login_id, settings.login_password});
  dialog.set_defaults(login.login_id, login.login_password);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return config::Login{state_->login_id, state_->login_password};
}

// The archive is chosen for opening, and a login is asked for only when the import logic calls
// back.
void CKesmoDlg::on_import() {
  config::import_command(
      *state_, [this](const std::filesystem::path& initial) { return choose_archive(initial, false); },
      [this] { return ask_login(); });
}

void CKesmoDlg::on_export() {
  // The current local time comes from localtime_r, the POSIX reentrant form, and is taken once and
  // handed to the export.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  config::export_command(
      *state_, [this](const std::filesystem::path& initial) { return choose_archive(initial, true); },
      [this] { return ask_login(); }, local);
}

// Copy and Apply both ask for a login only through the callback.
void CKesmoDlg::on_copy() { config::copy_command(*state_, [this] { return ask_login(); }); }

void CKesmoDlg::on_apply() { config::apply_command(*state_, [this] { return ask_login(); }); }

}  // namespace brenvik::ui
