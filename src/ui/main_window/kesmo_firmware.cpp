// CKesmoDlg: the "Update Firmware" group: tick rules, file dialogs and "Start".
#include "app/paths.h"
#include "update/file_choices.h"
#include "update/update_job.h"
#include "update/update_settings.h"
#include "ui/main_window/gui_frontend.h"
#include "ui/main_window/kesmo_dlg.h"

namespace brenvik::ui {

namespace {
// A path from the file dialog fits its 260-character buffer with the terminating zero.
constexpr int kChosenPathLimit = 259;

// "All Files (*.*)" matches every file, as "*.*" does on the platform the filters come from; the
// dialog shows the descriptions only (the pattern in the last brackets is hidden).
QString filter_of(update::FileSlot slot) {
  switch (slot) {
    case update::FileSlot::Cfg: return QStringLiteral("Cfg Files (*.cfg);;All Files (*.*) (*)");
    case update::FileSlot::Bin: return QStringLiteral("Bin Files (*.bin);;All Files (*.*) (*)");
    default: break;
  }
  return QStringLiteral("Def Files (*.def);;All Files (*.*) (*)");
}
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
  request.filter = filter_of(slot);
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
  constexpr FileSlot definition_slots[] = {FileSlot::Def1, FileSlot::Def2, FileSlot::Def3, FileSlot::Def4};
  if (definition < 0 || definition > 3) return;
  on_browse(definition_slots[definition]);
}

void CKesmoDlg::on_start_update() {
  // read at each Start, as the command line reads it at each run; the default keeps the serial run
  const update::UpdateSettings settings = update::load_update_settings(app::settings_path(state_->path_overrides));
  state_->update.parallel = settings.parallel;
  state_->update.max_failures = settings.max_failures;
  state_->update.verify = settings.verify;
  state_->update.verify_timeout_s = settings.verify_timeout_s;
  frontend_->expect_new_run();
  update::start_update(*state_);
  if (state_->update.phase.get() == update::RunPhase::Validating) show_validation_wait_dialog();
}

}  // namespace brenvik::ui
