#pragma once
#include <QPointer>
#include <QStyledItemDelegate>

namespace brenvik::ui {

// Column 0 of the device list: the row's check box in front of the cell the list's own delegate draws.
class CheckColumnDelegate : public QStyledItemDelegate {
 public:
  CheckColumnDelegate(QAbstractItemDelegate* cell_delegate, QObject* parent);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  QPointer<QAbstractItemDelegate> cell_delegate_;
};

}  // namespace brenvik::ui
