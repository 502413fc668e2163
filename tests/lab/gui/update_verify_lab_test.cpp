// A window run with verification against the simulator: the "Status" column ends with each
// camera's verification as the report words it, and "Stop" ends the wait for the cameras.
#include <sys/stat.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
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
#include "ui/wait_dlg.h"

using namespace brenvik;
using namespace brenvik::ui;

namespace {
namespace fs = std::filesystem;

// One camera back with its old firmware, one that takes the image and is never heard again, and
// two that share one address (factory defaults).
const char* kCameras =
    "{\"cameras\": ["
    "{\"ip\": \"10.77.1.60\", \"mac\": \"02:a1:b2:c3:d4:60\", \"firmware\": \"V1\", \"firmware_after\": \"V1\"},"
    "{\"ip\": \"10.77.1.61\", \"mac\": \"02:a1:b2:c3:d4:61\", \"firmware\": \"V1\", \"never_returns\": true},"
    "{\"ip\": \"10.77.1.62\", \"mac\": \"02:a1:b2:c3:d4:62\"},"
    "{\"ip\": \"10.77.1.62\", \"mac\": \"02:a1:b2:c3:d4:63\"}]}";
}  // namespace

class UpdateVerifyLabTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::CameraSimulator> simulator_;
  std::unique_ptr<CKesmoDlg> window_;
  std::vector<app::MessageBoxRequest> boxes_;

  CListCtrlStyled* list() const { return window_->device_list(); }
  QString status_of(const QString& mac) const {
    for (int row = 0; row < list()->rowCount(); ++row)
      if (list()->item_text(row, 2) == mac) return list()->item_text(row, DeviceListStatus::kColumn);
    return QStringLiteral("(no row)");
  }
  void tick(const QString& mac) {
    for (int row = 0; row < list()->rowCount(); ++row)
      if (list()->item_text(row, 2) == mac && list()->item(row, 0)->checkState() != Qt::Checked)
        test::click_check_box(list(), row);
  }

 private slots:
  void initTestCase() {
    const auto lab = test::LabEnvironment::from_environment();
    QVERIFY2(lab, "runs only inside scripts/lab");
    dir_ = std::make_unique<test::TempDir>();
    std::ofstream(dir_->path() / "cameras.json") << kCameras;
    simulator_ = std::make_unique<test::CameraSimulator>(
        *lab, std::vector<std::string>{"--cameras", (dir_->path() / "cameras.json").string(), "--restart-ms", "1500"});
    QVERIFY2(simulator_->ready(), simulator_->log_text().c_str());
    const fs::path settings = dir_->path() / "brenvik.conf";
    std::ofstream(settings) << "[update]\nverify = 1\nverify_timeout_s = 300\n";
    QCOMPARE(::chmod(settings.c_str(), 0600), 0);
    KesmoOptions options;
    options.paths.data_directory = dir_->path() / "data";
    options.paths.tftp_settings_file = dir_->path() / "brenvik.ini";
    options.paths.settings_file = settings;
    options.timing.update_pass_pause_ms = 50;
    options.timing.update_flash_wait_ms = 100;
    options.timing.update_verify_settle_ms = 1000;
    window_ = std::make_unique<CKesmoDlg>(std::move(options));
    window_->state().update.report_folder = dir_->path();
    window_->frontend().message_hook = [this](const app::MessageBoxRequest& box) {
      boxes_.push_back(box);
      return app::MessageResult::Ok;
    };
    window_->show();
    QTRY_COMPARE_WITH_TIMEOUT(list()->rowCount(), 4, 15000);
  }

  void status_column_shows_the_verification_and_stop_ends_its_wait() {
    const fs::path image = dir_->path() / "V2.bin";
    std::ofstream(image, std::ios::binary) << std::string(20000, 'f');
    auto* edit = window_->control_as<QLineEdit>(1040);
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClicks(edit, QString::fromStdString(image.string()));
    QTest::mouseClick(window_->control(1034), Qt::LeftButton);  // "Select Bin", which ticks the reboot
    QVERIFY(window_->control_as<QCheckBox>(1044)->isChecked());
    for (const char* mac : {"02a1b2-c3d460", "02a1b2-c3d461", "02a1b2-c3d462"}) tick(QString::fromLatin1(mac));

    boxes_.clear();
    QTest::mouseClick(window_->control(1030), Qt::LeftButton);  // "Start"
    // the two rows of one address (one tick, as the tick map is by address) are left out, and the
    // window says so before the run
    QTRY_VERIFY_WITH_TIMEOUT(!boxes_.empty(), 5000);
    QCOMPARE(QString::fromStdString(boxes_[0].text),
             QStringLiteral("Left out of the run:\n"
                            "IP: 10.77.1.62, left out, another camera of the run has this address (02a1b2-c3d463)\n"
                            "IP: 10.77.1.62, left out, another camera of the run has this address (02a1b2-c3d462)\n"));
    QTRY_COMPARE_WITH_TIMEOUT(status_of(QStringLiteral("02a1b2-c3d460")),
                              QStringLiteral("back, firmware unchanged V1"), 30000);
    QCOMPARE(status_of(QStringLiteral("02a1b2-c3d461")), QStringLiteral("verifying"));
    QVERIFY(window_->state().update.phase.active());

    // waiting for a camera that never comes: "Stop" ends the wait, and the run reports
    CWaitDlg* wait = window_->update_wait_dialog();
    QVERIFY(wait != nullptr);
    QTest::mouseClick(wait->stop_button(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->state().update.phase.active(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(status_of(QStringLiteral("02a1b2-c3d461")), QStringLiteral("not seen again"), 2000);
    QVERIFY(window_->state().update.last_report_written);
    QCOMPARE(test::read_file(window_->state().update.last_report_path),
             std::string("IP: 10.77.1.60, upload succeeded, run reboot/reset\n"
                         "IP: 10.77.1.61, upload succeeded, run reboot/reset\n"
                         "IP: 10.77.1.62, left out, another camera of the run has this address (02a1b2-c3d463)\n"
                         "IP: 10.77.1.62, left out, another camera of the run has this address (02a1b2-c3d462)\n"
                         "IP: 10.77.1.60, back, firmware unchanged V1\n"
                         "IP: 10.77.1.61, not seen again\n"));
    // both restarts went out before the wait was stopped, but neither camera is back as asked
    QCOMPARE(QString::fromStdString(boxes_.back().text),
             QStringLiteral("0 done, 0 failed, 0 not attempted, 2 not verified\n\n") +
                 QString::fromStdString(window_->state().update.last_report_path.string()));
    QCOMPARE(test::simulator_events(*simulator_, "upload").size(), std::size_t{2});
  }

  void cleanupTestCase() {
    window_.reset();
    simulator_.reset();
  }
};

QTEST_MAIN(UpdateVerifyLabTest)
#include "update_verify_lab_test.moc"
