#pragma once
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/interfaces.h"

#include "common/busy_bar_model.h"  // Rgb

namespace brenvik::ui {

class CKesmoDlg;
class CListCtrlStyled;

// Marks the device list's rows whose cameras have warnings: a warning colour through the rows'
// style records, and the warning sentences as the row's tool tip. Recomputed once after each batch
// of list changes and on a slow timer, so a camera that falls silent is marked without any change.
// The chosen adapter's subnets are kept between recomputes: asked again when the choice changes or
// after subnets_refresh_ms, so the once-a-second recompute makes no system calls.
class DeviceListHealth : public QObject {
 public:
  static constexpr Rgb kWarningBackground{255, 228, 160};
  static constexpr Rgb kWarningText{40, 30, 0};

  DeviceListHealth(CKesmoDlg& window, CListCtrlStyled& list, int interval_ms, int subnets_refresh_ms);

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
  const std::vector<net::LocalAddress>& subnets();

  CKesmoDlg& window_;
  CListCtrlStyled& list_;
  QObject* viewport_ = nullptr;
  QTimer pending_;
  QTimer slow_;
  std::vector<QString> warnings_;  // per row
  int subnets_refresh_ms_;
  bool subnets_known_ = false;
  std::string subnets_adapter_;  // the choice they were asked for
  std::int64_t subnets_at_ms_ = 0;
  std::vector<net::LocalAddress> subnets_;
};

}  // namespace brenvik::ui
