#pragma once
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "app/frontend.h"
#include "ui/main_window/update_progress.h"

class QMessageBox;
class QUrl;

namespace brenvik::ui {

class CKesmoDlg;

// The one adapter between the core's threads and the window: everything a worker asks for is
// re-posted to the GUI thread. Message boxes block their worker until dismissed, but never once the
// window is stopping, so a worker can't hold the stop sequence's waits hostage. The update's camera
// events come from the engine's threads: the latest of each camera is kept, and the window is shown
// them at most once per repaint interval.
class GuiFrontend : public QObject, public app::Frontend, public update::JobEvents {
  Q_OBJECT

 public:
  explicit GuiFrontend(CKesmoDlg& window);
  ~GuiFrontend() override;

  // Tests answer boxes and catch URLs here instead of the desktop; run on the GUI thread.
  std::function<app::MessageResult(const app::MessageBoxRequest&)> message_hook;
  std::function<void(const std::string&)> url_hook;
  // Opens a page in the desktop's browser; false when none could be started. Empty: the desktop's own.
  std::function<bool(const QUrl&)> browser;

  // From now on boxes asked for by workers are answered at once with their negative choice.
  void begin_stopping();
  bool stopping() const { return stopping_.load(); }

  app::MessageResult show_message(const app::MessageBoxRequest& request) override;
  void post_list_change(const app::ListChange& change) override;
  void post_controls_enabled(app::ControlGroup group, bool enabled) override;
  void start_timer(int timer_id, int duration_ms) override;
  void stop_timer(int timer_id) override;
  void post_update_wait_dialog() override;
  void post_update_start_enabled(bool enabled) override;
  void post_to_window_thread(std::function<void()> task) override;
  bool run_wait_dialog() override;
  void post_import_file_name(const std::string& name) override;
  void open_url(const std::string& url) override;

  bool timer_active(int timer_id) const;

  void update_validation_ended() override;
  // Any thread; the engine serialises its calls.
  void camera_changed(const update::CameraEvent& event) override;
  // The next camera event begins a new run (window's thread, before "Start" goes to the core).
  void expect_new_run();
  RunProgress run_progress() const;

  static constexpr int kProgressRepaintMs = 100;

 private:
  bool on_gui_thread() const;
  void post(std::function<void()> task);
  // selectable: the text can be selected and copied (an address to open by hand)
  app::MessageResult run_box(const app::MessageBoxRequest& request, bool selectable = false);

  CKesmoDlg& window_;
  std::atomic<bool> stopping_{false};
  std::map<int, QTimer*> timers_;
  QPointer<QMessageBox> open_box_;

  mutable std::mutex progress_lock_;
  RunProgress progress_;  // progress_lock_
  bool new_run_ = true;   // progress_lock_
  std::atomic<bool> progress_posted_{false};
  QTimer progress_timer_;
};

}  // namespace brenvik::ui
