#pragma once
// Mouse clicks on the device list, where a user clicks: the check box of a row, or its text.
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <QScrollArea>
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

// Scrolls the scroll area a widget sits in, if any, until the widget is in view, as a user scrolls
// to it before a click on it.
inline void scroll_into_view(QWidget* widget) {
  for (QWidget* parent = widget->parentWidget(); parent != nullptr; parent = parent->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(parent)) {
      area->ensureWidgetVisible(widget, 0, 0);
      QCoreApplication::processEvents();
      return;
    }
}

// A click where the user clicks: through the widget's window, which a modal dialog blocks.
inline void click_through_window(QWidget* widget) {
  scroll_into_view(widget);
  QTest::mouseClick(widget->window()->windowHandle(), Qt::LeftButton, {},
                    widget->mapTo(widget->window(), widget->rect().center()));
  QCoreApplication::processEvents();
}

// A right click on a row's cell: the button, then the context menu request the platform makes of
// it; the menu it opened, if any.
inline QMenu* right_click_row(QTableWidget* list, int row, int column = 4) {
  list->scrollToItem(list->item(row, column));
  const QPoint at = list->visualItemRect(list->item(row, column)).center();
  QTest::mouseClick(list->viewport(), Qt::RightButton, {}, at);
  QContextMenuEvent request(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
  QApplication::sendEvent(list->viewport(), &request);
  (void)QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; });
  return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

}  // namespace brenvik::test
