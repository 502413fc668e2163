#pragma once
// Mouse clicks on the device list, where a user clicks: the check box of a row, or its text.
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <QtTest>

namespace brenvik::test {

// The check box of the row's first cell, found the way the item view's own click handling finds it.
inline QPoint check_box_point(QTableWidget* list, int row) {
  QStyleOptionViewItem option;
  option.initFrom(list->viewport());
  option.rect = list->visualItemRect(list->item(row, 0));
  option.features |= QStyleOptionViewItem::HasCheckIndicator;
  option.widget = list;
  return list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list).center();
}

inline void click_check_box(QTableWidget* list, int row) {
  list->scrollToItem(list->item(row, 0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, check_box_point(list, row));
  QCoreApplication::processEvents();
}

// A click on a cell's text: selects the row, leaves its check box alone.
inline void click_cell(QTableWidget* list, int row, int column) {
  list->scrollToItem(list->item(row, column));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row, column)).center());
  QCoreApplication::processEvents();
}

}  // namespace brenvik::test
