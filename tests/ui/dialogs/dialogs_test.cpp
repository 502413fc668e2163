/*
 * Tests the login dialog CPasswordDlg and the wait dialog CWaitDlg against a MainState that init
 * builds fresh for each test. The state uses a QuietFrontend, which records message requests
 * without showing them and runs posted tasks at once. The wait dialog's watcher follows the
 * state's pending flags and update phase with the shortened timings from fast_options. Tests flip
 * those flags and look for the real QMessageBox windows the dialog shows, and cleanup clicks away
 * any left open before the state is destroyed.
 */
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>
#include <mutex>
#include <thread>

#include "session/main_state.h"
#include "ui/busy_progress_ctrl.h"
#include "ui/control_ids.h"
#include "ui/password_dlg.h"
#include "ui/wait_dlg.h"

using namespace brenvik;
using namespace brenvik::ui;

namespace {

class QuietFrontend : public app::Frontend {
 public:
  app::MessageResult show_message(const app::MessageBoxRequest& request) override {
    // The lock keeps pushes to messages in order if show_message is called from more than one
    // thread.
    std::lock_guard lock(mutex);
    messages.push_back(request);
    return app::MessageResult::Ok;
  }
  void post_list_change(const app::ListChange&) override {}
  void post_controls_enabled(app::ControlGroup, bool) override {}
  void start_timer(int, int) override {}
  void stop_timer(int) override {}
  // The task runs on the caller's thread before the call returns, with no queue.
  void post_to_window_thread(std::function<void()> task) override { task(); }
  std::mutex mutex;
  std::vector<app::MessageBoxRequest> messages;
};

// The watcher's 15 seconds and one second cut to 0.4 s each: apart enough for a loaded machine.
constexpr int kPromptMs = 300;
WaitDialogOptions fast_options() {
  WaitDialogOptions options;
  // 40 polls of 10 ms span 400 ms before the watcher gives up, and after_transfer_ms adds 400 ms
  // before an import or export closes. The close tests allow kPromptMs (300 ms) on top of these.
  options.watcher = {.poll_ms = 10, .polls = 40, .after_transfer_ms = 400, .stop_slice_ms = 10};
  return options;
}

// Boxes shown without a parent are top-level widgets, so the first visible QMessageBox among them
// is the one a test is waiting for.
QMessageBox* visible_box() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) return box;
  return nullptr;
}

// The loop runs until no box is visible, since clicking one can leave another behind it.
void close_boxes() {
  while (QMessageBox* box = visible_box()) box->button(QMessageBox::Ok)->click();
}

template <typename T>
T* control(QWidget& dialog, int id) {
  // Controls are found by the object name control_name gives their id, so tests use the dialog's
  // own ids such as 1022 and 1025.
  return dialog.findChild<T*>(control_name(id));
}

}  // namespace

class DialogsTest : public QObject {
  Q_OBJECT

  QuietFrontend frontend_;
  std::unique_ptr<session::MainState> state_;

 private slots:
  // init and cleanup run around each test function and each data row; boxes are closed before the
  // state they may refer to is destroyed.
  void init() { state_ = std::make_unique<session::MainState>(frontend_); }
  void cleanup() {
    close_boxes();
    state_.reset();
  }

  void login_dialog_controls_and_defaults_from_the_settings() {
    state_->settings.login_id = "operator";
    state_->settings.login_password = "s3cret";
    CPasswordDlg dialog(*state_);
    QCOMPARE(dialog.objectName(), QString("dlg134"));
    QCOMPARE(dialog.windowTitle(), QString("Login ID/Password"));
    // Passes when the close button hint is set, or when the flags are not customised and the
    // window keeps its default title-bar buttons.
    QVERIFY(dialog.windowFlags() & Qt::WindowCloseButtonHint || !(dialog.windowFlags() & Qt::CustomizeWindowHint));
    QCOMPARE(control<QLabel>(dialog, 1022)->text(), QString("ID:"));
    QCOMPARE(control<QLabel>(dialog, 1023)->text(), QString("Password:"));
    QVERIFY(control<QLabel>(dialog, 1022)->alignment() & Qt::AlignHCenter);
    QCOMPARE(control<QPushButton>(dialog, 1)->text(), QString("OK"));
    QVERIFY(control<QPushButton>(dialog, 1)->isDefault());
    QCOMPARE(control<QPushButton>(dialog, 2)->text(), QString("Cancel"));
    QCOMPARE(control<QLineEdit>(dialog, 1025)->echoMode(), QLineEdit::Password);

    dialog.show();
    QCOMPARE(control<QLineEdit>(dialog, 1024)->text(), QString("operator"));
    QCOMPARE(control<QLineEdit>(dialog, 1025)->text(), QString("s3cret"));
    // OK with the prefilled fields copies the settings' login into the state's login_id and
    // login_password.
    QTest::mouseClick(control<QPushButton>(dialog, 1), Qt::LeftButton);  // OK without typing
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(std::string(state_->login_id.view()), std::string("operator"));
    QCOMPARE(std::string(state_->login_password.view()), std::string("s3cret"));

    // the next opening shows the defaults again, not what was typed
    CPasswordDlg again(*state_);
    again.show();
    again.id_edit()->setText("someone");
    again.hide();
    again.show();
    QCOMPARE(again.id_edit()->text(), QString("operator"));
  }

  void login_texts_are_cut_to_127_bytes_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("127 fit") << QString(127, 'a') << QByteArray(127, 'a');
    QTest::newRow("200 are cut") << QString(200, 'b') << QByteArray(127, 'b');
    // a two-byte character across the cut is dropped whole
    QTest::newRow("no half character") << (QString(126, 'c') + QChar(0xE9) + "d") << QByteArray(126, 'c');
    QTest::newRow("empty") << QString() << QByteArray();
  }

  void login_texts_are_cut_to_127_bytes() {
    QFETCH(QString, typed);
    QFETCH(QByteArray, stored);
    CPasswordDlg dialog(*state_);
    dialog.show();
    dialog.id_edit()->setText(typed);
    dialog.password_edit()->setText(typed);
    dialog.accept();
    QCOMPARE(QByteArray::fromStdString(std::string(state_->login_id.view())), stored);
    QCOMPARE(QByteArray::fromStdString(std::string(state_->login_password.view())), stored);
  }

  // Both Cancel and Esc reject the dialog and leave the login already in the state unchanged.
  void login_cancel_and_escape_keep_the_previous_login() {
    state_->login_id = "kept";
    for (bool escape : {false, true}) {
      CPasswordDlg dialog(*state_);
      dialog.show();
      dialog.id_edit()->setText("typed");
      if (escape)
        QTest::keyClick(&dialog, Qt::Key_Escape);
      else
        QTest::mouseClick(control<QPushButton>(dialog, 2), Qt::LeftButton);
      QCOMPARE(dialog.result(), int(QDialog::Rejected));
      QVERIFY(!dialog.isVisible());
      QCOMPARE(std::string(state_->login_id.view()), std::string("kept"));
    }
  }

  void wait_dialog_controls_and_busy_bar_set_up() {
    // While import_request is non-zero the watcher keeps the dialog open; it is cleared at the end
    // so the dialog can close.
    state_->import_request = 1;  // keeps it open
    CWaitDlg dialog(*state_, fast_options());
    QCOMPARE(dialog.objectName(), QString("dlg133"));
    QCOMPARE(dialog.windowTitle(), QString("Setting..."));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowSystemMenuHint));
    QCOMPARE(control<QPushButton>(dialog, 1)->text(), QString("Stop"));
    QVERIFY(control<QPushButton>(dialog, 1)->isDefault());
    auto* bar = control<CBusyProgressCtrl>(dialog, 1019);
    QVERIFY(bar != nullptr);
    dialog.show();
    // The busy bar is set up as 20 blocks stepping every 50 ms in sweep style 2 with an upper
    // bound of 100, and is running once the dialog is shown.
    QCOMPARE(bar->model().block_count(), 20);
    QCOMPARE(bar->model().step_interval_ms(), 50);
    QCOMPARE(bar->model().sweep_style(), 2);
    QCOMPARE(bar->model().upper(), 100);
    QVERIFY(bar->running());
    QTRY_VERIFY(bar->model().position() >= 2);  // animating
    state_->import_request = 0;
  }

  void wait_dialog_closes_when_its_flag_drops_data() {
    QTest::addColumn<int>("which");  // 0 settings change, 1 import, 2 export
    QTest::addColumn<int>("extra_ms");
    QTest::newRow("settings change") << 0 << 0;
    QTest::newRow("import, one more (short) second") << 1 << 400;
    QTest::newRow("export, one more (short) second") << 2 << 400;
  }

  void wait_dialog_closes_when_its_flag_drops() {
    QFETCH(int, which);
    QFETCH(int, extra_ms);
    // The data column "which" picks the flag by its index in this array: 0 settings change, 1
    // import, 2 export.
    std::atomic<std::uint8_t>* flags[] = {&state_->settings_change_pending, &state_->import_request, &state_->export_request};
    *flags[which] = 1;
    CWaitDlg dialog(*state_, fast_options());
    dialog.show();
    QTest::qWait(80);
    QVERIFY(dialog.isVisible());
    QElapsedTimer clock;
    clock.start();
    *flags[which] = 0;
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 2000);
    // A settings change closes as soon as its flag drops, while import and export wait extra_ms
    // more; each must close within kPromptMs after that.
    QVERIFY(clock.elapsed() >= extra_ms);
    QVERIFY(clock.elapsed() < extra_ms + kPromptMs);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.progress()->running());
    QVERIFY(visible_box() == nullptr);
  }

  // With the settings change left pending, the watcher gives up after its polls. It clears the
  // flag itself and shows a parentless "Set IP fail!" box directly, not through the frontend, as
  // the empty message list shows. The dialog stays open until the box is dismissed.
  void wait_dialog_gives_up_on_a_settings_change_with_set_ip_fail() {
    state_->settings_change_pending = 1;
    CWaitDlg dialog(*state_, fast_options());
    dialog.show();
    QTRY_VERIFY_WITH_TIMEOUT(visible_box() != nullptr, 3000);
    QMessageBox* box = visible_box();
    QCOMPARE(box->text(), QString("Set IP fail!"));
    QCOMPARE(box->windowTitle(), QString("Error"));
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(box->parentWidget() == nullptr);
    QCOMPARE(int(state_->settings_change_pending), 0);
    QTest::qWait(100);
    QVERIFY(dialog.isVisible());  // until the box is dismissed
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 2000);
    QVERIFY(frontend_.messages.empty());
  }

  void stop_is_refused_during_an_update_and_the_dialog_closes_by_itself_after_it() {
    state_->update.phase.set(brenvik::update::RunPhase::Uploading);
    CWaitDlg dialog(*state_, fast_options());
    dialog.show();
    // During an upload, Stop and Esc each bring up the "Wait Update" box instead of closing, and
    // the busy bar keeps running.
    for (bool escape : {false, true}) {
      if (escape)
        QTest::keyClick(&dialog, Qt::Key_Escape);
      else
        QTest::mouseClick(dialog.stop_button(), Qt::LeftButton);
      QMessageBox* box = visible_box();
      QVERIFY(box != nullptr);
      QCOMPARE(box->text(), QString("Sorry!! Update firmware is not yet finished. Please wait for a moment\n"));
      QCOMPARE(box->windowTitle(), QString("Wait Update"));
      QCOMPARE(box->icon(), QMessageBox::NoIcon);
      QVERIFY(box->parentWidget() == nullptr);
      QVERIFY(dialog.isVisible());
      QVERIFY(dialog.progress()->running());
      box->button(QMessageBox::Ok)->click();
      QTRY_VERIFY(visible_box() == nullptr);
    }
    QTest::qWait(100);
    QVERIFY(dialog.isVisible());
    // Once the phase goes back to Idle the dialog closes by itself, with no box shown.
    state_->update.phase.set(brenvik::update::RunPhase::Idle);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 2000);
    QVERIFY(visible_box() == nullptr);
  }

  // Esc acts as Stop: the pending settings change is given up, so no second Set can write the
  // buffer while the sender still sends the first one.
  void stop_and_escape_close_at_once_and_give_up_the_settings_change_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("Stop") << false;
    QTest::newRow("Esc") << true;
  }

  void stop_and_escape_close_at_once_and_give_up_the_settings_change() {
    QFETCH(bool, escape);
    state_->settings_change_pending = 1;
    state_->export_request = 1;
    auto dialog = std::make_unique<CWaitDlg>(*state_, fast_options());
    dialog->show();
    QTest::qWait(30);
    if (escape)
      QTest::keyClick(dialog.get(), Qt::Key_Escape);
    else
      QTest::mouseClick(dialog->stop_button(), Qt::LeftButton);
    // Stop and Esc close the dialog at once, without waiting for the watcher. Only
    // settings_change_pending is cleared, and the export request is left for the session running
    // in the background.
    QVERIFY(!dialog->isVisible());
    QVERIFY(dialog->closed());
    QCOMPARE(int(state_->settings_change_pending), 0);
    QCOMPARE(int(state_->export_request), 1);  // the session goes on in the background
    QVERIFY(!dialog->progress()->running());
    // Closing resets the bar to position 0. Waiting 600 ms, longer than the watcher's 400 ms span,
    // shows that no later step moves it.
    QCOMPARE(dialog->progress()->model().position(), 0);  // reset
    const int position = dialog->progress()->model().position();
    QTest::qWait(600);  // longer than the watcher's steps: nothing reaches the closed dialog
    QCOMPARE(dialog->progress()->model().position(), position);
    QVERIFY(visible_box() == nullptr);
    QElapsedTimer clock;
    clock.start();
    // Destroying a dialog whose watcher may still be polling has to finish within kPromptMs.
    dialog.reset();
    QVERIFY(clock.elapsed() < kPromptMs);
  }

  // The dialog may go while the watcher waits for an endless update or shows its box.
  void destroying_the_dialog_mid_wait_is_safe_and_prompt() {
    // First the dialog is destroyed while an upload that never ends keeps the watcher waiting;
    // then it is destroyed while its give-up box is on screen, and that box is clicked away
    // afterwards.
    state_->update.phase.set(brenvik::update::RunPhase::Uploading);
    {
      auto dialog = std::make_unique<CWaitDlg>(*state_, fast_options());
      dialog->show();
      QTest::qWait(50);
      QElapsedTimer clock;
      clock.start();
      dialog.reset();
      QVERIFY(clock.elapsed() < kPromptMs);
    }
    state_->update.phase.set(brenvik::update::RunPhase::Idle);
    state_->settings_change_pending = 1;
    {
      auto dialog = std::make_unique<CWaitDlg>(*state_, fast_options());
      dialog->show();
      QTRY_VERIFY_WITH_TIMEOUT(visible_box() != nullptr, 3000);
      dialog.reset();
    }
    close_boxes();  // dismissing the box afterwards reaches no dialog
    QCoreApplication::processEvents();
  }
};

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
