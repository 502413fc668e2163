// CKesmoDlg: the device list's context menu.
#include "ui/main_window/kesmo_list_menu.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QSaveFile>
#include <algorithm>
#include <set>

#include "credentials/credential_store.h"
#include "discovery/discovery.h"
#include "discovery/listing.h"
#include "ui/list_ctrl_styled.h"
#include "ui/main_window/gui_frontend.h"
#include "ui/main_window/kesmo_dlg.h"

namespace brenvik::ui {

namespace {
// Ids passed to window_.control_as by run_button_for, so the "Open WEB" and "Port Scan" entries
// click the window's own buttons rather than doing the work themselves.
constexpr int kOpenWebButton = 5;
constexpr int kPortScanButton = 10;
}  // namespace

DeviceListMenu::DeviceListMenu(CKesmoDlg& window, CListCtrlStyled& list)
    : QObject(&window), window_(window), list_(list) {
  // The filter sits on both the table and its viewport because a context-menu request may reach
  // either; eventFilter maps a point from the table's coordinates onto the viewport's.
  list_.installEventFilter(this);
  list_.viewport()->installEventFilter(this);
}

bool DeviceListMenu::eventFilter(QObject* watched, QEvent* event) {
  // Every other event goes on to the list unchanged; the true returns below consume the request,
  // so the list shows no menu of its own.
  if (event->type() != QEvent::ContextMenu) return false;
  auto* request = static_cast<QContextMenuEvent*>(event);
  if (request->reason() == QContextMenuEvent::Mouse) {
    QPoint at = request->pos();
    // A request delivered to the table carries table coordinates, while rowAt, open and popup work
    // in viewport coordinates.
    if (watched == &list_) at = list_.viewport()->mapFrom(&list_, at);
    if (!list_.viewport()->rect().contains(at)) return false;  // the header or a scroll bar
    // rowAt gives -1 below the last row, so a click on empty space opens the menu for no row.
    open(list_.rowAt(at.y()), at);
    return true;
  }
  // from the keyboard: the selected row, shown where it is
  const QList<QTableWidgetItem*> selected = list_.selectedItems();
  // With several rows selected, the first selected item's row is used; with none, the row is -1
  // and the menu opens at the viewport's top left corner.
  const int row = !selected.isEmpty() ? selected.front()->row() : -1;
  QPoint at(0, 0);
  if (row >= 0 && list_.item(row, 0) != nullptr) {
    // Scrolled into view first so that the centre of its rect, where the menu pops up, is on
    // screen.
    list_.scrollToItem(list_.item(row, 0));
    at = list_.visualItemRect(list_.item(row, 0)).center();
  }
  open(row, at);
  return true;
}

void DeviceListMenu::open(int row, QPoint at) {
  // Deleted on close, so each opening builds a fresh menu whose enabled states and captured values
  // are those of this moment.
  auto* menu = new QMenu(&list_);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  connect(menu->addAction(QStringLiteral("Save List...")), &QAction::triggered, this, [this] { save_list(); });
  QAction* copy = menu->addAction(QStringLiteral("Copy"));
  // Copy acts on the selection, not on the clicked row, so it is disabled when nothing is
  // selected.
  copy->setEnabled(!list_.selectedItems().isEmpty());
  connect(copy, &QAction::triggered, this, [this] { copy_selected_rows(); });
  int device = -1;
  if (row >= 0 && row < list_.rowCount()) {
    // The row-to-device mapping is shared state and is read under the table lock; device stays -1
    // for no row or a row past the widget's end, which leaves out the per-camera entries.
    std::lock_guard lock(window_.state().device_table_lock);
    device = window_.state().device_list.device_of_row(row);
  }
  if (window_.credential_store() != nullptr) {
    menu->addSeparator();
    // Taken now and captured by value, so the credentials dialog gets the cameras the menu was
    // opened on even if the list changes before the entry is picked.
    const std::vector<std::string> macs = macs_for(row);
    QAction* edit = menu->addAction(QStringLiteral("Credentials..."));
    edit->setEnabled(!macs.empty());
    connect(edit, &QAction::triggered, this, [this, macs] { window_.edit_credentials(macs); });
    const std::vector<std::string> unauthorized = window_.unauthorized_cameras();
    if (!unauthorized.empty())
      connect(menu->addAction(QStringLiteral("Set credentials for the %1 unauthorized cameras").arg(unauthorized.size())),
              &QAction::triggered, this, [this, unauthorized] { window_.edit_credentials(unauthorized); });
  }
  if (device >= 0) {
    menu->addSeparator();
    // by device number: the rows may be sorted or searched away while the menu is open
    connect(menu->addAction(QStringLiteral("Open WEB")), &QAction::triggered, this,
            [this, device] { run_button_for(device, kOpenWebButton); });
    connect(menu->addAction(QStringLiteral("Port Scan")), &QAction::triggered, this,
            [this, device] { run_button_for(device, kPortScanButton); });
  }
  menu->popup(list_.viewport()->mapToGlobal(at));
}

std::vector<std::string> DeviceListMenu::macs_for(int row) const {
  // the selection when the menu was opened on it (or on no row), else the row clicked
  std::set<int> rows;
  for (const QTableWidgetItem* item : list_.selectedItems()) rows.insert(item->row());
  // A click inside the selection keeps the whole selection, a click outside narrows it to that
  // row, and -1 keeps the selection: rows 2 and 5 selected, a click on 5 gives {2, 5}, a click on
  // 7 gives {7}.
  if (row >= 0 && rows.count(row) == 0) rows = {row};
  std::vector<std::string> macs;
  session::MainState& state = window_.state();
  std::lock_guard lock(state.device_table_lock);
  for (const int each : rows) {
    // The table may hold fewer rows or devices than the widget showed; those beyond its counts are
    // skipped.
    if (each >= state.device_list.row_count()) continue;
    const int device = state.device_list.device_of_row(each);
    if (device < 0 || device >= state.device_count.load()) continue;
    const discovery::MacAddress& mac = state.devices[static_cast<std::size_t>(device)].mac;
    if (mac == discovery::MacAddress{}) continue;
    // Normalized to the store's form and kept once, in first-seen order, so two rows of one camera
    // give one entry; a MAC that normalize_mac rejects is dropped.
    if (const auto normal = credentials::normalize_mac(discovery::mac_list_text(mac)))
      if (std::find(macs.begin(), macs.end(), *normal) == macs.end()) macs.push_back(*normal);
  }
  return macs;
}

void DeviceListMenu::run_button_for(int device, int button_id) {
  int row = -1;
  {
    std::lock_guard lock(window_.state().device_table_lock);
    session::MainState& state = window_.state();
    row = state.device_list.row_of_device(device);
    // The camera may have left the table since the menu opened; if its row now maps to another
    // device, nothing is clicked.
    if (state.device_list.device_of_row(row) != device) return;
  }
  // Checked against the widget too, which may not yet show as many rows as the table.
  if (row < 0 || row >= list_.rowCount()) return;
  // selecting fills the "Setting" group and enables the button, as a click on the row does
  list_.selectRow(row);
  // A disabled button is left alone, as the user could not click it either.
  if (auto* button = window_.control_as<QAbstractButton>(button_id); button != nullptr && button->isEnabled())
    button->click();
}

void DeviceListMenu::save_list() {
  FileDialogRequest request;
  request.filter = QStringLiteral("CSV Files (*.csv);;JSON Files (*.json)");
  request.initial_name = QStringLiteral("cameras.csv");
  request.for_saving = true;
  const std::optional<QString> chosen = window_.run_file_dialog(request);
  if (!chosen || chosen->isEmpty()) return;
  // the chosen entry decides the format and gives a name without its suffix that suffix; a dialog
  // that tells no entry leaves it to the name
  const QString suffix = QStringLiteral(".json");
  // A dialog that reports its chosen entry decides by that entry; otherwise the typed name's
  // suffix does. Example: "cams" with the CSV entry becomes "cams.csv"; "cams.JSON" with no entry
  // reported stays JSON and keeps its name.
  const bool json = request.chosen_filter.isEmpty() ? chosen->endsWith(suffix, Qt::CaseInsensitive)
                                                    : request.chosen_filter.startsWith(QStringLiteral("JSON"));
  QString path = *chosen;
  const QString own_suffix = json ? suffix : QStringLiteral(".csv");
  if (!path.endsWith(own_suffix, Qt::CaseInsensitive)) path += own_suffix;
  // The existence check is made on the final name, which may carry a suffix the dialog never saw.
  if (QFileInfo::exists(path)) {
    app::MessageBoxRequest ask;
    ask.text = path.toStdString() + " already exists.\nDo you want to replace it?";
    ask.caption = "Save List";
    ask.icon = app::MessageIcon::Warning;
    ask.buttons = app::MessageButtons::YesNo;
    if (window_.frontend().show_message(ask) != app::MessageResult::Yes) return;
  }
  std::string text;
  {
    // The listing is built under the table lock and written after it is released, so file I/O
    // never holds the lock.
    std::lock_guard lock(window_.state().device_table_lock);
    const auto cameras = discovery::listed_cameras(window_.state());
    text = json ? discovery::listing_json(cameras).dump(2, ' ', false) + "\n" : discovery::listing_csv(cameras);
  }
  // through a temporary file beside it, renamed at the end: a failed write leaves the old file whole
  QSaveFile file(path);
  // Each step runs only if the one before succeeded; a short write skips commit, and an
  // uncommitted QSaveFile does not replace the target.
  const bool written = file.open(QIODevice::WriteOnly) &&
                       file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size()) &&
                       file.commit();
  if (written) return;
  app::MessageBoxRequest box;
  box.text = "Could not save the list to " + path.toStdString() + ": " + file.errorString().toStdString();
  box.caption = "Save List";
  box.icon = app::MessageIcon::Error;
  window_.frontend().show_message(box);
}

void DeviceListMenu::copy_selected_rows() {
  std::set<int> rows;
  for (const QTableWidgetItem* item : list_.selectedItems()) rows.insert(item->row());
  // With no selection, or no selected row still in the table, the clipboard is left as it was.
  if (rows.empty()) return;
  std::string text;
  {
    std::lock_guard lock(window_.state().device_table_lock);
    session::MainState& state = window_.state();
    auto cameras = discovery::listed_cameras(state);
    std::vector<discovery::ListedCamera> chosen;
    for (int row : rows) {
      if (row >= state.device_list.row_count()) continue;
      const int device = state.device_list.device_of_row(row);
      // The listing is indexed by device number; entries are moved out since the local copy is not
      // used again.
      if (device >= 0 && static_cast<std::size_t>(device) < cameras.size())
        chosen.push_back(std::move(cameras[static_cast<std::size_t>(device)]));
    }
    if (chosen.empty()) return;
    text = discovery::listing_tsv(chosen);
  }
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

}  // namespace brenvik::ui
