/*
 * Starts the camera simulator with two cameras whose firmware and host name strings look like
 * HTML, then opens the main window against it. initTestCase writes cameras.json, starts the
 * simulator and builds the window with its data and settings paths under a temporary folder. The
 * check slot waits for both cameras and compares the firmware label and host name column with the
 * raw strings. cleanupTestCase clicks control 1 before destroying the window.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <fstream>
#include <memory>

#include "support/lab.h"
#include "ui/list_ctrl_styled.h"
#include "ui/main_window/gui_frontend.h"
#include "ui/main_window/kesmo_dlg.h"

using namespace brenvik;
using namespace brenvik::ui;

// Cameras whose firmware and host name texts look like markup: the window shows them as they are.
class OutsideTextLabTest : public QObject {
  Q_OBJECT

  std::optional<test::LabEnvironment> lab_;
  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::CameraSimulator> simulator_;
  std::unique_ptr<CKesmoDlg> window_;

  static constexpr const char* kMarkup = "<b>V2.6</b> &amp; <i>x</i>";
  // An image tag that a rich-text label would try to load when it paints.
  static constexpr const char* kImage = "<img src=/dev/zero>";

 private slots:
  void initTestCase() {
    lab_ = test::LabEnvironment::from_environment();
    QVERIFY2(lab_, "runs only inside scripts/lab");
    dir_ = std::make_unique<test::TempDir>();
    const auto cameras = dir_->path() / "cameras.json";
    std::ofstream(cameras)
        << "{\"cameras\": [\n"
        << "{\"ip\": \"10.77.1.10\", \"mac\": \"02:a1:b2:c3:d4:01\", \"host_name\": \"cam-a\", \"firmware\": \"" << kMarkup << "\"},\n"
        << "{\"ip\": \"10.77.1.11\", \"mac\": \"02:a1:b2:c3:d4:02\", \"host_name\": \"<u>b</u>\", \"firmware\": \"" << kImage << "\"}\n"
        << "]}\n";
    simulator_ = std::make_unique<test::CameraSimulator>(*lab_, std::vector<std::string>{"--cameras", cameras.string()});
    QVERIFY2(simulator_->ready(), simulator_->log_text().c_str());
    KesmoOptions options;
    options.paths.data_directory = dir_->path() / "data";
    options.paths.tftp_settings_file = dir_->path() / "brenvik.ini";
    options.paths.settings_file = dir_->path() / "brenvik.conf";
    window_ = std::make_unique<CKesmoDlg>(std::move(options));
    // Every box is answered Ok, so no modal box can block the test.
    window_->frontend().message_hook = [](const app::MessageBoxRequest&) { return app::MessageResult::Ok; };
    window_->show();
  }

  void firmware_and_host_name_are_shown_literally() {
    CListCtrlStyled* list = window_->device_list();
    QTRY_COMPARE_WITH_TIMEOUT(list->rowCount(), 2, 15000);
    // A row can appear before its camera's full reply arrives, so the test also waits until the
    // second row has text in column 2.
    QTRY_VERIFY_WITH_TIMEOUT(!list->item_text(1, 2).isEmpty(), 5000);
    auto* firmware = window_->control_as<QLabel>(1020);
    for (int row = 0; row < list->rowCount(); ++row) {
      list->selectRow(row);
      QCoreApplication::processEvents();
      const QString expected = QString::fromLatin1(list->item_text(row, 1) == "10.77.1.10" ? kMarkup : kImage);
      QCOMPARE(firmware->text(), expected);
      QCOMPARE(firmware->textFormat(), Qt::PlainText);
      window_->repaint();  // painting the label must not read the image file it names
      QVERIFY(window_->isVisible());
    }
    // Column 7 holds the host names, and the second one is itself markup, so it must appear
    // unchanged.
    for (int row = 0; row < list->rowCount(); ++row)
      QVERIFY2(list->item_text(row, 7) == "cam-a" || list->item_text(row, 7) == "<u>b</u>", qPrintable(list->item_text(row, 7)));
  }

  void cleanupTestCase() {
    // The window may be null if initTestCase failed before creating it.
    if (window_) window_->control_as<QPushButton>(1)->click();
    window_.reset();
  }
};

QTEST_MAIN(OutsideTextLabTest)
#include "outside_text_lab_test.moc"
