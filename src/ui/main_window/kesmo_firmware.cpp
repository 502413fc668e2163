// CKesmoDlg: the "Update Firmware" group: tick rules, file dialogs and "Start".
#include "update/file_choices.h"
#include "update/file_slots.h"
#include "update/update_job.h"
#include "ui/main_window/gui_frontend.h"
#include "ui/main_window/kesmo_dlg.h"

namespace brenvik::ui {

namespace {
// A path from the file dialog fits its 260-character buffer with the terminating zero.
constexpr int kChosenPathLimit = 259;
}  // namespace

void CKesmoDlg::on_file_box(update::FileSlot slot) {
  update_data(true);
  update::file_box_clicked(state_->update.choices, slot);
  update_data(false);
}

void CKesmoDlg::on_reset_box() {
  update_data(true);
  update::reset_box_clicked(state_->update.choices);
  update_data(false);
}

void CKesmoDlg::on_reboot_box() {
  update_data(true);
  update::reboot_box_clicked(state_->update.choices);
  update_data(false);
}

void CKesmoDlg::on_browse(update::FileSlot slot) {
  FileDialogRequest request;
  request.filter = QString::fromLatin1(update::slot_info(slot).filter);
  const std::optional<QString> chosen = run_file_dialog(request);
  // a cancelled dialog leaves the path empty, as its emptied buffer did; a path the buffer can't
  // hold is refused rather than cut to the path of another file
  std::string path;
  if (chosen && chosen->size() > kChosenPathLimit)
    frontend_->show_message({"File path is longer than 259 characters, not supported !", "Error",
                             app::MessageIcon::None, app::MessageButtons::Ok, app::MessageOwner::MainWindow});
  else if (chosen)
    path = chosen->toStdString();
  update::file_chosen(state_->update.choices, slot, path, *frontend_);
  update_data(false);
}

void CKesmoDlg::on_definition_browse(int definition) {
  using update::FileSlot;
  if (definition < 0 || definition > 3) return;
  on_browse(static_cast<FileSlot>(static_cast<int>(FileSlot::Def1) + definition));
}

void CKesmoDlg::on_start_update() {
  // the settings the session read at start-up; the defaults keep the serial run
  const app::ProgramSettings& settings = state_->settings;
  state_->update.parallel = settings.update_parallel;
  state_->update.max_failures = settings.update_max_failures;
  state_->update.verify = settings.update_verify;
  state_->update.verify_timeout_s = settings.update_verify_timeout_s;
  frontend_->expect_new_run();
  update::start_update(*state_);
  if (state_->update.phase.get() == update::RunPhase::Validating) show_validation_wait_dialog();
}

}  // namespace brenvik::ui
