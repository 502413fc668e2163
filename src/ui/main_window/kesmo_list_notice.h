#pragma once
#include <QObject>
#include <QTimer>

namespace brenvik::ui {

class CKesmoDlg;
class CListCtrlStyled;

// Tells the user, without a box in front of the list, that cameras answer which the full list
// can't hold: the "Status" column's title says how many, its tool tip says it in full. Reads the
// state's count on a slow timer; Search clears it, and the title goes back to "Status".
class DeviceListNotice : public QObject {
 public:
  DeviceListNotice(CKesmoDlg& window, CListCtrlStyled& list, int interval_ms);
  void refresh();

 private:
  CKesmoDlg& window_;
  CListCtrlStyled& list_;
  QTimer timer_;
  int shown_ = 0;
};

}  // namespace brenvik::ui
