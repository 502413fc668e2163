// The window's automatic assignment against the camera simulator: a box that the pass asks for
// while the window's thread runs an adapter restart.
#include <QComboBox>
#include <QPushButton>
#include <QtTest>
#include <atomic>
#include <fstream>
#include <thread>

#include "support/lab.h"
#include "ui/ip_address_ctrl.h"
#include "ui/list_ctrl_styled.h"
#include "ui/main_window/gui_frontend.h"
#include "ui/main_window/kesmo_dlg.h"

using namespace brenvik;
using namespace brenvik::ui;

class NetcfgWindowLabTest : public QObject {
  Q_OBJECT

 private slots:
  void a_box_asked_for_during_a_restart_does_not_hang_the_window() {
    const auto lab = test::LabEnvironment::from_environment();
    QVERIFY2(lab, "runs only inside scripts/lab");
    test::TempDir dir;
    std::ofstream(dir.path() / "cameras.json") << R"({"cameras": [
      {"ip": "10.77.1.100", "mac": "02:a1:b2:c3:d4:01"}, {"ip": "10.77.1.100", "mac": "02:a1:b2:c3:d4:02"}]})";
    test::CameraSimulator simulator(*lab, {"--cameras", (dir.path() / "cameras.json").string()});
    QVERIFY2(simulator.ready(), simulator.log_text().c_str());
    KesmoOptions options;
    options.paths.data_directory = dir.path() / "data";
    options.paths.tftp_settings_file = dir.path() / "brenvik.ini";
    options.paths.settings_file = dir.path() / "brenvik.conf";
    CKesmoDlg window(std::move(options));
    std::atomic<int> boxes{0};
    window.frontend().message_hook = [&](const app::MessageBoxRequest& box) {
      if (box.text == "No available IP !") boxes.fetch_add(1);
      return app::MessageResult::Ok;
    };
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(window.device_list()->rowCount(), 2, 15000);

    window.control_as<IpAddressCtrl>(1055)->set_address("10.77.1.100");
    window.control_as<IpAddressCtrl>(1056)->set_address("10.77.1.255");  // no free candidate
    QTest::mouseClick(window.control_as<QPushButton>(11), Qt::LeftButton);
    // the worker asks for its box; the window's thread runs no events meanwhile
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // should the restart hang on the worker, release it after a while so the test can tell
    std::atomic<bool> done{false};
    std::atomic<bool> rescued{false};
    std::thread watchdog([&] {
      for (int slice = 0; slice < 300 && !done.load(); ++slice) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!done.load()) {
        rescued = true;
        window.frontend().begin_stopping();
      }
    });
    window.on_adapter_chosen(window.control_as<QComboBox>(1054)->findText("Default"));
    done = true;
    watchdog.join();
    QVERIFY2(!rescued.load(), "the adapter restart waited for a worker that waited for the window");
    QCoreApplication::processEvents();
    QCOMPARE(boxes.load(), 0);  // the stopped pass's box is not shown afterwards
    QVERIFY(window.control(11)->isEnabled());
    // the restart comes back and finds the cameras again
    QTRY_COMPARE_WITH_TIMEOUT(window.device_list()->rowCount(), 2, 15000);
    window.control_as<QPushButton>(1)->click();
    QVERIFY(window.stopped());
  }
};

QTEST_MAIN(NetcfgWindowLabTest)
#include "netcfg_window_lab_test.moc"
