// CKesmoDlg: the notice that the device list is full while more cameras answer.
#include "ui/main_window/kesmo_list_notice.h"

#include <QTableWidgetItem>

#include "discovery/listing.h"
#include "ui/list_ctrl_styled.h"
#include "ui/main_window/kesmo_dlg.h"
#include "ui/main_window/kesmo_list_status.h"

namespace brenvik::ui {

DeviceListNotice::DeviceListNotice(CKesmoDlg& window, CListCtrlStyled& list, int interval_ms)
    : QObject(&window), window_(window), list_(list) {
  timer_.setInterval(interval_ms);
  connect(&timer_, &QTimer::timeout, this, [this] { refresh(); });
  timer_.start();
}

void DeviceListNotice::refresh() {
  const int count = window_.state().turned_away_count.load();
  QTableWidgetItem* title = list_.horizontalHeaderItem(DeviceListStatus::kColumn);
  // Only a changed count touches the header, so most timer ticks cost one atomic read; with no
  // header item shown_ stays as it was and a later tick tries again.
  if (count == shown_ || title == nullptr) return;
  shown_ = count;
  if (count == 0) {
    title->setText(QString::fromLatin1(DeviceListStatus::kTitle));
    title->setToolTip({});
    return;
  }
  discovery::TableFull table_full;
  {
    std::lock_guard lock(window_.state().device_table_lock);
    // The number in the title and the tool tip's sentence come from the table under its lock, not
    // from the count read above. Example title: "Status: 3 not listed, list full".
    table_full = discovery::table_full(window_.state());
  }
  title->setText(QStringLiteral("%1: %2 not listed, list full")
                     .arg(QString::fromLatin1(DeviceListStatus::kTitle))
                     .arg(table_full.count));
  title->setToolTip(QString::fromStdString(discovery::table_full_sentence(table_full)) +
                    QStringLiteral(": the list holds %1 cameras.").arg(discovery::kMaxDevices));
}

}  // namespace brenvik::ui
