#pragma once
// The main window as the window tests drive it: no sockets or workers, message boxes recorded and
// answered, and file dialogs answered by the test when it says so (the real dialog otherwise).
#include <QCoreApplication>
#include <QString>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "discovery/discovery.h"
#include "ui/main_window/gui_frontend.h"
#include "ui/main_window/kesmo_dlg.h"

namespace brenvik::test {

struct TestWindow {
  static ui::KesmoOptions options() {
    ui::KesmoOptions o;
    o.start_discovery = false;
    return o;
  }

  explicit TestWindow(ui::KesmoOptions o = options()) : dialog(std::move(o)) {
    dialog.frontend().message_hook = [this](const app::MessageBoxRequest& box) {
      boxes.push_back(box);
      return answer ? answer(box) : app::MessageResult::Ok;
    };
    // no sockets here: the program's own server counts as holding the cameras' TFTP port
    dialog.state().archive_access.set_held_ports({{in_addr{}, dialog.state().camera_tftp_port}});
    dialog.init_dialog();
  }

  ui::CKesmoDlg dialog;
  std::vector<app::MessageBoxRequest> boxes;
  // How a box is answered; OK when empty.
  std::function<app::MessageResult(const app::MessageBoxRequest&)> answer;
  // What the file dialogs were asked, once answer_file_dialogs is on.
  std::vector<ui::FileDialogRequest> file_requests;

  // From now on every file dialog returns chosen (nullopt: cancelled) without showing itself.
  void answer_file_dialogs(std::optional<QString> chosen) {
    dialog.file_dialog_hook = [this, chosen](const ui::FileDialogRequest& request) {
      file_requests.push_back(request);
      return chosen;
    };
  }

  // A discovery reply as the receiver applies it, and the window's replay of the list change.
  void reply(const std::vector<std::uint8_t>& datagram) {
    {
      std::lock_guard lock(dialog.state().device_table_lock);
      discovery::apply_reply(dialog.state(), datagram);
    }
    QCoreApplication::processEvents();
  }

  template <class T>
  T* get(int id) { return dialog.control_as<T>(id); }
  bool enabled(int id) { return dialog.control(id)->isEnabled(); }
};

}  // namespace brenvik::test
