#include "wait_dlg.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QShowEvent>

#include "session/main_state.h"
#include "update/update_job.h"
#include "busy_progress_ctrl.h"
#include "control_ids.h"
#include "dialog_units.h"
#include "message_box.h"

namespace brenvik::ui {
namespace {

app::MessageBoxRequest update_still_running_message() {
  return {"Sorry!! Update firmware is not yet finished. Please wait for a moment\n", "Wait Update",
          app::MessageIcon::None, app::MessageButtons::Ok, app::MessageOwner::None};
}

}  // namespace

CWaitDlg::CWaitDlg(session::MainState& state, QWidget* parent)
    : CWaitDlg(state, WaitDialogOptions{app::WaitWatcherTiming::from(state.timing)}, parent) {}

CWaitDlg::CWaitDlg(session::MainState& state, WaitDialogOptions options, QWidget* parent)
    : QDialog(parent), state_(state), options_(options) {
  setObjectName(dialog_name(kIddWait));
  setWindowTitle(QStringLiteral("Setting..."));
  // a caption without system menu, so without a close box
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFont(dialog_font());
  const DialogUnits units(font());
  setFixedSize(units.size(214, 50));

  progress_ = new CBusyProgressCtrl(10, 0, this);
  progress_->setObjectName(control_name(kIdcProgressBar));
  progress_->setWindowTitle(QStringLiteral("Progress bar"));
  progress_->setGeometry(units.rect(7, 7, 200, 14));

  stop_button_ = new QPushButton(QStringLiteral("Stop"), this);
  stop_button_->setObjectName(control_name(kIdOk));
  stop_button_->setDefault(true);
  stop_button_->setGeometry(units.rect(82, 29, 50, 14));
  connect(stop_button_, &QPushButton::clicked, this, &CWaitDlg::on_stop_button);
}

CWaitDlg::~CWaitDlg() {
  if (watcher_) watcher_->stop_and_join();
  progress_->stop();
}

void CWaitDlg::set_detail(QWidget* detail, int height_units) {
  const DialogUnits units(font());
  detail_ = detail;
  detail->setParent(this);
  detail->setGeometry(units.rect(7, 25, 200, height_units));
  detail->show();
  stop_button_->setGeometry(units.rect(82, 29 + height_units + 2, 50, 14));
  setFixedSize(units.size(214, 50 + height_units + 2));
}

void CWaitDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!initialised_) init_dialog();
}

void CWaitDlg::init_dialog() {
  initialised_ = true;
  progress_->set_block_count(20);
  progress_->set_step_interval(options_.step_interval_ms);
  progress_->set_range(0, 100);
  progress_->reset();
  progress_->set_position(-1);
  progress_->set_sweep_style(2);
  progress_->start();
  if (!options_.watch_flags) return;

  app::WaitWatcher::Hooks hooks;
  // both hooks run on the watcher's thread while the dialog is alive (detach waits for them)
  hooks.post_close_request = [this] { QMetaObject::invokeMethod(this, &CWaitDlg::on_close_request, Qt::QueuedConnection); };
  hooks.show_settings_failure = [this](app::WaitWatcher::Dismissed dismissed) {
    QMetaObject::invokeMethod(
        this,
        [dismissed] {
          QMessageBox* box = show_message_box_async(app::settings_change_failed_message());
          QObject::connect(box, &QMessageBox::finished, [dismissed](int) { dismissed(); });
        },
        Qt::QueuedConnection);
  };
  watcher_ = std::make_unique<app::WaitWatcher>(state_.watched_requests(), options_.watcher, std::move(hooks));
  watcher_->start();
}

void CWaitDlg::on_close_request() {
  if (closed_) return;
  on_stop();
}

void CWaitDlg::finish() {
  if (closed_) return;
  progress_->reset();
  progress_->stop();
  done(QDialog::Accepted);
}

void CWaitDlg::on_stop() {
  if (closed_) return;
  // waiting for restarted cameras sends nothing: a stop ends that wait, and the run reports
  if (!options_.stop_refused && update::stop_verification(state_.update)) return;
  if (options_.stop_refused || state_.update.phase.sending()) {
    // one box at a time: a closed one may still wait for its deferred deletion
    if (!refusal_box_ || !refusal_box_->isVisible()) refusal_box_ = show_message_box_async(update_still_running_message());
    return;
  }
  state_.settings_change_pending.store(0);
  progress_->reset();
  progress_->stop();
  done(QDialog::Accepted);
}

void CWaitDlg::on_stop_button() {
  // the button, not Esc or a close request: the run stops short, and the dialog stays until its
  // Finish closes it. The box first: a stop can end the run before the flag is looked at again.
  const bool stop_run = !closed_ && !options_.stop_refused && state_.update.phase.sending() && options_.stop_run;
  on_stop();
  if (stop_run) options_.stop_run();
}

void CWaitDlg::reject() { on_stop(); }

void CWaitDlg::closeEvent(QCloseEvent* event) {
  // no close box; a window manager's close goes the way of "Stop"
  event->ignore();
  on_stop();
}

void CWaitDlg::done(int result) {
  if (closed_) return;
  closed_ = true;
  if (watcher_) watcher_->detach();
  progress_->stop();
  QDialog::done(result);
}

}  // namespace brenvik::ui
