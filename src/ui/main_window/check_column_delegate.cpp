/*
 * Paints a cell with a check box: the wrapped delegate draws the cell to the right of the check
 * indicator, then the strip from the cell's left edge to the indicator is filled with a fixed
 * colour and the box is drawn on it. The wrapped delegate is held through a QPointer, so once it
 * is destroyed only the strip and the box are drawn.
 */
#include "ui/main_window/check_column_delegate.h"

#include <QApplication>
#include <QPainter>

namespace brenvik::ui {

CheckColumnDelegate::CheckColumnDelegate(QAbstractItemDelegate* cell_delegate, QObject* parent)
    : QStyledItemDelegate(parent), cell_delegate_(cell_delegate) {}

void CheckColumnDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem check_option(option);
  // initStyleOption fills in the check features from the index, so subElementRect returns the box
  // where a click toggles it.
  initStyleOption(&check_option, index);
  QStyle* style = check_option.widget ? check_option.widget->style() : QApplication::style();
  // the same rectangle the click handling of QStyledItemDelegate tests
  const QRect check = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &check_option, check_option.widget);
  QStyleOptionViewItem cell_option(option);
  // The wrapped delegate's rectangle starts just past the indicator.
  cell_option.rect.setLeft(check.right() + 1);
  if (cell_delegate_) cell_delegate_->paint(painter, cell_option, index);
  painter->fillRect(QRect(option.rect.left(), option.rect.top(), check.right() + 1 - option.rect.left(),
                          option.rect.height()),
                    QColor(217, 245, 245));
  QStyleOptionViewItem indicator(check_option);
  indicator.rect = check;
  indicator.state &= ~QStyle::State_HasFocus;
  // Only Qt::Checked draws a ticked box; any other value draws an empty one.
  indicator.state |= index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
  style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &indicator, painter, check_option.widget);
}

}  // namespace brenvik::ui
