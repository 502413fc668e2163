// The window's view of a firmware update against the simulator: validation behind a modal wait
// that leaves the window painting, the wait dialog's count and per-file bars, and the device
// list's "Status" column from queued to done or failed.
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <fstream>
#include <memory>

#include "support/lab.h"
#include "support/list_clicks.h"
#include "support/simulator_events.h"
#include "ui/list_ctrl_styled.h"
#include "ui/main_window/gui_frontend.h"
#include "ui/main_window/kesmo_dlg.h"
#include "ui/main_window/kesmo_list_status.h"
#include "ui/main_window/update_progress_panel.h"
#include "ui/wait_dlg.h"

using namespace brenvik;
using namespace brenvik::ui;

namespace {
namespace fs = std::filesystem;

// Three cameras that each take a while to answer the image check and take uploads at 4 MB/s;
// the second one drops the connection a little way into any upload and refuses "refused.bin". The image is larger than the
// socket buffers can hold (several MB here), so the bytes handed to the kernel show a file part way.
const char* kCameras =
    "{\"cameras\": ["
    "{\"ip\": \"10.77.1.50\", \"mac\": \"02:a1:b2:c3:d4:50\", \"host_name\": \"yard-1\", "
    "\"validation_delay_ms\": 1000, \"upload_rate_bytes_per_s\": 4000000},"
    "{\"ip\": \"10.77.1.51\", \"mac\": \"02:a1:b2:c3:d4:51\", \"host_name\": \"yard-2\", "
    "\"validation_delay_ms\": 1000, \"upload_rate_bytes_per_s\": 4000000, \"http_drop_after_bytes\": 60000, "
    "\"refuse_firmware\": [\"refused.bin\"]},"
    "{\"ip\": \"10.77.1.52\", \"mac\": \"02:a1:b2:c3:d4:52\", \"host_name\": \"yard-3\", "
    "\"validation_delay_ms\": 1000, \"upload_rate_bytes_per_s\": 4000000}]}";
const QString kAddresses[] = {QStringLiteral("10.77.1.50"), QStringLiteral("10.77.1.51"), QStringLiteral("10.77.1.52")};
const QString kDropped = QStringLiteral("upload failed, BIN: Encounter network error");

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

UpdateProgressPanel* panel_of(CWaitDlg* dialog) {
  return dialog ? qobject_cast<UpdateProgressPanel*>(dialog->detail()) : nullptr;
}
}  // namespace

class UpdateProgressLabTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::CameraSimulator> simulator_;
  std::unique_ptr<CKesmoDlg> window_;
  std::vector<app::MessageBoxRequest> boxes_;

  fs::path settings_file() const { return dir_->path() / "brenvik.conf"; }
  CListCtrlStyled* list() const { return window_->device_list(); }
  int row_of(const QString& address) const {
    for (int row = 0; row < list()->rowCount(); ++row)
      if (list()->item_text(row, 1) == address) return row;
    return -1;
  }
  QString status_of(const QString& address) const {
    const int row = row_of(address);
    return row < 0 ? QStringLiteral("(no row)") : list()->item_text(row, DeviceListStatus::kColumn);
  }
  static void click_through_window(QWidget* widget) { test::click_through_window(widget); }
  void tick_all_cameras() {
    for (const QString& address : kAddresses) {
      const int row = row_of(address);
      QVERIFY(row >= 0);
      if (list()->item(row, 0)->checkState() != Qt::Checked) test::click_check_box(list(), row);
      QCOMPARE(list()->item(row, 0)->checkState(), Qt::Checked);
    }
  }
  std::size_t uploads() const { return test::simulator_events(*simulator_, "upload").size(); }
  // The window and the wait dialog in one picture, the list scrolled to its "Status" column.
  void save_screenshot(CWaitDlg* wait) {
    const QByteArray file = qgetenv("BRENVIK_UPDATE_SCREENSHOT");
    if (file.isEmpty()) return;
    list()->horizontalScrollBar()->setValue(list()->horizontalScrollBar()->maximum());
    QCoreApplication::processEvents();
    const QPixmap window = window_->grab();
    const QPixmap dialog = wait->grab();
    QPixmap picture(window.width(), window.height() + dialog.height() + 8);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.drawPixmap(0, 0, window);
    painter.drawPixmap(0, window.height() + 8, dialog);
    painter.end();
    QVERIFY(picture.save(QString::fromLocal8Bit(file)));
    list()->horizontalScrollBar()->setValue(0);
  }

 private slots:
  void initTestCase() {
    const auto lab = test::LabEnvironment::from_environment();
    QVERIFY2(lab, "runs only inside scripts/lab");
    dir_ = std::make_unique<test::TempDir>();
    std::ofstream(dir_->path() / "cameras.json") << kCameras;
    simulator_ = std::make_unique<test::CameraSimulator>(
        *lab, std::vector<std::string>{"--cameras", (dir_->path() / "cameras.json").string(), "--store",
                                       (dir_->path() / "store").string(), "--restart-ms", "300"});
    QVERIFY2(simulator_->ready(), simulator_->log_text().c_str());
    KesmoOptions options;
    options.paths.data_directory = dir_->path() / "data";
    options.paths.tftp_settings_file = dir_->path() / "brenvik.ini";
    options.paths.settings_file = settings_file();
    options.timing.update_pass_pause_ms = 50;
    options.timing.update_flash_wait_ms = 200;
    window_ = std::make_unique<CKesmoDlg>(std::move(options));
    window_->state().update.report_folder = dir_->path();
    window_->frontend().message_hook = [this](const app::MessageBoxRequest& box) {
      boxes_.push_back(box);
      return app::MessageResult::Ok;
    };
    window_->show();
    QTRY_COMPARE_WITH_TIMEOUT(list()->rowCount(), 3, 15000);
    for (int row = 0; row < 3; ++row) QTRY_VERIFY_WITH_TIMEOUT(!list()->item_text(row, 2).isEmpty(), 5000);
    QCOMPARE(list()->horizontalHeaderItem(DeviceListStatus::kColumn)->text(), QStringLiteral("Status"));

    const fs::path image = dir_->path() / "fw.bin";
    std::ofstream(image, std::ios::binary) << std::string(16 << 20, 'f');
    auto* edit = window_->control_as<QLineEdit>(1040);
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClicks(edit, QString::fromStdString(image.string()));
    QTest::mouseClick(window_->control(1034), Qt::LeftButton);  // "Select Bin" reads the typed path
    QVERIFY(window_->control_as<QCheckBox>(1034)->isChecked());
  }

  // While each camera takes its time over the image check, the window's thread runs its loop:
  // timers fire, the window repaints, and the modal wait counts the cameras asked so far.
  void validation_keeps_the_window_painting_behind_a_modal_wait() {
    tick_all_cameras();
    int ticks = 0;
    QTimer timer;
    timer.setInterval(20);
    connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start();
    PaintCounter painted;
    window_->installEventFilter(&painted);

    boxes_.clear();
    click_through_window(window_->control(1030));  // "Start"
    QTRY_VERIFY_WITH_TIMEOUT(window_->validation_wait_dialog() != nullptr, 2000);
    CWaitDlg* wait = window_->validation_wait_dialog();
    QVERIFY(wait->isVisible());
    QCOMPARE(QApplication::activeModalWidget(), wait);
    QCOMPARE(wait->windowTitle(), QStringLiteral("Setting..."));
    QVERIFY(panel_of(wait) != nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(panel_of(wait)->overall_text(), QStringLiteral("Validating 2 of 3"), 3000);
    // the second camera is still being asked: the loop goes on meanwhile
    const int ticks_before = ticks;
    const int paints_before = painted.paints;
    window_->update();
    QTRY_VERIFY_WITH_TIMEOUT(ticks > ticks_before + 3 && painted.paints > paints_before, 2000);
    QVERIFY(window_->validation_wait_dialog() == wait);
    QCOMPARE(uploads(), std::size_t{0});
    QCOMPARE(status_of(kAddresses[0]), QStringLiteral("validating"));

    // modal: a click on the window does nothing, and the wait can't be abandoned
    click_through_window(window_->control(1052));  // "Select All"
    QVERIFY(!window_->control_as<QCheckBox>(1052)->isChecked());
    QTest::keyClick(wait, Qt::Key_Escape);
    QTRY_VERIFY(wait->refusal_box() != nullptr && wait->refusal_box()->isVisible());
    QCOMPARE(wait->refusal_box()->windowTitle(), QStringLiteral("Wait Update"));
    wait->refusal_box()->done(QMessageBox::Ok);
    QVERIFY(window_->validation_wait_dialog() == wait && wait->isVisible());

    // every camera accepted: the wait goes, and the run's own wait dialog comes up
    QTRY_VERIFY_WITH_TIMEOUT(window_->validation_wait_dialog() == nullptr, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(window_->update_wait_dialog() != nullptr, 5000);
    QCOMPARE(test::simulator_events(*simulator_, "firmware_check").size(), std::size_t{3});
    window_->removeEventFilter(&painted);
    for (const auto& box : boxes_) QVERIFY2(box.caption != "Error", box.text.c_str());
  }

  // The run goes on from the last test: one line per camera uploading now, the count of cameras
  // done, and each camera's state in the list, then its outcome.
  void wait_dialog_and_status_column_follow_the_run() {
    CWaitDlg* wait = window_->update_wait_dialog();
    QVERIFY(wait != nullptr);
    UpdateProgressPanel* panel = panel_of(wait);
    QVERIFY(panel != nullptr);
    QCOMPARE(panel->upload_rows(), 1);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);  // as before: the window stays in reach

    // the first camera part way through its image
    const auto part_way = [&](const QString& address) {
      const QString row = panel->row_text(0);
      const int percent = panel->row_percent(0);
      return panel->visible_rows() == 1 && row.startsWith(address + QStringLiteral("  bin  ")) && percent > 0 &&
             percent < 100 && row == QStringLiteral("%1  bin  %2%").arg(address).arg(percent) &&
             status_of(address).startsWith(QStringLiteral("uploading bin "));
    };
    QTRY_VERIFY_WITH_TIMEOUT(part_way(kAddresses[0]), 10000);
    QCOMPARE(panel->overall_text(), QStringLiteral("Cameras done: 0 of 3"));
    QCOMPARE(status_of(kAddresses[2]), QStringLiteral("queued"));
    save_screenshot(wait);

    // the second camera's upload broke off; the third one is on its way
    QTRY_VERIFY_WITH_TIMEOUT(part_way(kAddresses[2]), 10000);
    QCOMPARE(panel->overall_text(), QStringLiteral("Cameras done: 2 of 3"));
    QCOMPARE(status_of(kAddresses[0]), QStringLiteral("sent"));  // its one file taken
    QCOMPARE(status_of(kAddresses[1]), kDropped);

    QTRY_VERIFY_WITH_TIMEOUT(window_->update_wait_dialog() == nullptr, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->state().update.phase.active(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(status_of(kAddresses[0]), QStringLiteral("done"), 2000);
    QCOMPARE(status_of(kAddresses[1]), kDropped);
    QCOMPARE(status_of(kAddresses[2]), QStringLiteral("done"));
    QVERIFY(window_->state().update.last_report_written);
    QCOMPARE(test::read_file(window_->state().update.last_report_path),
             std::string("IP: 10.77.1.50, upload succeeded, run reboot/reset\n"
                         "IP: 10.77.1.51, upload failed, BIN: Encounter network error\n"
                         "IP: 10.77.1.52, upload succeeded, run reboot/reset\n"));
  }

  // With [update] parallel = 3 the cameras are asked at once and the dialog has a line for each
  // camera uploading at the same time. The file is read when the window starts: the settings it
  // gave are changed in place.
  void parallel_run_shows_a_line_per_camera_uploading() {
    QTest::qWait(1000);  // the rebooted cameras answer again
    window_->state().settings.update_parallel = 3;
    tick_all_cameras();
    const std::size_t uploads_before = uploads();
    click_through_window(window_->control(1030));
    QTRY_VERIFY_WITH_TIMEOUT(window_->validation_wait_dialog() != nullptr, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(panel_of(window_->validation_wait_dialog())->overall_text(),
                              QStringLiteral("Validating 3 of 3"), 2000);
    QCOMPARE(status_of(kAddresses[1]), QStringLiteral("validating"));  // the last outcome is gone

    QTRY_VERIFY_WITH_TIMEOUT(window_->update_wait_dialog() != nullptr, 5000);
    UpdateProgressPanel* panel = panel_of(window_->update_wait_dialog());
    QCOMPARE(panel->upload_rows(), 3);
    const auto both_uploading = [&] {
      if (panel->visible_rows() != 2) return false;
      const QString first = panel->row_text(0);
      const QString second = panel->row_text(1);
      return first.startsWith(kAddresses[0]) && second.startsWith(kAddresses[2]) && panel->row_percent(0) > 0 &&
             panel->row_percent(1) > 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(both_uploading(), 10000);
    QCOMPARE(panel->overall_text(), QStringLiteral("Cameras done: 1 of 3"));
    QCOMPARE(status_of(kAddresses[1]), kDropped);

    QTRY_VERIFY_WITH_TIMEOUT(!window_->state().update.phase.active(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(status_of(kAddresses[2]), QStringLiteral("done"), 2000);
    QCOMPARE(status_of(kAddresses[0]), QStringLiteral("done"));
    QCOMPARE(status_of(kAddresses[1]), kDropped);
    QCOMPARE(uploads() - uploads_before, std::size_t{2});
  }

  // One camera refuses the image: the wait closes, then the window's thread shows the report's box
  // as it did when it asked the cameras itself; nothing is sent and the list says why.
  void a_refusal_ends_the_wait_then_reports_and_sends_nothing() {
    QTest::qWait(1000);  // the rebooted cameras answer again
    const fs::path image = dir_->path() / "refused.bin";
    std::ofstream(image, std::ios::binary) << std::string(1000, 'r');
    QTest::mouseClick(window_->control(1034), Qt::LeftButton);  // untick "Select Bin" for the new path
    auto* edit = window_->control_as<QLineEdit>(1040);
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, QString::fromStdString(image.string()));
    QTest::mouseClick(window_->control(1034), Qt::LeftButton);
    QVERIFY(window_->control_as<QCheckBox>(1034)->isChecked());
    tick_all_cameras();
    const std::size_t uploads_before = uploads();
    bool wait_up_at_box = true;
    bool box_on_window_thread = false;
    boxes_.clear();
    window_->frontend().message_hook = [&](const app::MessageBoxRequest& box) {
      CWaitDlg* wait = window_->validation_wait_dialog();
      wait_up_at_box = wait != nullptr && wait->isVisible();
      box_on_window_thread = QThread::currentThread() == qApp->thread();
      boxes_.push_back(box);
      return app::MessageResult::Ok;
    };
    click_through_window(window_->control(1030));
    QTRY_VERIFY_WITH_TIMEOUT(window_->validation_wait_dialog() != nullptr, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(boxes_.size(), std::size_t{1}, 10000);
    QVERIFY(!wait_up_at_box);
    QVERIFY(box_on_window_thread);
    QCOMPARE(boxes_[0].caption, std::string("Upload firmware result"));
    // the counts, then the report; no journal yet, so nothing to resume
    QCOMPARE(boxes_[0].text, "0 done, 1 failed, 2 not attempted\n\n" + window_->state().update.last_report_path.string());
    QTRY_VERIFY_WITH_TIMEOUT(!window_->state().update.phase.active(), 5000);
    QCOMPARE(test::read_file(window_->state().update.last_report_path),
             std::string("IP: 10.77.1.50, upload failed, Abort by firmware validation process\n"
                         "IP: 10.77.1.51, upload failed, Invalid firmware\n"
                         "IP: 10.77.1.52, upload failed, Abort by firmware validation process\n"));
    QTRY_COMPARE(status_of(kAddresses[1]), QStringLiteral("upload failed, Invalid firmware"));
    QCOMPARE(status_of(kAddresses[0]), QStringLiteral("upload failed, Abort by firmware validation process"));
    QVERIFY(window_->update_wait_dialog() == nullptr);
    QTRY_VERIFY(window_->control(1030)->isEnabled());
    QCOMPARE(uploads(), uploads_before);
  }

  void cleanupTestCase() {
    if (window_) window_->control_as<QPushButton>(1)->click();
    QVERIFY(!window_ || window_->stopped());
    window_.reset();
  }
};

QTEST_MAIN(UpdateProgressLabTest)
#include "update_progress_lab_test.moc"
