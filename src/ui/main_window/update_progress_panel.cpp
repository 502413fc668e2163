/*
 * A panel of one overall line and a fixed number of upload rows, each a label beside a progress
 * bar, laid out in dialog units so height_units gives the height a row count needs.
 * show_validation and show_run rewrite the overall line; show_run also hands the rows to the
 * cameras uploading at that moment, in the run's order, and hides the rest. The remaining getters
 * read back what is shown.
 */
#include "ui/main_window/update_progress_panel.h"

#include <QLabel>
#include <algorithm>

#include "ui/busy_progress_ctrl.h"
#include "ui/dialog_units.h"

namespace brenvik::ui {

namespace {
constexpr int kLineUnits = 12;
constexpr int kWidthUnits = 200;
constexpr int kLabelUnits = 132;

QLabel* plain_label(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}
}  // namespace

// One line for the overall text plus one per upload row, 12 units each: 3 rows need 48.
int UpdateProgressPanel::height_units(int upload_rows) { return kLineUnits * (1 + upload_rows); }

UpdateProgressPanel::UpdateProgressPanel(int upload_rows, QWidget* parent) : QWidget(parent) {
  setFont(dialog_font());
  const DialogUnits units(font());
  overall_ = plain_label(this);
  overall_->setObjectName(QStringLiteral("update_overall"));
  overall_->setGeometry(units.rect(0, 0, kWidthUnits, 10));
  for (int i = 0; i < upload_rows; ++i) {
    // Row i starts one line below the overall text per earlier row.
    const int top = kLineUnits * (1 + i);
    Row row;
    row.label = plain_label(this);
    row.label->setObjectName(QStringLiteral("update_row_%1").arg(i));
    row.label->setGeometry(units.rect(0, top, kLabelUnits, 10));
    row.bar = new CBusyProgressCtrl(10, 0, this);
    row.bar->setObjectName(QStringLiteral("update_bar_%1").arg(i));
    // The bar takes the width right of the label after a 2-unit gap, one unit lower and 8 high
    // inside the 10-unit line.
    row.bar->setGeometry(units.rect(kLabelUnits + 2, top + 1, kWidthUnits - kLabelUnits - 2, 8));
    row.bar->set_mode(2);
    row.bar->set_range(0, 100);
    row.bar->set_block_count(10);
    // Hidden until show_run gives the row an uploading camera.
    row.label->hide();
    row.bar->hide();
    rows_.push_back(row);
  }
}

void UpdateProgressPanel::show_validation(int begun, int total) {
  // the first camera is being asked as soon as the dialog is up
  overall_->setText(QStringLiteral("Validating %1 of %2").arg(std::max(1, std::min(begun, total))).arg(total));
}

void UpdateProgressPanel::show_run(const RunProgress& progress) {
  QString overall =
      QStringLiteral("Cameras done: %1 of %2").arg(progress.cameras_done()).arg(progress.cameras.size());
  const bool flash_wait = std::any_of(progress.cameras.begin(), progress.cameras.end(), [](const CameraProgress& c) {
    return c.state == update::CameraState::FlashWait;
  });
  if (flash_wait) overall += QStringLiteral(", flash wait");
  if (flash_wait && progress.flash_wait_left_ms >= 0)
    overall += QStringLiteral(", %1 left").arg(time_left_text(progress.flash_wait_left_ms));
  overall_->setText(overall);
  std::size_t next = 0;
  for (const CameraProgress& camera : progress.cameras) {
    // Uploading cameras beyond the row count are left out of the rows.
    if (next >= rows_.size()) break;
    if (camera.state != update::CameraState::Uploading) continue;
    const int percent = upload_percent(camera.sent, camera.total);
    Row& row = rows_[next++];
    row.label->setText(QStringLiteral("%1  %2  %3%")
                           .arg(QString::fromStdString(camera.address), QString::fromStdString(camera.file))
                           .arg(percent));
    // Set only when it changed, so an unchanged bar is not updated.
    if (row.bar->model().position() != percent) row.bar->set_position(percent);
    row.label->show();
    row.bar->show();
  }
  // Rows not handed out on this pass are hidden, so a camera that has stopped uploading drops off.
  for (; next < rows_.size(); ++next) {
    rows_[next].label->hide();
    rows_[next].bar->hide();
  }
}

QString UpdateProgressPanel::overall_text() const { return overall_->text(); }

int UpdateProgressPanel::visible_rows() const {
  // Counts by label alone, as show_run shows and hides each label together with its bar.
  return static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [](const Row& row) { return !row.label->isHidden(); }));
}

QString UpdateProgressPanel::row_text(int row) const {
  if (row < 0 || row >= upload_rows()) return {};
  return rows_[static_cast<std::size_t>(row)].label->text();
}

int UpdateProgressPanel::row_percent(int row) const {
  if (row < 0 || row >= upload_rows()) return 0;
  return rows_[static_cast<std::size_t>(row)].bar->model().position();
}

}  // namespace brenvik::ui
