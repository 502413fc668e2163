#pragma once
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <functional>
#include <memory>

#include "app/wait_watcher.h"

class QPushButton;

namespace brenvik::session {
struct MainState;
}

namespace brenvik::ui {

class CBusyProgressCtrl;

struct WaitDialogOptions {
  app::WaitWatcherTiming watcher;
  int step_interval_ms = 50;
  // Off: no watcher; whoever showed the dialog closes it with finish().
  bool watch_flags = true;
  // "Stop" (and Esc) refused with the update's message for as long as the dialog is up.
  bool stop_refused = false;
  // Asked by the "Stop" button while an update runs (after it the refusal box): the run stops short
  // of its next request. Esc and close requests only get the box.
  std::function<void()> stop_run;
};

// Keeps the user waiting while a request runs: an animated busy bar, closed by the watcher when the
// request is over, or by "Stop". Esc acts as "Stop". Nothing reaches the dialog once it has closed:
// the watcher is detached and the bar stopped before it goes.
class CWaitDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CWaitDlg(session::MainState& state, QWidget* parent = nullptr);
  CWaitDlg(session::MainState& state, WaitDialogOptions options, QWidget* parent = nullptr);
  ~CWaitDlg() override;

  CBusyProgressCtrl* progress() const { return progress_; }
  // Lines of the caller's below the busy bar (height in dialog units); the dialog grows to hold them.
  void set_detail(QWidget* detail, int height_units);
  QWidget* detail() const { return detail_; }
  QPushButton* stop_button() const { return stop_button_; }
  bool closed() const { return closed_; }
  // The "Wait Update" refusal while it is up.
  QMessageBox* refusal_box() const { return refusal_box_; }

  void reject() override;  // Esc
  void done(int result) override;

 public slots:
  void on_stop_button();    // "Stop"
  void on_stop();           // the close request and Esc, and "Stop" after its own part
  void on_close_request();  // from the watcher
  void finish();            // the work is over: closes whatever the flags say

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void init_dialog();

  session::MainState& state_;
  WaitDialogOptions options_;
  CBusyProgressCtrl* progress_;
  QPushButton* stop_button_;
  QWidget* detail_ = nullptr;
  std::unique_ptr<app::WaitWatcher> watcher_;
  QPointer<QMessageBox> refusal_box_;
  bool initialised_ = false;
  bool closed_ = false;
};

}  // namespace brenvik::ui
