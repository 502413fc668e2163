#include <netinet/in.h>
#include <sys/socket.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>
#include <fstream>
#include <memory>

#include "config/session.h"
#include "net/socket.h"
#include "support/lab.h"
#include "support/list_clicks.h"
#include "ui/ip_address_ctrl.h"
#include "ui/list_ctrl_styled.h"
#include "ui/main_window/gui_frontend.h"
#include "ui/main_window/kesmo_dlg.h"
#include "ui/wait_dlg.h"

using namespace brenvik;
using namespace brenvik::ui;

namespace {
namespace fs = std::filesystem;

int row_with_address(CListCtrlStyled* list, const QString& address) {
  for (int row = 0; row < list->rowCount(); ++row)
    if (list->item_text(row, 1) == address) return row;
  return -1;
}

// Rows of full-form cameras (they have a host name) whose address no other row shares.
std::vector<int> rows_with_own_address(CListCtrlStyled* list) {
  std::vector<int> rows;
  for (int row = 0; row < list->rowCount(); ++row) {
    const QString address = list->item_text(row, 1);
    int same = 0;
    for (int other = 0; other < list->rowCount(); ++other) same += list->item_text(other, 1) == address;
    if (same == 1 && !list->item_text(row, 7).isEmpty()) rows.push_back(row);
  }
  return rows;
}

// The simulator's store folders (one per camera) holding this file, relative to the folder.
std::vector<std::string> folders_holding(const fs::path& store, const fs::path& relative, const std::string& bytes) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& folder : fs::directory_iterator(store, error))
    if (fs::exists(folder.path() / relative) && test::read_file(folder.path() / relative) == bytes)
      found.push_back(folder.path().filename().string());
  return found;
}

constexpr int kDemoCameras = 8;

// BRENVIK_SCREENSHOT_CAMERAS=N (1 to 256): the cameras listed for a screenshot instead of the demo's.
int screenshot_cameras() {
  bool number = false;
  const int count = qEnvironmentVariableIntValue("BRENVIK_SCREENSHOT_CAMERAS", &number);
  return number && count > 0 && count <= 256 ? count : kDemoCameras;
}

// Holds UDP port 69 on every address, as another TFTP server would.
class PortHolder {
 public:
  explicit PortHolder(std::uint16_t port) : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in any = net::make_endpoint(in_addr{htonl(INADDR_ANY)}, port);
    bound_ = socket_ && ::bind(socket_.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
  }
  bool bound() const { return bound_; }

 private:
  net::Socket socket_;
  bool bound_ = false;
};
}  // namespace

class MainWindowLabTest : public QObject {
  Q_OBJECT

  std::optional<test::LabEnvironment> lab_;
  std::unique_ptr<test::CameraSimulator> simulator_;
  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<CKesmoDlg> window_;
  std::vector<app::MessageBoxRequest> boxes_;
  std::vector<FileDialogRequest> file_requests_;
  std::optional<QString> chosen_file_;

 private slots:
  void initTestCase() {
    lab_ = test::LabEnvironment::from_environment();
    QVERIFY2(lab_, "runs only inside scripts/lab");
    dir_ = std::make_unique<test::TempDir>();
    // reboots after an upload keep a camera silent for a moment only
    std::vector<std::string> cameras{"--demo"};
    if (screenshot_cameras() != kDemoCameras) cameras = {"--count", std::to_string(screenshot_cameras())};
    cameras.insert(cameras.end(), {"--store", store().string(), "--restart-ms", "300"});
    simulator_ = std::make_unique<test::CameraSimulator>(*lab_, cameras);
    QVERIFY2(simulator_->ready(), simulator_->log_text().c_str());
    window_ = make_window();
    window_->show();
  }

  std::unique_ptr<CKesmoDlg> make_window() {
    KesmoOptions options;
    options.paths.data_directory = dir_->path() / "data";
    options.paths.tftp_settings_file = dir_->path() / "brenvik.ini";
    options.paths.settings_file = dir_->path() / "brenvik.conf";
    options.timing.update_pass_pause_ms = 50;
    options.timing.update_flash_wait_ms = 200;
    options.timing.wait_after_transfer_ms = 200;
    auto window = std::make_unique<CKesmoDlg>(std::move(options));
    window->state().update.report_folder = dir_->path();
    window->frontend().message_hook = [this](const app::MessageBoxRequest& box) {
      boxes_.push_back(box);
      return box.buttons == app::MessageButtons::YesNo ? app::MessageResult::Yes : app::MessageResult::Ok;
    };
    window->login_hook = [] { return std::optional<config::Login>(config::Login{"admin", "vireo"}); };
    window->file_dialog_hook = [this](const FileDialogRequest& request) -> std::optional<QString> {
      file_requests_.push_back(request);
      return chosen_file_;
    };
    return window;
  }
  fs::path store() const { return dir_->path() / "store"; }
  config::SessionOutcome session_outcome() const {
    return static_cast<config::SessionOutcome>(window_->state().config_session_outcome.load());
  }
  void click(int id) {
    window_->control_as<QAbstractButton>(id)->click();
    QCoreApplication::processEvents();
  }

  void cameras_appear() {
    CListCtrlStyled* list = window_->device_list();
    const int cameras = screenshot_cameras();
    QTRY_COMPARE_WITH_TIMEOUT(list->rowCount(), cameras, 15000);
    // all replies of the first search are in when every row has its MAC
    QTRY_VERIFY_WITH_TIMEOUT(!list->item_text(cameras - 1, 2).isEmpty(), 5000);
    if (const QByteArray file = qgetenv("BRENVIK_SCREENSHOT"); !file.isEmpty()) {
      list->selectRow(0);
      QCoreApplication::processEvents();
      window_->repaint();
      const QString path = QString::fromLocal8Bit(file);
      QVERIFY(window_->grab().save(path));
      if (cameras > kDemoCameras) {
        // and the end of a long list: FILE-last.png
        list->scrollToBottom();
        QCoreApplication::processEvents();
        window_->repaint();
        QString last = path;
        last.insert(last.endsWith(".png") ? last.size() - 4 : last.size(), "-last");
        QVERIFY(window_->grab().save(last));
      }
    }
  }

  void set_changes_a_cameras_address() {
    CListCtrlStyled* list = window_->device_list();
    int row = -1;
    for (int candidate = 0; candidate < list->rowCount() && row < 0; ++candidate)
      if (list->item_text(candidate, 1) != "192.168.0.100" && !list->item_text(candidate, 7).isEmpty()) row = candidate;
    QVERIFY(row >= 0);
    const QString old_address = list->item_text(row, 1);
    const QString item = list->item_text(row, 0);
    list->selectRow(row);
    QCoreApplication::processEvents();
    QVERIFY(window_->control(4)->isEnabled());
    window_->control_as<IpAddressCtrl>(1006)->set_address("10.77.2.222");
    // an address nobody answers for (the lab's 10.77.1.x all answer ARP); the probe runs off the
    // window's thread, then the wait dialog until the receiver saw the camera change
    window_->on_set();
    QTRY_VERIFY_WITH_TIMEOUT(row_with_address(list, "10.77.2.222") >= 0, 5000);
    const int moved = row_with_address(list, "10.77.2.222");
    QCOMPARE(list->item_text(moved, 0), item);
    QCOMPARE(row_with_address(list, old_address), -1);
    for (const auto& box : boxes_) QVERIFY2(box.caption != "Error", box.text.c_str());
  }

  void configuration_file_update_of_two_ticked_cameras() {
    CListCtrlStyled* list = window_->device_list();
    const std::vector<int> rows = rows_with_own_address(list);
    QVERIFY(rows.size() >= 2);
    const QString first = list->item_text(rows[0], 1);
    const QString second = list->item_text(rows[1], 1);
    test::click_check_box(list, rows[0]);
    test::click_check_box(list, rows[1]);
    const std::string content = "brightness=40\nzoom=2\n";
    const fs::path file = dir_->path() / "night.cfg";
    std::ofstream(file, std::ios::binary) << content;
    chosen_file_ = QString::fromStdString(file.string());
    click(1032);  // "Select Cfg"
    click(1036);  // its "..."
    QCOMPARE(window_->control_as<QLineEdit>(1037)->text(), *chosen_file_);
    QVERIFY(window_->control_as<QCheckBox>(1044)->isChecked());  // a ticked file ticks the reboot
    boxes_.clear();
    click(1030);  // "Start"
    QTRY_VERIFY_WITH_TIMEOUT(window_->update_wait_dialog() != nullptr, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->state().update.phase.sending(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(window_->update_wait_dialog() == nullptr, 5000);
    // sending ends before Finish writes the report: the fields are the test's once the job has ended
    QTRY_VERIFY_WITH_TIMEOUT(!window_->state().update.phase.active(), 30000);
    QVERIFY(window_->state().update.last_report_written);
    const std::string report = test::read_file(window_->state().update.last_report_path);
    QCOMPARE(window_->state().update.last_report_path.parent_path(), dir_->path());
    for (const QString& address : {first, second}) {
      const std::string line = "IP: " + address.toStdString() + ", upload succeeded, run reboot/reset\n";
      QVERIFY2(report.find(line) != std::string::npos, report.c_str());
    }
    QCOMPARE(folders_holding(store(), fs::path("uploads") / "night.cfg", content).size(), std::size_t{2});
    // the job unticks the rows it served
    QCOMPARE(list->item(rows[0], 0)->checkState(), Qt::Unchecked);
    QCOMPARE(list->item(rows[1], 0)->checkState(), Qt::Unchecked);
    for (const auto& box : boxes_) QVERIFY2(box.icon != app::MessageIcon::Error, box.text.c_str());
  }

  void export_then_apply_to_another_camera() {
    CListCtrlStyled* list = window_->device_list();
    // the cameras the update rebooted answer again
    QTest::qWait(1000);
    const std::vector<int> rows = rows_with_own_address(list);
    QVERIFY(rows.size() >= 2);
    const fs::path exported = dir_->path() / "exported.tar.gz";
    chosen_file_ = QString::fromStdString(exported.string());
    test::click_cell(list, rows[0], 1);
    QVERIFY(window_->control(7)->isEnabled());
    file_requests_.clear();
    boxes_.clear();
    click(7);  // "Export": returns once its wait dialog has closed
    QCOMPARE(session_outcome(), config::SessionOutcome::Succeeded);
    QCOMPARE(file_requests_.size(), std::size_t{1});
    QVERIFY(file_requests_[0].for_saving);
    QTRY_VERIFY_WITH_TIMEOUT(fs::exists(exported), 5000);
    const std::string archive = test::read_file(exported);
    QVERIFY(archive.size() > 20);
    QCOMPARE(archive.substr(0, 2), std::string("\x1f\x8b"));  // gzip

    test::click_cell(list, rows[1], 1);
    window_->state().config_session_outcome.store(-1);
    click(9);  // "Apply": the last exported archive goes to the selected camera
    QCOMPARE(session_outcome(), config::SessionOutcome::Succeeded);
    QTRY_COMPARE_WITH_TIMEOUT(folders_holding(store(), "configuration.gz", archive).size(), std::size_t{1}, 5000);
    for (const auto& box : boxes_) QVERIFY2(box.icon != app::MessageIcon::Error, box.text.c_str());
  }

  // A real run leaves the window in use: "Start" stays disabled, closing is refused with the
  // window's own box; then the run ends and reports.
  void the_window_takes_input_while_an_update_runs() {
    CListCtrlStyled* list = window_->device_list();
    const std::vector<int> rows = rows_with_own_address(list);
    QVERIFY(!rows.empty());
    const QString address = list->item_text(rows[0], 1);
    test::click_check_box(list, rows[0]);
    const fs::path file = dir_->path() / "slow.cfg";
    std::ofstream(file, std::ios::binary) << "contrast=7\n";
    chosen_file_ = QString::fromStdString(file.string());
    if (!window_->control_as<QCheckBox>(1032)->isChecked()) click(1032);
    click(1036);
    // a pass pause long enough to use the window meanwhile
    window_->state().timing.update_pass_pause_ms = 1500;
    const auto click_through_window = [](QWidget* widget) { test::click_through_window(widget); };
    boxes_.clear();
    click_through_window(window_->control(1030));
    QTRY_VERIFY_WITH_TIMEOUT(window_->update_wait_dialog() != nullptr, 5000);
    CWaitDlg* wait = window_->update_wait_dialog();
    QVERIFY(window_->state().update.phase.sending());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QTRY_VERIFY(!window_->control(1030)->isEnabled());
    click_through_window(window_->control(1030));
    QVERIFY(boxes_.empty());
    QVERIFY(!window_->close());
    QCOMPARE(boxes_.size(), std::size_t{1});
    QCOMPARE(boxes_[0].caption, std::string("Reject!! Can't close UI"));
    QVERIFY(wait->isVisible());  // its "Stop" would end the run short (the stop's own test)

    QTRY_VERIFY_WITH_TIMEOUT(window_->update_wait_dialog() == nullptr, 30000);
    // "Start" comes back after the report has been written
    QTRY_VERIFY_WITH_TIMEOUT(window_->control(1030)->isEnabled(), 5000);
    window_->state().timing.update_pass_pause_ms = 50;
    // the report fields are the job thread's until the run has ended
    QTRY_VERIFY_WITH_TIMEOUT(!window_->state().update.phase.active(), 30000);
    QVERIFY(window_->state().update.last_report_written);
    const std::string report = test::read_file(window_->state().update.last_report_path);
    const std::string line = "IP: " + address.toStdString() + ", upload succeeded, run reboot/reset\n";
    QVERIFY2(report.find(line) != std::string::npos, report.c_str());
    QVERIFY(window_->isVisible() && !window_->stopped());
  }

  void exit_ends_the_window_and_its_workers() {
    click(1);
    QVERIFY(window_->stopped());
    QVERIFY(!window_->isVisible());
    window_.reset();
  }

  // Another program holds port 69: the user is told once, and an adapter change, which restarts
  // the server, tells no more. The change's restart comes 4 seconds later and finds the cameras.
  void tftp_failure_told_once_and_the_adapter_restart() {
    PortHolder holder(69);
    QVERIFY(holder.bound());
    boxes_.clear();
    window_ = make_window();
    window_->show();
    CListCtrlStyled* list = window_->device_list();
    QTRY_COMPARE_WITH_TIMEOUT(list->rowCount(), 8, 15000);
    const auto tftp_boxes = [this] {
      return std::count_if(boxes_.begin(), boxes_.end(), [](const auto& box) { return box.caption == "TFTP"; });
    };
    QTRY_COMPARE_WITH_TIMEOUT(tftp_boxes(), 1, 5000);
    QCOMPARE(boxes_.front().owner, app::MessageOwner::MainWindow);

    auto* adapters = window_->control_as<QComboBox>(1054);
    const int index = adapters->findText(QString::fromStdString(lab_->pc_address));
    QVERIFY2(index >= 0, qPrintable(adapters->itemText(0)));
    // chosen as the user does: the box has the focus, the arrow keys step to the address
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    adapters->setFocus(Qt::TabFocusReason);
    QCOMPARE(adapters->currentIndex(), 0);
    QElapsedTimer clock;
    clock.start();
    for (int step = 0; step < index; ++step) QTest::keyClick(adapters, Qt::Key_Down);
    QCOMPARE(adapters->currentIndex(), index);
    QCoreApplication::processEvents();
    QVERIFY(!adapters->isEnabled());
    QCOMPARE(list->rowCount(), 0);  // the change searches afresh
    QTRY_VERIFY_WITH_TIMEOUT(adapters->isEnabled(), 8000);
    const qint64 restart = clock.elapsed();
    qInfo("adapter choice enabled again after %lld ms", restart);
    QVERIFY2(restart >= 3900 && restart < 6000, qPrintable(QString::number(restart)));
    QTRY_COMPARE_WITH_TIMEOUT(list->rowCount(), 8, 15000);
    QTest::qWait(500);
    QCOMPARE(tftp_boxes(), 1);
  }

  void cleanupTestCase() {
    if (window_) window_->control_as<QPushButton>(1)->click();
    QVERIFY(!window_ || window_->stopped());
    window_.reset();
  }
};

QTEST_MAIN(MainWindowLabTest)
#include "main_window_lab_test.moc"
