// A run stopped from its wait dialog, against the simulator, with the window modal as the program
// runs it: the dialog sits above the window and takes the click on "Stop", the run ends without
// restarting anyone, and the result box counts the cameras and names the command that goes on.
// BRENVIK_STOP_SCREENSHOT=FILE grabs the whole screen mid-run (meant for a real X server and window
// manager: QT_QPA_PLATFORM=xcb).
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QWindow>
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

// Uploads at 1 MB/s of a 1 MB image: the per-camera bars have time to show.
const char* kCameras =
    "{\"cameras\": ["
    "{\"ip\": \"10.77.1.60\", \"mac\": \"02:a1:b2:c3:d4:60\", \"host_name\": \"gate-1\", "
    "\"upload_rate_bytes_per_s\": 1000000},"
    "{\"ip\": \"10.77.1.61\", \"mac\": \"02:a1:b2:c3:d4:61\", \"host_name\": \"gate-2\", "
    "\"upload_rate_bytes_per_s\": 1000000},"
    "{\"ip\": \"10.77.1.62\", \"mac\": \"02:a1:b2:c3:d4:62\", \"host_name\": \"gate-3\", "
    "\"upload_rate_bytes_per_s\": 1000000}]}";
}  // namespace

class UpdateStopLabTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::CameraSimulator> simulator_;
  std::unique_ptr<CKesmoDlg> window_;
  std::vector<app::MessageBoxRequest> boxes_;

  CListCtrlStyled* list() const { return window_->device_list(); }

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
    options.paths.settings_file = dir_->path() / "brenvik.conf";
    options.timing.update_pass_pause_ms = 50;
    options.timing.update_flash_wait_ms = 60000;
    window_ = std::make_unique<CKesmoDlg>(std::move(options));
    window_->state().update.report_folder = dir_->path();
    window_->frontend().message_hook = [this](const app::MessageBoxRequest& box) {
      boxes_.push_back(box);
      return app::MessageResult::Ok;
    };
    // as the program runs it: exec() makes the window modal for the whole application
    window_->setWindowModality(Qt::ApplicationModal);
    window_->show();
    QTRY_COMPARE_WITH_TIMEOUT(list()->rowCount(), 3, 15000);
    for (int row = 0; row < 3; ++row) QTRY_VERIFY_WITH_TIMEOUT(!list()->item_text(row, 2).isEmpty(), 5000);
  }

  // "Stop" during the flash wait: the wait ends at once, nobody is restarted, and the box says so.
  void stop_ends_the_run_without_restarts_and_names_the_resume_command() {
    const fs::path image = dir_->path() / "fw.bin";
    std::ofstream(image, std::ios::binary) << std::string(1 << 20, 'f');
    // a typed path and the tick box: no browse, no other click
    QTest::mouseClick(window_->control(1034), Qt::LeftButton);  // "Select Bin" (and "Hardware  Reboot")
    auto* edit = window_->control_as<QLineEdit>(1040);
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClicks(edit, QString::fromStdString(image.string()));
    QVERIFY(window_->control_as<QCheckBox>(1044)->isChecked());
    for (int row = 0; row < 3; ++row) test::click_check_box(list(), row);

    test::click_through_window(window_->control(1030));  // "Start"
    QTRY_VERIFY_WITH_TIMEOUT(window_->update_wait_dialog() != nullptr, 10000);
    CWaitDlg* wait = window_->update_wait_dialog();
    QTRY_VERIFY(wait->isVisible());
    QCOMPARE(wait->windowHandle()->transientParent(), window_->windowHandle());
    // every image sent, the cameras writing their flash: the dialog counts the wait down
    auto* panel = qobject_cast<UpdateProgressPanel*>(wait->detail());
    QVERIFY(panel != nullptr);
    const QRegularExpression flash_wait(QStringLiteral("^Cameras done: 3 of 3, flash wait, (\\d+):(\\d\\d) left$"));
    QTRY_VERIFY_WITH_TIMEOUT(flash_wait.match(panel->overall_text()).hasMatch(), 30000);
    const auto left = flash_wait.match(panel->overall_text());
    QVERIFY(left.captured(1).toInt() * 60 + left.captured(2).toInt() <= 60);
    for (int row = 0; row < 3; ++row)
      QCOMPARE(list()->item_text(row, DeviceListStatus::kColumn), QStringLiteral("flash wait"));
    const QByteArray screenshot = qgetenv("BRENVIK_STOP_SCREENSHOT");
    if (!screenshot.isEmpty()) {
      QTest::qWait(1500);  // let the window manager place and paint both windows
      QVERIFY(window_->screen()->grabWindow(0).save(QString::fromLocal8Bit(screenshot)));
    }

    QVERIFY(boxes_.empty());
    // the refusal box outlives the dialog, which goes as soon as the stopped run has ended
    const auto refusal = [] {
      for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(top); box != nullptr && box->isVisible()) return box;
      return static_cast<QMessageBox*>(nullptr);
    };
    test::click_through_window(wait->stop_button());
    QTRY_VERIFY(refusal() != nullptr);
    QCOMPARE(refusal()->windowTitle(), QStringLiteral("Wait Update"));
    refusal()->done(QMessageBox::Ok);

    QTRY_VERIFY_WITH_TIMEOUT(window_->update_wait_dialog() == nullptr, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->state().update.phase.active(), 20000);
    QCOMPARE(boxes_.size(), std::size_t{1});
    const QString text = QString::fromStdString(boxes_[0].text);
    QCOMPARE(boxes_[0].caption, std::string("Upload firmware result"));
    QVERIFY2(text.startsWith(QStringLiteral("0 done, 0 failed, 0 not attempted, 3 not restarted\n\n")), qPrintable(text));
    const update::UpdateState& update = window_->state().update;
    QVERIFY(update.last_report_written);
    QVERIFY2(text.contains(QString::fromStdString(update.last_report_path.string())), qPrintable(text));
    QVERIFY(!update.last_journal_path.empty());
    QVERIFY2(text.endsWith(QStringLiteral("brenvik-cli update --resume ") +
                           QString::fromStdString(update.last_journal_path.string())),
             qPrintable(text));
    // the flash wait was cut short and nobody was restarted
    QCOMPARE(test::simulator_events(*simulator_, "restart").size(), std::size_t{0});
    QTRY_VERIFY(window_->control(1030)->isEnabled());
    if (!screenshot.isEmpty()) {
      // the foot of the window, scrolled to where the screen is too small to show it whole
      test::scroll_into_view(window_->control(1));
      QTest::qWait(500);
      QString bottom = QString::fromLocal8Bit(screenshot);
      bottom.replace(QStringLiteral(".png"), QStringLiteral("-bottom.png"));
      QVERIFY(window_->screen()->grabWindow(0).save(bottom));
    }
  }

  // The stop was that run's only: the next run goes through to its restarts.
  void the_next_run_goes_to_its_end() {
    window_->state().timing.update_flash_wait_ms = 200;
    for (int row = 0; row < 3; ++row)
      if (list()->item(row, 0)->checkState() != Qt::Checked) test::click_check_box(list(), row);
    boxes_.clear();
    test::click_through_window(window_->control(1030));
    QTRY_VERIFY_WITH_TIMEOUT(window_->update_wait_dialog() != nullptr, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->state().update.phase.active(), 60000);
    QCOMPARE(boxes_.size(), std::size_t{1});
    const QString text = QString::fromStdString(boxes_[0].text);
    QVERIFY2(text.startsWith(QStringLiteral("3 done, 0 failed, 0 not attempted\n")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("--resume")), qPrintable(text));
    QTRY_COMPARE_WITH_TIMEOUT(test::simulator_events(*simulator_, "restart").size(), std::size_t{3}, 5000);
  }

  void cleanupTestCase() {
    if (window_) window_->control_as<QPushButton>(1)->click();
    QVERIFY(!window_ || window_->stopped());
    window_.reset();
  }
};

QTEST_MAIN(UpdateStopLabTest)
#include "update_stop_lab_test.moc"
