/*
 * Runs the window against a simulator serving exactly as many cameras as the list holds, then one
 * more. The slots share one window and run in order. The first fills the list and checks that no
 * row warns for 10 s. The second restarts the simulator with one extra camera and expects the
 * "Status" header title and its tool tip to report it, again after a new search. The third sets a
 * new address on one row while the list is full and expects that row to keep its item.
 */
#include <QHeaderView>
#include <QHelpEvent>
#include <QPushButton>
#include <QToolTip>
#include <QtTest>
#include <memory>

#include "discovery/device.h"
#include "support/lab.h"
#include "ui/ip_address_ctrl.h"
#include "ui/list_ctrl_styled.h"
#include "ui/ls_item.h"
#include "ui/main_window/gui_frontend.h"
#include "ui/main_window/kesmo_dlg.h"
#include "ui/main_window/kesmo_list_health.h"
#include "ui/main_window/kesmo_list_status.h"

using namespace brenvik;
using namespace brenvik::ui;

// The window with a full list: 256 cameras that all keep answering, then one more that can't be listed.
class FullListLabTest : public QObject {
  Q_OBJECT

  std::optional<test::LabEnvironment> lab_;
  // The lab environment is kept because start_simulator starts a new simulator from it later.
  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::CameraSimulator> simulator_;
  std::unique_ptr<CKesmoDlg> window_;
  std::vector<app::MessageBoxRequest> boxes_;

  static int row_with_address(CListCtrlStyled* list, const QString& address) {
    for (int row = 0; row < list->rowCount(); ++row)
      if (list->item_text(row, 1) == address) return row;
    return -1;
  }

  void start_simulator(int cameras) {
    // The old simulator is destroyed before the new one starts, so two never run at once.
    simulator_.reset();
    simulator_ = std::make_unique<test::CameraSimulator>(*lab_, std::vector<std::string>{"--count", std::to_string(cameras)});
    QVERIFY2(simulator_->ready(), simulator_->log_text().c_str());
  }
  // A row counts once if its record has the background flag with the warning colour, or if its
  // status column has any text.
  int warned_rows() const {
    CListCtrlStyled* list = window_->device_list();
    int warned = 0;
    for (int row = 0; row < list->rowCount(); ++row) {
      const iLS_item* record = list->row_record(row);
      const bool amber = record != nullptr && (record->style & kLsBackgroundColour) != 0 &&
                         record->background_colour == DeviceListHealth::kWarningBackground;
      warned += amber || !list->item_text(row, DeviceListStatus::kColumn).isEmpty();
    }
    return warned;
  }
  QString status_title() const {
    return window_->device_list()->horizontalHeaderItem(DeviceListStatus::kColumn)->text();
  }
  // The tool tip the header shows when the mouse rests on the "Status" title.
  QString status_title_tip() const {
    QHeaderView* header = window_->device_list()->horizontalHeader();
    const int column = DeviceListStatus::kColumn;
    CListCtrlStyled* list = window_->device_list();
    // Scrolling brings the column's header section into view, so its position is valid.
    list->scrollTo(list->model()->index(0, column));  // the column may lie past the visible part
    QCoreApplication::processEvents();
    // The point is the section's centre in viewport coordinates. The ToolTip help event is sent
    // directly, and QToolTip::text() then returns the tip it showed.
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QHelpEvent help(QEvent::ToolTip, at, header->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(header->viewport(), &help);
    return QToolTip::text();
  }

 private slots:
  void initTestCase() {
    lab_ = test::LabEnvironment::from_environment();
    QVERIFY2(lab_, "runs only inside scripts/lab");
    dir_ = std::make_unique<test::TempDir>();
    start_simulator(256);
    KesmoOptions options;
    options.paths.data_directory = dir_->path() / "data";
    options.paths.tftp_settings_file = dir_->path() / "brenvik.ini";
    options.paths.settings_file = dir_->path() / "brenvik.conf";
    window_ = std::make_unique<CKesmoDlg>(std::move(options));
    window_->frontend().message_hook = [this](const app::MessageBoxRequest& box) {
      boxes_.push_back(box);
      return app::MessageResult::Ok;
    };
    window_->show();
  }

  void all_256_rows_stay_clear_while_their_cameras_answer() {
    CListCtrlStyled* list = window_->device_list();
    // Waits up to 20 s for kMaxDevices rows.
    QTRY_COMPARE_WITH_TIMEOUT(list->rowCount(), discovery::kMaxDevices, 20000);
    // a camera unheard for five cycles (6 s) would turn its row amber
    QTest::qWait(10000);
    QCOMPARE(warned_rows(), 0);
    QCOMPARE(status_title(), QStringLiteral("Status"));
  }

  void the_257th_camera_is_told_in_the_status_title_and_its_tool_tip() {
    start_simulator(257);  // the same 256 cameras and one more
    QTRY_COMPARE_WITH_TIMEOUT(status_title(), QStringLiteral("Status: 1 not listed, list full"), 15000);
    QCOMPARE(window_->device_list()->rowCount(), discovery::kMaxDevices);
    // With one extra camera the tip counts exactly 1 camera.
    QCOMPARE(status_title_tip(), QStringLiteral("1 camera answers that the list can't hold: the list holds 256 cameras."));
    QCOMPARE(warned_rows(), 0);
    // Search starts over: the title too, until the list is full again
    QTest::mouseClick(window_->control_as<QPushButton>(3), Qt::LeftButton);
    // The count is already zero when the click returns, before any rows are redrawn.
    QCOMPARE(window_->state().device_count.load(), 0);
    QCoreApplication::processEvents();  // the view's rows go with the posted change
    QTRY_COMPARE_WITH_TIMEOUT(window_->device_list()->rowCount(), discovery::kMaxDevices, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(status_title(), QStringLiteral("Status: 1 not listed, list full"), 15000);
  }

  void set_is_confirmed_with_the_list_full() {
    CListCtrlStyled* list = window_->device_list();
    QTRY_COMPARE_WITH_TIMEOUT(list->rowCount(), discovery::kMaxDevices, 15000);
    // The last row's column 2 being filled means every row is complete.
    QTRY_VERIFY_WITH_TIMEOUT(!list->item_text(discovery::kMaxDevices - 1, 2).isEmpty(), 5000);
    const int row = 200;
    // Row 200's column 0 text is saved so the row can be found again after its address changes.
    const QString item = list->item_text(row, 0);
    list->scrollTo(list->model()->index(row, 0));
    list->selectRow(row);
    QCoreApplication::processEvents();
    QVERIFY(window_->control(4)->isEnabled());
    // Writes the new address into control 1006 before "Set" is clicked.
    window_->control_as<IpAddressCtrl>(1006)->set_address("10.77.3.3");
    boxes_.clear();
    // the probe runs off the window's thread, then the wait dialog until the receiver saw the change
    QTest::mouseClick(window_->control_as<QPushButton>(4), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(row_with_address(list, "10.77.3.3") >= 0, 20000);
    // The row that now has the new address must still show the same column 0 text.
    QCOMPARE(list->item_text(row_with_address(list, "10.77.3.3"), 0), item);
    for (const auto& box : boxes_) QVERIFY2(box.caption != "Error", box.text.c_str());
  }

  void cleanupTestCase() {
    // Clicks control 1 before the window is destroyed.
    if (window_) window_->control_as<QPushButton>(1)->click();
    window_.reset();
  }
};

QTEST_MAIN(FullListLabTest)
#include "full_list_lab_test.moc"
