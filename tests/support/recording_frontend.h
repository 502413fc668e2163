#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/frontend.h"

namespace brenvik::test {

// A front end for tests: records what the core asked for and answers message boxes from a script.
class RecordingFrontend : public app::Frontend {
 public:
  app::MessageResult show_message(const app::MessageBoxRequest& request) override;
  void post_list_change(const app::ListChange& change) override;
  void post_controls_enabled(app::ControlGroup group, bool enabled) override;
  void start_timer(int timer_id, int duration_ms) override;
  void stop_timer(int timer_id) override;
  // Counts the dialog and lets the core wait on the watcher itself.
  bool run_wait_dialog() override;
  void post_import_file_name(const std::string& name) override;
  void open_url(const std::string& url) override;
  // At once, on the posting thread: the tests read what such a task wrote only after joining it.
  void post_to_window_thread(std::function<void()> task) override { task(); }

  // Answer for the next boxes (default: Ok for an OK box, Yes for Yes/No).
  void answer_next(app::MessageResult result);

  std::vector<app::MessageBoxRequest> messages() const;
  std::vector<app::ListChange> list_changes() const;
  std::vector<std::pair<int, int>> started_timers() const;
  std::vector<std::pair<app::ControlGroup, bool>> control_changes() const;
  int wait_dialogs() const;
  std::vector<std::string> import_file_names() const;
  std::vector<std::string> opened_urls() const;
  // Waits until predicate(list changes so far) holds, up to timeout_ms.
  bool wait_for_list(const std::function<bool(const std::vector<app::ListChange>&)>& predicate, int timeout_ms);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<app::MessageResult> answers_;
  std::vector<app::MessageBoxRequest> messages_;
  std::vector<app::ListChange> list_changes_;
  std::vector<std::pair<int, int>> timers_;
  std::vector<std::pair<app::ControlGroup, bool>> controls_;
  int wait_dialogs_ = 0;
  std::vector<std::string> import_file_names_;
  std::vector<std::string> urls_;
};

}  // namespace brenvik::test
