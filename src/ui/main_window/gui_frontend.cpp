#include "ui/main_window/gui_frontend.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QThread>
#include <QUrl>
#include <chrono>
#include <future>
#include <memory>

#include "session/lifecycle.h"
#include "net/waker.h"
#include "ui/message_box.h"
#include "ui/main_window/kesmo_dlg.h"
#include "ui/main_window/run_result_box.h"
#include "ui/wait_dlg.h"

namespace brenvik::ui {

namespace {
app::MessageResult negative_answer(app::MessageButtons buttons) {
  switch (buttons) {
    case app::MessageButtons::YesNo: return app::MessageResult::No;
    case app::MessageButtons::OkCancel: return app::MessageResult::Cancel;
    case app::MessageButtons::Ok: break;
  }
  return app::MessageResult::Ok;
}
}  // namespace

GuiFrontend::GuiFrontend(CKesmoDlg& window) : window_(window) {
  progress_timer_.setSingleShot(true);
  progress_timer_.setInterval(kProgressRepaintMs);
  connect(&progress_timer_, &QTimer::timeout, this, [this] {
    // cleared before the copy: an event after it posts again and is shown at the next interval
    progress_posted_.store(false);
    if (!stopping_.load()) window_.show_update_progress(run_progress());
  });
}

GuiFrontend::~GuiFrontend() = default;

void GuiFrontend::begin_stopping() {
  stopping_.store(true);
  if (open_box_) open_box_->done(QMessageBox::Cancel);
}

bool GuiFrontend::on_gui_thread() const { return QThread::currentThread() == thread(); }

// Queued with this object as context: a task still queued when the window goes is dropped.
void GuiFrontend::post(std::function<void()> task) {
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

app::MessageResult GuiFrontend::run_box(const app::MessageBoxRequest& asked, bool selectable) {
  const app::MessageBoxRequest request = dressed_result_box(window_.state(), asked);
  if (message_hook) return message_hook(request);
  std::unique_ptr<QMessageBox> box(make_message_box(request, &window_));
  if (selectable) box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  open_box_ = box.get();
  const int answer = box->exec();
  switch (answer) {
    case QMessageBox::Yes: return app::MessageResult::Yes;
    case QMessageBox::No: return app::MessageResult::No;
    case QMessageBox::Cancel: return app::MessageResult::Cancel;
    default: break;
  }
  return request.buttons == app::MessageButtons::Ok ? app::MessageResult::Ok
         : answer == QMessageBox::Ok                ? app::MessageResult::Ok
                                                    : negative_answer(request.buttons);
}

app::MessageResult GuiFrontend::show_message(const app::MessageBoxRequest& request) {
  if (on_gui_thread()) return run_box(request);
  const auto released = [this, &request] {
    return stopping_.load() || (request.asker_stop != nullptr && request.asker_stop->is_set());
  };
  if (released()) return negative_answer(request.buttons);
  // shared with the posted task, which may run after this worker has given up waiting
  struct Pending {
    std::promise<app::MessageResult> answer;
    std::atomic<bool> abandoned{false};
  };
  auto pending = std::make_shared<Pending>();
  std::future<app::MessageResult> future = pending->answer.get_future();
  app::MessageBoxRequest posted = request;
  posted.asker_stop = nullptr;  // the asker may be gone by the time the box shows
  post([this, posted, pending] {
    // a box nobody waits for any more is not shown
    const bool skip = stopping_.load() || pending->abandoned.load();
    pending->answer.set_value(skip ? negative_answer(posted.buttons) : run_box(posted));
  });
  // the window's thread may be joining this very worker (a restart's stop sequence): its stop
  // flag, not the window, must end the wait then
  while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (released()) {
      pending->abandoned.store(true);
      return negative_answer(request.buttons);
    }
  }
  return future.get();
}

void GuiFrontend::post_list_change(const app::ListChange& change) {
  // always queued, also from the GUI thread, so the view replays changes in the core's order
  post([this, change] { window_.apply_list_change(change); });
}

void GuiFrontend::post_controls_enabled(app::ControlGroup group, bool enabled) {
  if (on_gui_thread()) {
    window_.set_controls_enabled(group, enabled);
    return;
  }
  post([this, group, enabled] { window_.set_controls_enabled(group, enabled); });
}

void GuiFrontend::start_timer(int timer_id, int duration_ms) {
  if (!on_gui_thread()) {
    post([this, timer_id, duration_ms] { start_timer(timer_id, duration_ms); });
    return;
  }
  QTimer*& timer = timers_[timer_id];
  if (!timer) {
    timer = new QTimer(this);
    timer->setSingleShot(true);
    // a coarse timer may fire up to 5% early: the adapter restart would end before its 4 seconds
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, timer_id] {
      if (!stopping_.load()) session::on_timer(window_.state(), timer_id);
    });
  }
  timer->start(duration_ms);
}

void GuiFrontend::stop_timer(int timer_id) {
  if (!on_gui_thread()) {
    post([this, timer_id] { stop_timer(timer_id); });
    return;
  }
  if (auto found = timers_.find(timer_id); found != timers_.end()) found->second->stop();
}

bool GuiFrontend::timer_active(int timer_id) const {
  auto found = timers_.find(timer_id);
  return found != timers_.end() && found->second->isActive();
}

void GuiFrontend::post_update_wait_dialog() {
  post([this] {
    if (!stopping_.load()) window_.show_update_wait_dialog();
  });
}

void GuiFrontend::post_update_start_enabled(bool enabled) {
  post([this, enabled] {
    if (QWidget* start = window_.control(1030)) start->setEnabled(enabled);
  });
}

void GuiFrontend::post_to_window_thread(std::function<void()> task) { post(std::move(task)); }

bool GuiFrontend::run_wait_dialog() {
  if (!on_gui_thread()) return false;
  // no parent, as the commands construct it; modal for the whole application
  CWaitDlg dialog(window_.state());
  dialog.exec();
  return true;
}

void GuiFrontend::update_validation_ended() {
  if (!on_gui_thread()) {
    post([this] { update_validation_ended(); });
    return;
  }
  window_.end_validation_wait();
}

void GuiFrontend::camera_changed(const update::CameraEvent& event) {
  {
    std::lock_guard lock(progress_lock_);
    if (new_run_) progress_ = {};
    new_run_ = false;
    progress_.apply(event);
  }
  if (progress_posted_.exchange(true)) return;
  post([this] {
    if (!progress_timer_.isActive()) progress_timer_.start();
  });
}

void GuiFrontend::expect_new_run() {
  std::lock_guard lock(progress_lock_);
  new_run_ = true;
}

RunProgress GuiFrontend::run_progress() const {
  std::lock_guard lock(progress_lock_);
  return progress_;
}

void GuiFrontend::post_import_file_name(const std::string& name) {
  post([this, name] { window_.set_import_file_name(name); });
}

void GuiFrontend::open_url(const std::string& url) {
  post([this, url] {
    if (url_hook) {
      url_hook(url);
      return;
    }
    const QUrl page(QString::fromStdString(url), QUrl::StrictMode);
    if (browser ? browser(page) : QDesktopServices::openUrl(page)) return;
    // no browser to hand: the address, to be copied into one
    run_box({"No web browser could be started. The camera's page is at:\n" + url, "Open WEB",
             app::MessageIcon::Information, app::MessageButtons::Ok, app::MessageOwner::MainWindow},
            true);
  });
}

}  // namespace brenvik::ui
