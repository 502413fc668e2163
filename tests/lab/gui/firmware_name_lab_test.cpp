// The window against the simulator: the image the cameras validate is the image they are sent,
// whether its path was browsed or typed into edit 1040 with the keyboard.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>

#include "support/lab.h"
#include "support/list_clicks.h"
#include "support/simulator_events.h"
#include "ui/list_ctrl_styled.h"
#include "ui/main_window/gui_frontend.h"
#include "ui/main_window/kesmo_dlg.h"

using namespace brenvik;
using namespace brenvik::ui;

namespace {
namespace fs = std::filesystem;

// Two cameras with host names. kFolders names each camera's folder under store(), where the
// simulator keeps the files uploaded to it.
const char* kCameras = R"({"cameras": [
  {"ip": "10.77.1.30", "mac": "02:a1:b2:c3:d4:30", "host_name": "dock-1"},
  {"ip": "10.77.1.31", "mac": "02:a1:b2:c3:d4:31", "host_name": "dock-2"}]})";
const char* kFolders[] = {"02a1b2-c3d430", "02a1b2-c3d431"};

// Returns 50000 deterministic bytes, each (i·seed+3) mod 251; for seed 7 and i = 40 that is 283
// mod 251 = 32. Seeds 7, 11 and 13 give different images, which the tests compare byte for byte.
std::string image_bytes(int seed) {
  std::string bytes;
  for (int i = 0; i < 50000; ++i) bytes += static_cast<char>((i * seed + 3) % 251);
  return bytes;
}
}  // namespace

class FirmwareNameLabTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::CameraSimulator> simulator_;
  std::unique_ptr<CKesmoDlg> window_;
  std::vector<app::MessageBoxRequest> boxes_;
  // This is what the file dialog hook hands back; it stays unset until the second test chooses
  // image A.
  std::optional<QString> chosen_file_;

  fs::path store() const { return dir_->path() / "store"; }
  fs::path make_file(const std::string& name, const std::string& bytes) const {
    const fs::path path = dir_->path() / "images" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Processing events after the click lets queued updates land before the next check.
  void click(int id) {
    QTest::mouseClick(window_->control(id), Qt::LeftButton);
    QCoreApplication::processEvents();
  }
  // Replaces the edit's text the way a user does: select all, then type.
  void type_into(int id, const QString& text) {
    auto* edit = window_->control_as<QLineEdit>(id);
    QTest::mouseClick(edit, Qt::LeftButton);
    // Ctrl+A then Delete clears the edit, so the typed text replaces the old path instead of being
    // appended to it.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
    QCoreApplication::processEvents();
  }
  void tick_both_cameras() {
    CListCtrlStyled* list = window_->device_list();
    // Each click toggles its row, so the rows must be unticked beforehand; the check that follows
    // fails otherwise.
    for (int row = 0; row < list->rowCount(); ++row) test::click_check_box(list, row);
    for (int row = 0; row < list->rowCount(); ++row) QCOMPARE(list->item(row, 0)->checkState(), Qt::Checked);
  }
  // "Start", then wait until the job thread has ended its Finish: only then are the report
  // fields its own no more.
  void start_and_wait() {
    boxes_.clear();
    click(1030);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->state().update.phase.active(), 30000);
    QVERIFY(window_->state().update.last_report_written);
  }
  std::vector<std::string> validated_names() const {
    std::vector<std::string> names;
    // Collects the "file" field of every validation the simulator has logged since it started,
    // across all runs. Callers slice off the entries from earlier runs using the size taken
    // before.
    for (const auto& check : test::simulator_events(*simulator_, "firmware_check")) names.push_back(check["file"]);
    return names;
  }
  std::vector<std::string> uploaded_names() const {
    std::vector<std::string> names;
    // Same as validated_names, but for the "name" field of each logged upload.
    for (const auto& upload : test::simulator_events(*simulator_, "upload")) names.push_back(upload["name"]);
    return names;
  }

 private slots:
  // "--restart-ms 300" brings rebooted cameras back quickly, within the 1 s wait at the start of
  // the later tests.
  void initTestCase() {
    const auto lab = test::LabEnvironment::from_environment();
    QVERIFY2(lab, "runs only inside scripts/lab");
    dir_ = std::make_unique<test::TempDir>();
    std::ofstream(dir_->path() / "cameras.json") << kCameras;
    simulator_ = std::make_unique<test::CameraSimulator>(
        *lab, std::vector<std::string>{"--cameras", (dir_->path() / "cameras.json").string(), "--store",
                                       store().string(), "--restart-ms", "300"});
    QVERIFY2(simulator_->ready(), simulator_->log_text().c_str());
    KesmoOptions options;
    options.paths.data_directory = dir_->path() / "data";
    options.paths.tftp_settings_file = dir_->path() / "brenvik.ini";
    options.paths.settings_file = dir_->path() / "brenvik.conf";
    options.timing.update_pass_pause_ms = 50;
    options.timing.update_flash_wait_ms = 200;
    window_ = std::make_unique<CKesmoDlg>(std::move(options));
    window_->state().update.report_folder = dir_->path();
    window_->frontend().message_hook = [this](const app::MessageBoxRequest& box) {
      boxes_.push_back(box);
      return app::MessageResult::Ok;
    };
    // The browse button gets chosen_file_ from this hook instead of opening a real dialog.
    window_->file_dialog_hook = [this](const FileDialogRequest&) { return chosen_file_; };
    window_->show();
    QTRY_COMPARE_WITH_TIMEOUT(window_->device_list()->rowCount(), 2, 15000);
    // Row 1 showing column 2 means both cameras are listed.
    QTRY_VERIFY_WITH_TIMEOUT(!window_->device_list()->item_text(1, 2).isEmpty(), 5000);
  }

  void a_typed_image_path_is_validated_under_its_own_name_and_sent() {
    const std::string image = image_bytes(7);
    // The space in the name checks that the name reaches the cameras intact.
    const fs::path path = make_file("typed fw.bin", image);
    tick_both_cameras();
    type_into(1040, QString::fromStdString(path.string()));
    click(1034);  // "Select Bin": the data exchange reads the typed path
    QVERIFY(window_->control_as<QCheckBox>(1034)->isChecked());
    start_and_wait();
    const std::string report = test::read_file(window_->state().update.last_report_path);
    QCOMPARE(report, std::string("IP: 10.77.1.30, upload succeeded, run reboot/reset\n"
                                 "IP: 10.77.1.31, upload succeeded, run reboot/reset\n"));
    // Each of the two cameras validated exactly the typed name, and received it under that same
    // name.
    QCOMPARE(validated_names(), (std::vector<std::string>{"typed fw.bin", "typed fw.bin"}));
    QCOMPARE(uploaded_names(), (std::vector<std::string>{"typed fw.bin", "typed fw.bin"}));
    // The bytes each camera stored equal the image on disk.
    for (const char* folder : kFolders) QVERIFY(test::read_file(store() / folder / "uploads" / "typed fw.bin") == image);
    // Any Error box fails the test and reports its text.
    for (const auto& box : boxes_) QVERIFY2(box.caption != "Error", box.text.c_str());
  }

  void browse_to_one_image_then_type_another_validates_and_sends_the_typed_one() {
    QTest::qWait(1000);  // the cameras the last run rebooted answer again
    // The first test left "Select Bin" ticked, so this click unticks it.
    click(1034);         // untick "Select Bin" for the new choice
    QVERIFY(!window_->control_as<QCheckBox>(1034)->isChecked());
    const std::string first = image_bytes(11);
    const std::string second = image_bytes(13);
    chosen_file_ = QString::fromStdString(make_file("a.bin", first).string());
    click(1031);  // its "...": image A
    // Browsing fills edit 1040 with the hook's path.
    QCOMPARE(window_->control_as<QLineEdit>(1040)->text(), *chosen_file_);
    type_into(1040, QString::fromStdString(make_file("b.bin", second).string()));  // then image B
    // Ticking again makes the window read the typed path for B.
    click(1034);
    tick_both_cameras();
    const std::size_t validated_before = validated_names().size();
    const std::size_t uploaded_before = uploaded_names().size();
    start_and_wait();
    const auto validated = validated_names();
    const auto uploaded = uploaded_names();
    QCOMPARE(std::vector<std::string>(validated.begin() + validated_before, validated.end()),
             (std::vector<std::string>{"b.bin", "b.bin"}));
    QCOMPARE(std::vector<std::string>(uploaded.begin() + uploaded_before, uploaded.end()),
             (std::vector<std::string>{"b.bin", "b.bin"}));
    for (const char* folder : kFolders) {
      QVERIFY(test::read_file(store() / folder / "uploads" / "b.bin") == second);
      // Image A, though browsed first, never reached either camera.
      QVERIFY(!fs::exists(store() / folder / "uploads" / "a.bin"));
    }
  }

  void start_that_cannot_keep_the_record_or_send_the_image_says_why_and_sends_nothing() {
    QTest::qWait(1000);  // the cameras the last run rebooted answer again
    tick_both_cameras();
    const std::size_t requests_before = test::simulator_events(*simulator_, "http_request").size();
    // This folder is never created, so opening the report fails.
    const fs::path missing = dir_->path() / "no such folder";
    const fs::path huge = dir_->path() / "images" / "huge.bin";
    std::ofstream(huge).close();
    // Sets the length to 0x100000001 = 4294967297 bytes without writing any data, which is 2 more
    // than the 4294967295-byte upload limit.
    QCOMPARE(::truncate(huge.c_str(), 0x100000001ll), 0);
    struct Case {
      const char* label;
      std::function<void()> prepare;
      std::string box;
    };
    // The cases run in order. The second one restores the report folder first, since the first
    // case left it pointing at the missing folder.
    const Case cases[] = {
        {"report folder missing", [&] { window_->state().update.report_folder = missing; },
         "CreateFile Error: can't open the folder " + missing.string() +
             ": No such file or directory\nNothing was sent."},
        {"image over 4 GiB",
         [&] {
           window_->state().update.report_folder = dir_->path();
           type_into(1040, QString::fromStdString(huge.string()));
           click(1034);  // unticked, the typed path read
           click(1034);  // ticked again
         },
         "BIN: " + huge.string() + " is 4294967297 bytes: the upload sends at most 4294967295"},
    };
    // Start must refuse at once, within the click: the phase is inactive straight away, exactly
    // one Error box carries the expected text, and Start becomes enabled again.
    for (const Case& c : cases) {
      c.prepare();
      boxes_.clear();
      click(1030);
      QVERIFY2(!window_->state().update.phase.active(), c.label);
      QCOMPARE(boxes_.size(), std::size_t{1});
      QCOMPARE(boxes_[0].caption, std::string("Error"));
      QCOMPARE(boxes_[0].text, c.box);
      QTRY_VERIFY_WITH_TIMEOUT(window_->control(1030)->isEnabled(), 5000);
    }
    // Neither refusal sent a single HTTP request.
    QCOMPARE(test::simulator_events(*simulator_, "http_request").size(), requests_before);
    // Later runs get a usable report folder back.
    window_->state().update.report_folder = dir_->path();
  }

  void cleanupTestCase() {
    // Clicks control 1, then requires the window to report stopped before it is destroyed.
    if (window_) window_->control_as<QPushButton>(1)->click();
    QVERIFY(!window_ || window_->stopped());
    window_.reset();
  }
};

QTEST_MAIN(FirmwareNameLabTest)
#include "firmware_name_lab_test.moc"
