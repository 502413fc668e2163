// CKesmoDlg: the device list view over the core's list model, and the "Setting" group it fills.
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>

#include "discovery/discovery.h"
#include "ui/ip_address_ctrl.h"
#include "ui/list_ctrl_styled.h"
#include "ui/main_window/kesmo_dlg.h"
#include "ui/main_window/kesmo_list_health.h"
#include "ui/main_window/kesmo_list_status.h"
#include "ui/skin_header_ctrl.h"

namespace brenvik::ui {

namespace {
// The controls that only mean something for a selected camera, switched as one group. Id 4 is
// "Set", whose final state enable_set_button decides after the loop has set it.
constexpr int kSelectionDependent[] = {4, 5, 1013, 6, 7, 8, 9, 10, 1007, 1016, 1008, 1009, 1018};
}

void CKesmoDlg::disable_selection_dependent() { set_controls_enabled(app::ControlGroup::SelectionDependent, false); }

void CKesmoDlg::enable_set_button() {
  // Three separate paths set these flags: the selection, an auto-assign pass and Set's own address
  // probe. Whichever changes must call this again, or "Set" keeps a stale state.
  control(4)->setEnabled(set_wanted_ && !auto_assign_running_ && !address_probe_running_);
}

void CKesmoDlg::set_controls_enabled(app::ControlGroup group, bool enabled) {
  switch (group) {
    case app::ControlGroup::SelectionDependent:
      // This loop also switches control 4. The enable_set_button call below must come after it so
      // the combined rule overrides the plain group value.
      for (int id : kSelectionDependent) control(id)->setEnabled(enabled);
      set_wanted_ = enabled;
      enable_set_button();
      break;
    case app::ControlGroup::AdapterChoice: control(1054)->setEnabled(enabled); break;
    case app::ControlGroup::AutoAssign:
      for (int id : {1055, 1056, 11}) control(id)->setEnabled(enabled);
      // The auto-assign controls are disabled exactly while a pass runs, so the flag is the
      // inverse of the group's state.
      auto_assign_running_ = !enabled;
      enable_set_button();
      break;
  }
}

// Writes kColumnCount cells from the nine given. Column 0 is then made checkable, because only it
// carries the tick.
void CKesmoDlg::fill_row(int row, const std::array<std::string, 9>& cells, bool checked) {
  for (int column = 0; column < discovery::kColumnCount; ++column)
    list_->set_item_text(row, column, QString::fromStdString(cells[static_cast<std::size_t>(column)]));
  QTableWidgetItem* first = list_->item(row, 0);
  first->setFlags(first->flags() | Qt::ItemIsUserCheckable);
  first->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// The flag makes on_item_changed and on_selection_changed ignore the signals this replay causes,
// so nothing is echoed back into the core.
void CKesmoDlg::apply_list_change(const app::ListChange& change) {
  // replaying what the model did already: no tick or selection handling
  applying_list_change_ = true;
  switch (change.kind) {
    case app::ListChange::Kind::InsertRow: {
      // A negative row means append at the end. A negative result from insert_row leaves the row
      // unfilled.
      const int row = list_->insert_row(change.row < 0 ? list_->rowCount() : change.row, QString());
      if (row >= 0) fill_row(row, change.cells, change.checked);
      break;
    }
    case app::ListChange::Kind::SetCell:
      list_->set_item_text(change.row, change.column, QString::fromStdString(change.text));
      break;
    case app::ListChange::Kind::SetChecked:
      if (QTableWidgetItem* first = list_->item(change.row, 0))
        first->setCheckState(change.checked ? Qt::Checked : Qt::Unchecked);
      break;
    case app::ListChange::Kind::Clear:
      list_->delete_all_rows();
      // device numbers start again: nothing of the last run belongs to the rows to come
      list_status_->clear_run();
      break;
    case app::ListChange::Kind::Reordered: {
      list_->clearSelection();
      // Rows are rewritten in place, so the row count is unchanged. The loop stops at the shorter
      // of the two lengths. A row with no entry in row_checks is shown unticked.
      for (std::size_t row = 0; row < change.rows.size() && static_cast<int>(row) < list_->rowCount(); ++row)
        fill_row(static_cast<int>(row), change.rows[row], row < change.row_checks.size() && change.row_checks[row]);
      int marked = -1;
      {
        // The marked row belongs to the core's device table, which is read only under its lock.
        std::lock_guard lock(state_->device_table_lock);
        marked = state_->device_list.marked_row();
      }
      // the selection stays with its camera, without filling the fields again
      if (marked >= 0 && marked < list_->rowCount()) list_->selectRow(marked);
      break;
    }
  }
  applying_list_change_ = false;
  // Every change asks for the warnings again. schedule merges several changes in one event-loop
  // pass into a single recompute.
  list_health_->schedule();
}

void CKesmoDlg::on_item_changed(QTableWidgetItem* item) {
  // Ticks live only in column 0; edits to other cells are not passed to the core.
  if (applying_list_change_ || item == nullptr || item->column() != 0) return;
  // the core keeps the check state and, unless the search was declined, the tick map
  discovery::set_row_checked(*state_, item->row(), item->checkState() == Qt::Checked);
}

void CKesmoDlg::on_selection_changed() {
  if (applying_list_change_) return;
  const QList<QTableWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return;
  on_row_selected(selected.front()->row());
}

void CKesmoDlg::on_row_selected(int row) {
  session::MainState& state = *state_;
  // While the search is declined, selecting a row fills nothing.
  if (state.search_declined.load() != 0) return;
  if (row < 0 || row >= list_->rowCount()) return;
  discovery::DeviceRecord record;
  {
    std::lock_guard lock(state.device_table_lock);
    // The view can briefly have more rows than the model, so the row is checked again under the
    // lock.
    if (row >= state.device_list.row_count()) return;
    state.device_list.set_marked_row(row);
    const int device = state.device_list.device_of_row(row);
    if (device < 0 || device >= discovery::kMaxDevices) return;
    // The record is copied so the fields below are filled without holding the table lock.
    record = state.devices[static_cast<std::size_t>(device)];
  }
  for (int id : {5, 10}) control(id)->setEnabled(true);
  set_wanted_ = true;
  enable_set_button();
  control_as<IpAddressCtrl>(1006)->set_address(record.ip.str());
  struct Address {
    int id;
    const AddressText* text;
  };
  const Address addresses[] = {
      {1016, &record.subnet_mask}, {1007, &record.gateway}, {1008, &record.dns1}, {1009, &record.dns2}};
  for (const Address& address : addresses) {
    auto* ctrl = control_as<IpAddressCtrl>(address.id);
    // An empty address disables its field and leaves the old text in it.
    const bool present = !address.text->empty();
    ctrl->setEnabled(present);
    if (present) ctrl->set_address(address.text->str());
  }
  // Without a host name, controls 1013, 6, 7, 8, 9 and 1018 stay disabled, and the name field is
  // not overwritten.
  const bool full = !record.host_name.empty();
  for (int id : {1013, 6, 7, 8, 9, 1018}) control(id)->setEnabled(full);
  if (full) control_as<QLineEdit>(1018)->setText(QString::fromStdString(record.host_name.str()));
  // The port reaches its control through the update_data(false) at the end.
  state.http_port = record.http_port;
  auto* mac = control_as<QLabel>(1014);
  // the form the list and the saved lists show
  mac->setText(QString::fromStdString(discovery::mac_list_text(record.mac)));
  repaint_under(mac);
  auto* firmware = control_as<QLabel>(1020);
  firmware->setText(QString::fromStdString(record.firmware_version.str()));
  repaint_under(firmware, 5);
  update_data(false);
}

void CKesmoDlg::on_column_clicked(int column) {
  // Only the model is sorted here, under the lock; the view is not touched.
  std::lock_guard lock(state_->device_table_lock);
  state_->device_list.sort_by_column(column);
}

void CKesmoDlg::on_select_all() {
  update_data(true);
  const bool tick = control_as<QCheckBox>(1052)->isChecked();
  // through the check boxes, so each changed row reaches the tick map as a click would
  for (int row = 0; row < list_->rowCount(); ++row)
    if (QTableWidgetItem* first = list_->item(row, 0)) first->setCheckState(tick ? Qt::Checked : Qt::Unchecked);
  // Writes the state back after the rows' ticks have gone through on_item_changed.
  update_data(false);
}

}  // namespace brenvik::ui
