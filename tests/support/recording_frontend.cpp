/*
 * A front end that records every request from the core under one mutex, so tests on other threads
 * read copies of the records. show_message answers from the queue that answer_next fills, oldest
 * answer first. New message boxes and list changes wake wait_for_list through the condition
 * variable; the other records do not wake it.
 */
#include "support/recording_frontend.h"

#include <chrono>

namespace brenvik::test {

app::MessageResult RecordingFrontend::show_message(const app::MessageBoxRequest& request) {
  std::lock_guard lock(mutex_);
  messages_.push_back(request);
  // The wake reaches wait_for_list, whose predicate sees only list changes, so a message box alone
  // does not satisfy it.
  changed_.notify_all();
  if (!answers_.empty()) {
    const auto answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  // Fallback with an empty queue: a Yes/No box gets Yes, and any other box gets Ok.
  return request.buttons == app::MessageButtons::YesNo ? app::MessageResult::Yes : app::MessageResult::Ok;
}

void RecordingFrontend::post_list_change(const app::ListChange& change) {
  std::lock_guard lock(mutex_);
  list_changes_.push_back(change);
  changed_.notify_all();
}

void RecordingFrontend::post_controls_enabled(app::ControlGroup group, bool enabled) {
  std::lock_guard lock(mutex_);
  // Control changes do not notify, so a wait_for_list in progress does not re-check on them.
  controls_.emplace_back(group, enabled);
}

void RecordingFrontend::start_timer(int timer_id, int duration_ms) {
  std::lock_guard lock(mutex_);
  timers_.emplace_back(timer_id, duration_ms);
}

// Nothing is recorded, so started_timers still lists every timer that was started, including
// stopped ones.
void RecordingFrontend::stop_timer(int) {}

bool RecordingFrontend::run_wait_dialog() {
  std::lock_guard lock(mutex_);
  ++wait_dialogs_;
  // No dialog is shown; each call only increments the count and returns false.
  return false;
}

void RecordingFrontend::post_import_file_name(const std::string& name) {
  std::lock_guard lock(mutex_);
  import_file_names_.push_back(name);
}

void RecordingFrontend::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  urls_.push_back(url);
}

int RecordingFrontend::wait_dialogs() const {
  std::lock_guard lock(mutex_);
  return wait_dialogs_;
}

std::vector<std::string> RecordingFrontend::import_file_names() const {
  std::lock_guard lock(mutex_);
  return import_file_names_;
}

std::vector<std::string> RecordingFrontend::opened_urls() const {
  std::lock_guard lock(mutex_);
  return urls_;
}

void RecordingFrontend::answer_next(app::MessageResult result) {
  std::lock_guard lock(mutex_);
  answers_.push_back(result);
}

std::vector<app::MessageBoxRequest> RecordingFrontend::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<app::ListChange> RecordingFrontend::list_changes() const {
  std::lock_guard lock(mutex_);
  return list_changes_;
}

std::vector<std::pair<int, int>> RecordingFrontend::started_timers() const {
  std::lock_guard lock(mutex_);
  return timers_;
}

std::vector<std::pair<app::ControlGroup, bool>> RecordingFrontend::control_changes() const {
  std::lock_guard lock(mutex_);
  return controls_;
}

bool RecordingFrontend::wait_for_list(const std::function<bool(const std::vector<app::ListChange>&)>& predicate,
                                      int timeout_ms) {
  std::unique_lock lock(mutex_);
  // The predicate runs with the mutex held, at the start and after each wake, so it must not call
  // this object's accessors, which would try to lock the mutex again. Returns the predicate's
  // value when the wait ends.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return predicate(list_changes_); });
}

}  // namespace brenvik::test
