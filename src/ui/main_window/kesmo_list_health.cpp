// CKesmoDlg: warnings of the listed cameras shown on their rows.
#include "ui/main_window/kesmo_list_health.h"

#include <QHelpEvent>
#include <QStringList>
#include <QTextDocument>
#include <QToolTip>

#include "common/printable.h"
#include "discovery/listing.h"
#include "ui/list_ctrl_styled.h"
#include "ui/main_window/kesmo_dlg.h"

namespace brenvik::ui {

namespace {
// Both style bits are set on a warned row and both cleared otherwise.
constexpr unsigned kWarningStyle = kLsTextColour | kLsBackgroundColour;
}

DeviceListHealth::DeviceListHealth(CKesmoDlg& window, CListCtrlStyled& list, int interval_ms,
                                   int subnets_refresh_ms)
    : QObject(&window), window_(window), list_(list), subnets_refresh_ms_(subnets_refresh_ms) {
  // A zero-interval single shot, so repeated schedule calls before the event loop runs end in one
  // recompute.
  pending_.setSingleShot(true);
  pending_.setInterval(0);
  connect(&pending_, &QTimer::timeout, this, [this] { recompute(); });
  // The repeating timer lets a camera that falls silent get its warning without any list change.
  slow_.setInterval(interval_ms);
  connect(&slow_, &QTimer::timeout, this, [this] { recompute(); });
  slow_.start();
  viewport_ = list_.viewport();
  // Tool-tip events go to the viewport, not the list; the pointer is kept so eventFilter can
  // compare against it without asking the list.
  viewport_->installEventFilter(this);
}

void DeviceListHealth::schedule() {
  if (!pending_.isActive()) pending_.start();
}

const std::vector<net::LocalAddress>& DeviceListHealth::subnets() {
  const session::MainState& state = window_.state();
  const std::int64_t now = app::steady_now_ms();
  // The subnets are asked again on first use, on an adapter change, or when they are too old. With
  // 30000 ms and the default 1000 ms timer, that is once every 30 recomputes.
  if (!subnets_known_ || subnets_adapter_ != state.selected_adapter || now - subnets_at_ms_ >= subnets_refresh_ms_) {
    subnets_ = discovery::chosen_adapter_subnets(state);
    subnets_adapter_ = state.selected_adapter;
    subnets_at_ms_ = now;
    subnets_known_ = true;
  }
  return subnets_;
}

void DeviceListHealth::recompute() {
  const int rows = list_.rowCount();
  // nothing listed and nothing marked: no need to look at the adapters every second
  if (rows == 0 && warnings_.empty()) return;
  // One entry per view row; an empty string means no warning.
  std::vector<QString> warnings(static_cast<std::size_t>(rows));
  session::MainState& state = window_.state();
  {
    std::lock_guard lock(state.device_table_lock);
    // With no devices, every entry stays empty, so rows warned before are cleared below.
    if (state.device_count.load() > 0) {
      const auto cameras = discovery::listed_cameras(state, subnets());
      std::vector<int> row_of(cameras.size(), -1);
      // the view may not have replayed every change yet: the next batch puts it right
      for (int row = 0; row < std::min(rows, state.device_list.row_count()); ++row) {
        const int device = state.device_list.device_of_row(row);
        if (device >= 0 && static_cast<std::size_t>(device) < row_of.size()) row_of[static_cast<std::size_t>(device)] = row;
      }
      for (const discovery::ListedCamera& camera : cameras) {
        if (camera.warnings.empty()) continue;
        // row_of is indexed by device, and item is used one higher, so item 1 looks up device 0.
        const int row = row_of[static_cast<std::size_t>(camera.item - 1)];
        if (row < 0) continue;
        QStringList lines;
        for (const discovery::CameraWarning& warning : camera.warnings)
          lines << QString::fromStdString(utf8_or_replacement(warning.sentence));
        warnings[static_cast<std::size_t>(row)] = lines.join(QLatin1Char('\n'));
      }
    }
  }
  bool changed = false;
  for (int row = 0; row < rows; ++row) {
    iLS_item* record = list_.row_record(row);
    if (record == nullptr) continue;
    const bool warned = !warnings[static_cast<std::size_t>(row)].isEmpty();
    const unsigned style = warned ? (record->style | kWarningStyle) : (record->style & ~kWarningStyle);
    // A row is skipped when its style is unchanged and, if warned, it already has the warning
    // colours. Any other row gets its style and the warning colours, which only show while the
    // style bits are set.
    if (style == record->style && (!warned || (record->background_colour == kWarningBackground &&
                                               record->text_colour == kWarningText)))
      continue;
    record->style = style;
    record->background_colour = kWarningBackground;
    record->text_colour = kWarningText;
    changed = true;
  }
  // Kept so tool tips can read a row's text between recomputes.
  warnings_ = std::move(warnings);
  if (changed) list_.viewport()->update();
  if (recomputed) recomputed();
}

QString DeviceListHealth::row_warnings(int row) const {
  // rowAt gives -1 below the last row, which lands here and shows no tip.
  if (row < 0 || row >= static_cast<int>(warnings_.size())) return {};
  return warnings_[static_cast<std::size_t>(row)];
}

bool DeviceListHealth::eventFilter(QObject* watched, QEvent* event) {
  // the list is gone before its viewport: nothing of it may be asked before the event is known
  if (event->type() != QEvent::ToolTip || watched != viewport_) return false;
  auto* help = static_cast<QHelpEvent*>(event);
  const int row = list_.rowAt(help->pos().y());
  const QString warnings = row_warnings(row);
  if (warnings.isEmpty()) return false;
  // a tool tip is taken for markup when it looks like some: camera texts are escaped, never rendered
  QRect area = list_.visualItemRect(list_.item(row, 0));
  // The area spans the viewport's full width, so the tip stays while the pointer is anywhere on
  // the row.
  area.setLeft(0);
  area.setRight(list_.viewport()->width());
  QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(warnings, Qt::WhiteSpaceNormal), list_.viewport(),
                     area);
  // Consuming the event keeps the list's own tool tip from replacing this one.
  return true;
}

}  // namespace brenvik::ui
