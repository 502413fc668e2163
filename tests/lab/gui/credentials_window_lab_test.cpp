// Per-camera credentials in the window, against the simulator: a run names the cameras that
// refused the site default, "Credentials..." in the list's menu stores one camera's own, its row
// shows it, and the next run serves that camera with them. Real clicks and keys throughout.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <fstream>
#include <functional>
#include <memory>

#include "credentials/credential_store.h"
#include "support/lab.h"
#include "support/list_clicks.h"
#include "support/simulator_events.h"
#include "ui/credentials_dlg.h"
#include "ui/list_ctrl_styled.h"
#include "ui/main_window/gui_frontend.h"
#include "ui/main_window/kesmo_dlg.h"
#include "ui/main_window/kesmo_list_status.h"

using namespace brenvik;
using namespace brenvik::ui;

namespace {
namespace fs = std::filesystem;

// Two simulated cameras: the first has no HTTP login of its own, and the second carries its own
// user and password. The first run expects the second camera to refuse the window's site default,
// and later runs expect it to accept the same pair once it is stored for it.
const char* kCameras =
    "{\"cameras\": ["
    "{\"ip\": \"10.77.1.60\", \"mac\": \"02:a1:b2:c3:d4:60\"},"
    "{\"ip\": \"10.77.1.61\", \"mac\": \"02:a1:b2:c3:d4:61\", \"http_user\": \"installer\", "
    "\"http_password\": \"Own-Window-61\"}]}";
// Both addresses are matched against column 1 of the device list by row_of.
const QString kPlain = QStringLiteral("10.77.1.60");
const QString kOwn = QStringLiteral("10.77.1.61");
// The test expects the store to hold the second camera's entry under this upper-case form of the
// lower-case MAC in kCameras.
const char* kOwnMac = "02:A1:B2:C3:D4:61";
// This is the exact status text the second camera's row must show after a run with only the site
// default.
const QString kUnauthorized = QStringLiteral("upload failed, Unauthorized, might be wrong user/password");

// Runs `act` on the modal dialog of type T once it is up (inside the loop its exec() runs).
template <class T>
void when_modal(const std::function<void(T*)>& act) {
  // The timer polls every 20 ms because the dialog's exec() blocks the caller, so the check has to
  // run from inside that nested loop. The timer has no parent and is freed only once a dialog of
  // type T appears; until then it keeps polling.
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
      // Stopping before act runs means act runs exactly once, even when its key clicks spin the
      // event loop.
      timer->stop();
      timer->deleteLater();
      act(dialog);
    }
  });
  timer->start();
}
}  // namespace

// The slots run in declaration order and share one window, simulator and store. The second test
// needs the failed run of the first, and the third needs the entry the second stores.
class CredentialsWindowLabTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::CameraSimulator> simulator_;
  // The window gets this store by pointer through its options. Because it is declared before
  // window_, it is destroyed after the window.
  credentials::MemoryCredentialStore store_;
  std::unique_ptr<CKesmoDlg> window_;
  // Every message box the window raises is collected here by the hook; run_both waits for at least
  // one.
  std::vector<app::MessageBoxRequest> boxes_;

  CListCtrlStyled* list() const { return window_->device_list(); }
  // Linear search over column 1; returns -1 when the address is not listed.
  int row_of(const QString& address) const {
    for (int row = 0; row < list()->rowCount(); ++row)
      if (list()->item_text(row, 1) == address) return row;
    return -1;
  }
  QString status_of(const QString& address) const {
    const int row = row_of(address);
    // A missing row yields a readable placeholder rather than an empty text, so a failed
    // comparison shows why.
    return row < 0 ? QStringLiteral("(no row)") : list()->item_text(row, DeviceListStatus::kColumn);
  }
  void tick(const QString& address) {
    const int row = row_of(address);
    QVERIFY(row >= 0);
    // A click toggles the box, so it is clicked only when unchecked; rows left ticked by an
    // earlier run stay ticked.
    if (list()->item(row, 0)->checkState() != Qt::Checked) test::click_check_box(list(), row);
    QCOMPARE(list()->item(row, 0)->checkState(), Qt::Checked);
  }
  void run_both() {
    tick(kPlain);
    tick(kOwn);
    boxes_.clear();
    test::click_through_window(window_->control(1030));  // "Start"
    // Waits up to 20 s for both conditions: at least one box has arrived and the update phase is
    // no longer active.
    QTRY_VERIFY_WITH_TIMEOUT(!boxes_.empty() && !window_->state().update.phase.active(), 20000);
  }
  QMenu* right_click(const QString& address) { return test::right_click_row(list(), row_of(address)); }
  // Matches on exact text and returns null when the menu lacks the entry, which lets tests assert
  // that an entry is absent.
  static QAction* action(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
      if (action->text() == text) return action;
    return nullptr;
  }
  static void click(QMenu* menu, QAction* action) {
    // A real mouse click at the centre of the action's rectangle, rather than calling trigger().
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
  }

 private slots:
  // Order matters here. The simulator starts first from the camera file and its own store folder.
  // The window then gets short timings and the memory store. The hook answers Ok to every box, so
  // no box blocks. Setup waits for both rows to fill in column 2. Finally a 20000-byte image is
  // typed into edit 1040 and "Select Bin" is ticked.
  void initTestCase() {
    const auto lab = test::LabEnvironment::from_environment();
    // Without the lab environment the whole case fails here.
    QVERIFY2(lab, "runs only inside scripts/lab");
    dir_ = std::make_unique<test::TempDir>();
    std::ofstream(dir_->path() / "cameras.json") << kCameras;
    simulator_ = std::make_unique<test::CameraSimulator>(
        *lab, std::vector<std::string>{"--cameras", (dir_->path() / "cameras.json").string(), "--store",
                                       (dir_->path() / "store").string()});
    QVERIFY2(simulator_->ready(), simulator_->log_text().c_str());
    KesmoOptions options;
    options.paths.data_directory = dir_->path() / "data";
    options.paths.tftp_settings_file = dir_->path() / "brenvik.ini";
    options.paths.settings_file = dir_->path() / "brenvik.conf";
    // Short pauses keep each run within the 20 s wait used by run_both.
    options.timing.update_pass_pause_ms = 50;
    options.timing.update_flash_wait_ms = 200;
    options.credential_store = &store_;
    window_ = std::make_unique<CKesmoDlg>(std::move(options));
    // The run report is written inside the temporary folder, where the tests read it back.
    window_->state().update.report_folder = dir_->path();
    window_->frontend().message_hook = [this](const app::MessageBoxRequest& box) {
      boxes_.push_back(box);
      return app::MessageResult::Ok;
    };
    window_->show();
    QTRY_COMPARE_WITH_TIMEOUT(list()->rowCount(), 2, 15000);
    // Column 2 being filled for both rows means each camera has been fully listed, not just
    // counted.
    for (int row = 0; row < 2; ++row) QTRY_VERIFY_WITH_TIMEOUT(!list()->item_text(row, 2).isEmpty(), 5000);

    const fs::path image = dir_->path() / "fw.bin";
    std::ofstream(image, std::ios::binary) << std::string(20000, 'f');
    auto* edit = window_->control_as<QLineEdit>(1040);
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClicks(edit, QString::fromStdString(image.string()));
    QTest::mouseClick(window_->control(1034), Qt::LeftButton);  // "Select Bin" reads the typed path
    QVERIFY(window_->control_as<QCheckBox>(1034)->isChecked());
  }

  void a_run_names_the_camera_that_refused_the_site_default() {
    run_both();
    // After the first run only the second camera shows Unauthorized, and the first camera's row
    // carries no own-credentials mark.
    QTRY_COMPARE(status_of(kOwn), kUnauthorized);
    QVERIFY(!status_of(kPlain).startsWith(QString::fromLatin1(DeviceListStatus::kOwnCredentials)));
    QMenu* menu = right_click(kPlain);
    QVERIFY(menu != nullptr);
    // Even from the plain camera's row, the menu offers the bulk entry for the one unauthorized
    // camera and an enabled "Credentials...".
    QVERIFY(action(menu, QStringLiteral("Set credentials for the 1 unauthorized cameras")) != nullptr);
    QVERIFY(action(menu, QStringLiteral("Credentials...")) != nullptr);
    QVERIFY(action(menu, QStringLiteral("Credentials..."))->isEnabled());
    // The menu is closed so the next test's right_click opens a fresh one.
    menu->close();
  }

  // "Credentials..." on the camera's row, typed and confirmed with real keys: the store has the
  // item, the row says so, and the next run serves the camera with it.
  void credentials_on_a_row_are_stored_and_the_next_run_uses_them() {
    QMenu* menu = right_click(kOwn);
    QVERIFY(menu != nullptr);
    QAction* edit = action(menu, QStringLiteral("Credentials..."));
    QVERIFY(edit != nullptr);
    // typed is only set from inside the dialog's loop, and only when the password field masks its
    // input; it is checked once click returns.
    bool typed = false;
    // This must be armed before the click, because clicking the action opens the dialog with
    // exec() and click does not return until the dialog closes.
    when_modal<CCredentialsDlg>([&typed](CCredentialsDlg* dialog) {
      QTest::keyClicks(dialog->user_edit(), QStringLiteral("installer"));
      QTest::mouseClick(dialog->password_edit(), Qt::LeftButton);
      QTest::keyClicks(dialog->password_edit(), QStringLiteral("Own-Window-61"));
      typed = dialog->password_edit()->echoMode() == QLineEdit::Password;
      QTest::keyClick(dialog->password_edit(), Qt::Key_Return);  // the default button: OK
    });
    click(menu, edit);
    QVERIFY(typed);
    // Return pressed OK, so no modal widget may remain.
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    const auto stored = store_.find(kOwnMac);
    QVERIFY(stored.has_value());
    QCOMPARE(stored->user, std::string("installer"));
    QVERIFY(stored->password == "Own-Window-61");
    // The dialog filled only the user and the password, so no login id may be stored.
    QVERIFY(stored->login_id.empty());
    QVERIFY(status_of(kOwn).startsWith(QString::fromLatin1(DeviceListStatus::kOwnCredentials)));
    // Only the edited camera's row gets the mark.
    QVERIFY(!status_of(kPlain).startsWith(QString::fromLatin1(DeviceListStatus::kOwnCredentials)));

    // Requests are counted before the run, so only this run's requests are checked below.
    const std::size_t asked = test::simulator_events(*simulator_, "http_request").size();
    run_both();
    const std::string report = test::read_file(window_->state().update.last_report_path);
    QVERIFY2(report == "IP: 10.77.1.60, upload succeeded, run reboot/reset\n"
                       "IP: 10.77.1.61, upload succeeded, run reboot/reset\n",
             report.c_str());
    const auto requests = test::simulator_events(*simulator_, "http_request");
    // 2 cameras × 3 requests each = 6 new requests.
    QCOMPARE(requests.size(), asked + 6);  // validation, upload and the reboot an image brings, for each
    // Each new request must have been accepted: the plain camera with the site default, and the
    // other with its stored pair.
    for (std::size_t i = asked; i < requests.size(); ++i) QCOMPARE(requests[i]["login"].get<std::string>(), std::string("accepted"));
    QTRY_VERIFY(status_of(kOwn).startsWith(QString::fromLatin1(DeviceListStatus::kOwnCredentials)));
    QMenu* after = right_click(kPlain);
    QVERIFY(after != nullptr);
    // After a successful run no camera is unauthorized, so the bulk entry must be gone.
    QVERIFY(action(after, QStringLiteral("Set credentials for the 1 unauthorized cameras")) == nullptr);
    after->close();
  }

  // "Forget" removes the item; the mark goes with it.
  void forget_removes_the_item() {
    // This relies on the entry stored by the previous test.
    QMenu* menu = right_click(kOwn);
    QVERIFY(menu != nullptr);
    when_modal<CCredentialsDlg>([](CCredentialsDlg* dialog) {
      QCOMPARE(dialog->user_edit()->text(), QStringLiteral("installer"));  // its entry, to change or forget
      QTest::mouseClick(dialog->forget_button(), Qt::LeftButton);
    });
    click(menu, action(menu, QStringLiteral("Credentials...")));
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    // After Forget the store has nothing under the MAC, and the row loses its mark.
    QVERIFY(!store_.find(kOwnMac).has_value());
    QVERIFY(!status_of(kOwn).startsWith(QString::fromLatin1(DeviceListStatus::kOwnCredentials)));
  }

  // The window is destroyed first, ahead of the store it points at and the simulator it talks to.
  void cleanupTestCase() { window_.reset(); }
};

QTEST_MAIN(CredentialsWindowLabTest)
#include "credentials_window_lab_test.moc"
