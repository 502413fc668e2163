/*
 * Tests DeviceListModel, the table of nine-cell rows behind the camera list. Sorting uses one
 * direction flag shared by every column, and only columns 0 to 2 impose an order. Row and device
 * lookups go through the number in cell 0, not through the current position. Each change is
 * announced in order to one observer. list_of builds a model numbered from 1 for these checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/device_list.h"

namespace brenvik::discovery {
namespace {

DeviceListModel list_of(const std::vector<std::pair<std::string, std::string>>& ip_and_port) {
  DeviceListModel model;
  int number = 1;
  for (const auto& [ip, port] : ip_and_port) {
    DeviceListModel::Cells cells;
    cells[0] = std::to_string(number++);
    cells[1] = ip;
    // Filler MAC text, distinct per row. It uses number after the increment, so it runs one ahead
    // of cell 0.
    cells[2] = "00a1b2-c3d4e" + std::to_string(number);
    cells[3] = port;
    model.append_row(cells);
  }
  return model;
}

std::vector<std::string> column(const DeviceListModel& model, int index) {
  std::vector<std::string> values;
  for (const auto& row : model.rows()) values.push_back(row.cells[static_cast<std::size_t>(index)]);
  return values;
}

TEST(DeviceListSort, FirstItemClickShowsTheLastCameraFirstAndTheSecondRestoresOrder) {
  // Eleven rows, so "10" and "11" prove column 0 sorts by number, not as text.
  auto model = list_of({{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}, {"e", ""}, {"f", ""}, {"g", ""}, {"h", ""},
                        {"i", ""}, {"j", ""}, {"k", ""}});
  model.sort_by_column(0);
  EXPECT_EQ(column(model, 0), (std::vector<std::string>{"11", "10", "9", "8", "7", "6", "5", "4", "3", "2", "1"}));
  model.sort_by_column(0);
  EXPECT_EQ(column(model, 0), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}));
}

TEST(DeviceListSort, IpSortsAsTextAndTheDirectionFlagIsShared) {
  auto model = list_of({{"192.168.0.20", ""}, {"192.168.0.100", ""}, {"192.168.0.3", ""}});
  model.sort_by_column(1);  // flag clear: ascending text
  EXPECT_EQ(column(model, 1), (std::vector<std::string>{"192.168.0.100", "192.168.0.20", "192.168.0.3"}));
  model.sort_by_column(1);  // flag set: descending
  EXPECT_EQ(column(model, 1), (std::vector<std::string>{"192.168.0.3", "192.168.0.20", "192.168.0.100"}));
  model.sort_by_column(3);  // no order, but the flag still flips
  EXPECT_TRUE(model.sort_direction_flag());
  EXPECT_EQ(column(model, 1), (std::vector<std::string>{"192.168.0.3", "192.168.0.20", "192.168.0.100"}));
  // Column 0 reads the flag the other way round: set means ascending numbers, clear means highest
  // first.
  model.sort_by_column(0);  // flag set: ascending numbers
  EXPECT_EQ(column(model, 0), (std::vector<std::string>{"1", "2", "3"}));
  model.sort_by_column(0);  // flag clear: highest number first
  EXPECT_EQ(column(model, 0), (std::vector<std::string>{"3", "2", "1"}));
}

// Cell 3 holds 90, 10, 50, so any order imposed on it would move the numbers in column 0.
TEST(DeviceListSort, ColumnsThreeToEightImposeNoOrder) {
  for (int c = 3; c < kColumnCount; ++c) {
    auto model = list_of({{"x", "90"}, {"y", "10"}, {"z", "50"}});
    model.sort_by_column(c);
    EXPECT_EQ(column(model, 0), (std::vector<std::string>{"1", "2", "3"})) << "column " << c;
  }
}

// After the sort the rows are 3, 2, 1, so device index 0, number 1, is in row 2.
TEST(DeviceListRows, RowOfDeviceAndDeviceOfRowFollowTheNumberNotThePosition) {
  auto model = list_of({{"a", ""}, {"b", ""}, {"c", ""}});
  model.sort_by_column(0);  // 3, 2, 1
  EXPECT_EQ(model.row_of_device(0), 2);
  EXPECT_EQ(model.row_of_device(2), 0);
  EXPECT_EQ(model.device_of_row(0), 2);
  EXPECT_EQ(model.device_of_row(3), -1);
  // An index with no row comes back unchanged, while device_of_row gives -1 for a missing row.
  EXPECT_EQ(model.row_of_device(7), 7);  // no such row: the index itself
}

// Five notices in order: two appends, one SetCell, one SetChecked and one Reordered. Repeating a
// check that is already set sends none. Reordered carries the rows and their checks in the new
// order: number 2 first, with its check set.
TEST(DeviceListRows, ChangesReachTheObserverInOrderAndASortCarriesTheNewOrder) {
  std::vector<app::ListChange> seen;
  DeviceListModel model;
  model.set_observer([&](const app::ListChange& change) { seen.push_back(change); });
  DeviceListModel::Cells cells;
  cells[0] = "1";
  model.append_row(cells);
  cells[0] = "2";
  model.append_row(cells);
  model.set_cell(0, 1, "10.0.0.1");
  model.set_checked(1, true);
  model.set_checked(1, true);  // no change, no notice
  model.sort_by_column(0);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[2].kind, app::ListChange::Kind::SetCell);
  EXPECT_EQ(seen[3].kind, app::ListChange::Kind::SetChecked);
  ASSERT_EQ(seen[4].kind, app::ListChange::Kind::Reordered);
  ASSERT_EQ(seen[4].rows.size(), 2u);
  EXPECT_EQ(seen[4].rows[0][0], "2");
  EXPECT_EQ(seen[4].row_checks, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace brenvik::discovery
