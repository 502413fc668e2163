/*
 * Keeps the device list's rows and hands each change to the observer as a ListChange. Rows are
 * tied to records only through the number text in column 0, so lookups between record index and
 * row scan that column. Sorting moves whole rows with their check state and reports the full new
 * order.
 */
#include "discovery/device_list.h"

#include <algorithm>
#include <charconv>

namespace brenvik::discovery {

const std::array<ColumnSpec, kColumnCount>& list_columns() {
  static const std::array<ColumnSpec, kColumnCount> columns = {{{"Item", 40},
                                                                {"IP", 100},
                                                                {"MAC", 100},
                                                                {"Port", 50},
                                                                {"DDNS1", 100},
                                                                {"DDNS2", 100},
                                                                {"GateWay", 100},
                                                                {"Host Name", 117},
                                                                {"Firmware", 100}}};
  return columns;
}

namespace {
// Text that doesn't start with digits leaves 0, so device_of_row gives -1 for such a row.
int number_of(const std::string& text) {
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}
}  // namespace

void DeviceListModel::append_row(const Cells& cells) {
  rows_.push_back(Row{cells, false});
  app::ListChange change;
  change.kind = app::ListChange::Kind::InsertRow;
  change.row = row_count() - 1;
  change.cells = cells;
  notify(change);
}

void DeviceListModel::set_cell(int row, int column, const std::string& text) {
  // Out-of-range cells are ignored without any notification.
  if (row < 0 || row >= row_count() || column < 0 || column >= kColumnCount) return;
  rows_[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(column)] = text;
  app::ListChange change;
  change.kind = app::ListChange::Kind::SetCell;
  change.row = row;
  change.column = column;
  change.text = text;
  notify(change);
}

bool DeviceListModel::set_checked(int row, bool checked) {
  if (row < 0 || row >= row_count()) return false;
  Row& target = rows_[static_cast<std::size_t>(row)];
  const bool previous = target.checked;
  target.checked = checked;
  // The observer hears only a real change; the returned previous state lets callers tell the same.
  if (previous != checked) {
    app::ListChange change;
    change.kind = app::ListChange::Kind::SetChecked;
    change.row = row;
    change.checked = checked;
    notify(change);
  }
  return previous;
}

void DeviceListModel::clear() {
  rows_.clear();
  marked_device_ = -1;
  app::ListChange change;
  change.kind = app::ListChange::Kind::Clear;
  notify(change);
}

int DeviceListModel::marked_row() const {
  if (marked_device_ < 0) return -1;
  const int row = row_of_device(marked_device_);
  // row_of_device falls back to the index itself when no row holds the number; this check turns
  // that fallback into -1 unless the row really names the marked device.
  return device_of_row(row) == marked_device_ ? row : -1;
}

int DeviceListModel::row_of_device(int device_index) const {
  const std::string number = std::to_string(device_index + 1);
  for (int row = 0; row < row_count(); ++row)
    if (rows_[static_cast<std::size_t>(row)].cells[0] == number) return row;
  // The fallback row may name another device or none at all, so callers that need the exact row
  // must check it.
  return device_index;
}

int DeviceListModel::device_of_row(int row) const {
  if (row < 0 || row >= row_count()) return -1;
  return number_of(rows_[static_cast<std::size_t>(row)].cells[0]) - 1;
}

void DeviceListModel::sort_by_column(int column) {
  sort_column_ = column;
  // The direction is read before the sort and flipped after it, whatever the column, so successive
  // clicks alternate. Example: the first click on Item (flag clear) puts device 3 before 2 before
  // 1, and the next click sorts ascending.
  const bool flag = sort_direction_;
  auto before = [column, flag](const Row& a, const Row& b) {
    if (column == 0) {
      const int left = number_of(a.cells[0]);
      const int right = number_of(b.cells[0]);
      // flag clear: the highest numbers first; set: ascending
      return flag ? left < right : left > right;
    }
    if (column == 1 || column == 2) {
      const auto& left = a.cells[static_cast<std::size_t>(column)];
      const auto& right = b.cells[static_cast<std::size_t>(column)];
      return flag ? right < left : left < right;  // std::string compares bytes as unsigned chars
    }
    return false;  // the other columns impose no order
  };
  // An out-of-range column sorts nothing, yet still flips the direction and reports a Reordered
  // change.
  if (column >= 0 && column < kColumnCount) std::stable_sort(rows_.begin(), rows_.end(), before);
  sort_direction_ = !sort_direction_;
  app::ListChange change;
  change.kind = app::ListChange::Kind::Reordered;
  for (const Row& row : rows_) {
    change.rows.push_back(row.cells);
    change.row_checks.push_back(row.checked);
  }
  notify(change);
}

}  // namespace brenvik::discovery
