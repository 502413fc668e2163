#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "support/lab.h"
#include "ui/ip_address_ctrl.h"
#include "ui/list_ctrl_styled.h"
#include "ui/main_window/gui_frontend.h"
#include "ui/main_window/kesmo_dlg.h"

using namespace brenvik;
using namespace brenvik::ui;

namespace {
int row_with_address(CListCtrlStyled* list, const QString& address) {
  for (int row = 0; row < list->rowCount(); ++row)
    if (list->item_text(row, 1) == address) return row;
  return -1;
}
}  // namespace

class MainWindowLabTest : public QObject {
  Q_OBJECT

  std::optional<test::LabEnvironment> lab_;
  std::unique_ptr<test::CameraSimulator> simulator_;
  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<CKesmoDlg> window_;
  std::vector<app::MessageBoxRequest> boxes_;

 private slots:
  void initTestCase() {
    lab_ = test::LabEnvironment::from_environment();
    QVERIFY2(lab_, "runs only inside scripts/lab");
    simulator_ = std::make_unique<test::CameraSimulator>(*lab_, std::vector<std::string>{"--demo"});
    QVERIFY2(simulator_->ready(), simulator_->log_text().c_str());
    dir_ = std::make_unique<test::TempDir>();
    KesmoOptions options;
    options.paths.data_directory = dir_->path() / "data";
    options.paths.tftp_settings_file = dir_->path() / "brenvik.ini";
    options.paths.settings_file = dir_->path() / "brenvik.conf";
    window_ = std::make_unique<CKesmoDlg>(std::move(options));
    window_->frontend().message_hook = [this](const app::MessageBoxRequest& box) {
      boxes_.push_back(box);
      return box.buttons == app::MessageButtons::YesNo ? app::MessageResult::Yes : app::MessageResult::Ok;
    };
    window_->show();
  }

  void cameras_appear() {
    CListCtrlStyled* list = window_->device_list();
    QTRY_COMPARE_WITH_TIMEOUT(list->rowCount(), 8, 15000);
    // all replies of the first search are in when every row has its MAC
    QTRY_VERIFY_WITH_TIMEOUT(!list->item_text(7, 2).isEmpty(), 5000);
    if (const QByteArray file = qgetenv("BRENVIK_SCREENSHOT"); !file.isEmpty()) {
      list->selectRow(0);
      QCoreApplication::processEvents();
      window_->repaint();
      QVERIFY(window_->grab().save(QString::fromLocal8Bit(file)));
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
    window_->control_as<IpAddressCtrl>(1006)->set_address("10.77.1.222");
    // returns when the wait dialog closes: the receiver saw the camera change, or 15 s passed
    window_->on_set();
    QTRY_VERIFY_WITH_TIMEOUT(row_with_address(list, "10.77.1.222") >= 0, 5000);
    const int moved = row_with_address(list, "10.77.1.222");
    QCOMPARE(list->item_text(moved, 0), item);
    QCOMPARE(row_with_address(list, old_address), -1);
    for (const auto& box : boxes_) QVERIFY2(box.caption != "Error", box.text.c_str());
  }

  void cleanupTestCase() {
    if (window_) window_->control_as<QPushButton>(1)->click();
    QVERIFY(!window_ || window_->stopped());
    window_.reset();
  }
};

QTEST_MAIN(MainWindowLabTest)
#include "main_window_lab_test.moc"
