#include <QtTest>
#include <fstream>
#include <memory>

#include "support/lab.h"
#include "ui/list_ctrl_styled.h"
#include "ui/port_scan_dlg.h"

using namespace brenvik;
using namespace brenvik::ui;

namespace {

// A simulated camera whose port 21 is shut; its web server (80) and streaming port (554) listen.
constexpr const char* kCamera = "10.77.1.200";
constexpr const char* kCameraFile = R"({"cameras": [
  {"ip": "10.77.1.200", "mac": "02:a1:b2:c3:d4:f0", "closed_ports": [21]}]})";

QString status(PortScanDlg& dialog, int row) { return dialog.list()->item_text(row, 2); }

}  // namespace

class PortScanLabTest : public QObject {
  Q_OBJECT

  std::optional<test::LabEnvironment> lab_;
  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::CameraSimulator> simulator_;

 private slots:
  void initTestCase() {
    lab_ = test::LabEnvironment::from_environment();
    QVERIFY2(lab_.has_value(), "run inside scripts/lab");
    dir_ = std::make_unique<test::TempDir>();
    const auto file = dir_->path() / "cameras.json";
    std::ofstream(file) << kCameraFile;
    simulator_ = std::make_unique<test::CameraSimulator>(*lab_, std::vector<std::string>{"--cameras", file.string()});
    QVERIFY2(simulator_->ready(), simulator_->log_text().c_str());
  }

  void closed_21_then_web_and_streaming_connect() {
    PortScanDlg dialog(kCamera);
    dialog.show();
    QTRY_COMPARE_WITH_TIMEOUT(status(dialog, 2), QString("Connect OK"), 10000);
    QCOMPARE(status(dialog, 0), QString("Closed!!!"));
    QCOMPARE(status(dialog, 1), QString("Connect OK"));
    QElapsedTimer clock;
    clock.start();
    dialog.accept();  // at most the last attempt's pause
    QVERIFY(clock.elapsed() < 800);
  }

  void ok_right_after_opening_leaves_unscanned_rows_empty() {
    PortScanDlg dialog(kCamera);
    dialog.show();
    QElapsedTimer clock;
    clock.start();
    dialog.accept();
    QVERIFY(!dialog.isVisible());
    QVERIFY(clock.elapsed() < 9000 + 500);
    QCOMPARE(status(dialog, 0), QString("Closed!!!"));  // the first attempt ended during the wait
    QCOMPARE(status(dialog, 1), QString());
    QCOMPARE(status(dialog, 2), QString());
  }

  // No host answers at an address outside the camera side: the attempt outlasts a shortened bound,
  // and at the bound the dialog wakes it and closes.
  void silent_address_closes_at_the_bound() {
    auto dialog = std::make_unique<PortScanDlg>("10.77.250.250", netcfg::tcp_connect_probe(1500), netcfg::PortScanTiming{500, 700});
    dialog->show();
    QElapsedTimer clock;
    clock.start();
    dialog->accept();
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed >= 650 && elapsed < 1400, qPrintable(QString::number(elapsed)));
    for (int row = 0; row < 3; ++row) QCOMPARE(status(*dialog, row), QString());
    dialog.reset();
  }
};

QTEST_MAIN(PortScanLabTest)
#include "port_scan_lab_test.moc"
