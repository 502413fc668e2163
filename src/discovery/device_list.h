#pragma once
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "app/frontend.h"

namespace brenvik::discovery {

inline constexpr int kColumnCount = 9;

struct ColumnSpec {
  const char* title;
  int width;
};
// "Item", "IP", "MAC", "Port", "DDNS1", "DDNS2", "GateWay", "Host Name", "Firmware".
const std::array<ColumnSpec, kColumnCount>& list_columns();

// The device list's rows, independent of any toolkit. Rows carry their device number in
// column 0; sorting moves rows, never numbers. Guarded by the device-table lock; every change is
// also handed to the observer (the front end's view), in order.
class DeviceListModel {
 public:
  using Cells = std::array<std::string, kColumnCount>;
  struct Row {
    Cells cells;
    bool checked = false;
  };
  using Observer = std::function<void(const app::ListChange&)>;

  void set_observer(Observer observer) { observer_ = std::move(observer); }

  int row_count() const { return static_cast<int>(rows_.size()); }
  const Row& row(int index) const { return rows_.at(static_cast<std::size_t>(index)); }
  const std::vector<Row>& rows() const { return rows_; }

  void append_row(const Cells& cells);
  void set_cell(int row, int column, const std::string& text);
  // Returns the previous state.
  bool set_checked(int row, bool checked);
  void clear();

  // The row whose column 0 holds device_index + 1; device_index itself when no row does.
  int row_of_device(int device_index) const;
  // The record index named by the row's column 0, or -1 for a row that doesn't exist.
  int device_of_row(int row) const;

  // The selection mark. It names a camera, not a row index, so it follows its row through sorts;
  // clear() drops it. marked_row() is -1 when no row is marked.
  void set_marked_row(int row) { marked_device_ = device_of_row(row); }
  void clear_mark() { marked_device_ = -1; }
  int marked_row() const;

  // A column click: sorts by the rules of that column and flips the shared direction flag.
  void sort_by_column(int column);
  int sort_column() const { return sort_column_; }
  bool sort_direction_flag() const { return sort_direction_; }

 private:
  void notify(const app::ListChange& change) const {
    if (observer_) observer_(change);
  }

  std::vector<Row> rows_;
  int sort_column_ = 0;
  bool sort_direction_ = false;
  int marked_device_ = -1;
  Observer observer_;
};

}  // namespace brenvik::discovery
