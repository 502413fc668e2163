#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtTest>
#include <vector>

#include "support/lab.h"
#include "support/netns.h"
#include "ui/list_ctrl_styled.h"
#include "ui/port_scan_dlg.h"

using namespace brenvik;
using namespace brenvik::ui;

namespace {

// One camera address of the lab's camera side, not one the simulator serves.
constexpr const char* kCamera = "10.77.1.200";

// TCP listeners opened in the camera namespace (the simulator has no TCP services yet).
class CameraListeners {
 public:
  CameraListeners(const std::string& cams_namespace, const std::string& address, const std::vector<int>& ports) {
    test::run_in_namespace(cams_namespace, [&] {
      for (int port : ports) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 && listen(fd, 8) == 0)
          fds_.push_back(fd);
        else if (fd >= 0)
          close(fd);
      }
    });
  }
  ~CameraListeners() {
    for (int fd : fds_) close(fd);
  }
  std::size_t count() const { return fds_.size(); }

 private:
  std::vector<int> fds_;
};

QString status(PortScanDlg& dialog, int row) { return dialog.list()->item_text(row, 2); }

}  // namespace

class PortScanLabTest : public QObject {
  Q_OBJECT

  std::optional<test::LabEnvironment> lab_;

 private slots:
  void initTestCase() {
    lab_ = test::LabEnvironment::from_environment();
    QVERIFY2(lab_.has_value(), "run inside scripts/lab");
  }

  void web_and_streaming_open_nothing_on_21() {
    CameraListeners listeners(lab_->cams_namespace, kCamera, {80, 554});
    QCOMPARE(listeners.count(), std::size_t{2});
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
    CameraListeners listeners(lab_->cams_namespace, kCamera, {80, 554});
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
  // and the dialog closes at the bound all the same.
  void silent_address_closes_at_the_bound() {
    auto dialog = std::make_unique<PortScanDlg>("10.77.250.250", tcp_connect_probe(1500), PortScanTiming{500, 700});
    dialog->show();
    QElapsedTimer clock;
    clock.start();
    dialog->accept();
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed >= 650 && elapsed < 1400, qPrintable(QString::number(elapsed)));
    for (int row = 0; row < 3; ++row) QCOMPARE(status(*dialog, row), QString());
    dialog.reset();
    QTest::qWait(2500);  // the left-behind attempt ends and touches nothing
  }
};

QTEST_MAIN(PortScanLabTest)
#include "port_scan_lab_test.moc"
