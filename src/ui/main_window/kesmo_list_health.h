#pragma once
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

#include "ui/busy_bar_model.h"  // Rgb

namespace brenvik::ui {

class CKesmoDlg;
class CListCtrlStyled;

// Marks the device list's rows whose cameras have warnings: a warning colour through the rows'
// style records, and the warning sentences as the row's tool tip. Recomputed once after each batch
// of list changes and on a slow timer, so a camera that falls silent is marked without any change.
class DeviceListHealth : public QObject {
 public:
  static constexpr Rgb kWarningBackground{255, 228, 160};
  static constexpr Rgb kWarningText{40, 30, 0};

  DeviceListHealth(CKesmoDlg& window, CListCtrlStyled& list, int interval_ms);

  // After a list change: one recompute when the changes queued so far have been applied.
  void schedule();
  void recompute();
  // The warning sentences of a row, one per line; empty for a row without warnings.
  QString row_warnings(int row) const;
  // Runs after each recompute that looked at the rows.
  std::function<void()> recomputed;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  CKesmoDlg& window_;
  CListCtrlStyled& list_;
  QObject* viewport_ = nullptr;
  QTimer pending_;
  QTimer slow_;
  std::vector<QString> warnings_;  // per row
};

}  // namespace brenvik::ui
