#pragma once
#include <array>
#include <functional>
#include <string>
#include <vector>

namespace brenvik::net {
class StopFlag;
}

namespace brenvik::app {

// Timer numbers the front end runs for the core.
inline constexpr int kFirstSearchTimer = 101;
inline constexpr int kRestartTimer = 103;

enum class MessageIcon { None, Error, Warning, Information, Question };
enum class MessageButtons { Ok, YesNo, OkCancel };
enum class MessageResult { Ok, Yes, No, Cancel };
enum class MessageOwner { MainWindow, None };

struct MessageBoxRequest {
  std::string text;
  std::string caption;
  MessageIcon icon = MessageIcon::None;
  MessageButtons buttons = MessageButtons::Ok;
  MessageOwner owner = MessageOwner::MainWindow;
  // The asking worker's stop flag: once it is set the worker stops waiting for the answer (a
  // front end whose thread is joining that worker could never show the box).
  const net::StopFlag* asker_stop = nullptr;
};

// One change of the device list, in the order the core made it; a view replays them.
struct ListChange {
  enum class Kind { InsertRow, SetCell, SetChecked, Clear, Reordered };
  Kind kind = Kind::SetCell;
  int row = -1;
  int column = -1;
  std::string text;                 // SetCell
  std::array<std::string, 9> cells; // InsertRow
  bool checked = false;             // SetChecked, InsertRow
  // Reordered: every row in its new order, so a view that replays changes needs no second look
  std::vector<std::array<std::string, 9>> rows;
  std::vector<bool> row_checks;
};

// Controls the core switches on and off (their dialog numbers).
// AutoAssign: 1055 "Device", 1056 "Start" and button 11.
enum class ControlGroup { SelectionDependent, AdapterChoice, AutoAssign };

// How the core reaches its front end (window, command line, tests). Calls may come from any thread.
class Frontend {
 public:
  virtual ~Frontend() = default;

  // Blocks the calling thread until the user dismisses the box, or until the request's asker_stop is set.
  virtual MessageResult show_message(const MessageBoxRequest& request) = 0;
  // Never blocks: the receiver calls it while it holds the device-table lock.
  virtual void post_list_change(const ListChange& change) = 0;
  virtual void post_controls_enabled(ControlGroup group, bool enabled) = 0;
  // One-shot timers (101 first search, 103 restart) that call session::on_timer on the front end's thread.
  virtual void start_timer(int timer_id, int duration_ms) = 0;
  virtual void stop_timer(int timer_id) = 0;

  // Firmware update. The job shows the wait dialog at its first file; the dialog closes itself once
  // the run no longer sends (update::RunPhaseValue::sending). Never blocks.
  virtual void post_update_wait_dialog() {}
  // Button 1030 "Start".
  virtual void post_update_start_enabled(bool /*enabled*/) {}
  // Runs a task on the window's thread, the one that owns the tick map (the job unticks rows
  // there); never waits for it. The window's is the Qt thread, the command line's the command's.
  virtual void post_to_window_thread(std::function<void()> task) = 0;
  // On the window's thread once the cameras have all been asked about the image (validation runs
  // on the job's thread): a wait shown for it closes, before any box of a refusal or the first file.
  virtual void update_validation_ended() {}

  // The modal wait dialog for a request the caller has just raised; returns when it has closed.
  // False: this front end draws none, and the core waits on the watcher itself.
  virtual bool run_wait_dialog() { return false; }
  // Edit 1025 "Import File Name" after an Import. Never blocks.
  virtual void post_import_file_name(const std::string& /*name*/) {}
  // Hands a camera's web page to the desktop's URL opener (never through a shell).
  virtual void open_url(const std::string& /*url*/) {}
};

}  // namespace brenvik::app
