#include "update/file_choices.h"

#include "http/camera_http.h"

namespace brenvik::update {

namespace {
void error_box(app::Frontend& frontend, const char* text, app::MessageOwner owner) {
  frontend.show_message({text, "Error", app::MessageIcon::None, app::MessageButtons::Ok, owner});
}
}  // namespace

std::int32_t& check_value(FirmwareChoices& choices, FileSlot slot) {
  switch (slot) {
    case FileSlot::Cfg: return choices.select_cfg;
    case FileSlot::Def1: return choices.select_def[0];
    case FileSlot::Def2: return choices.select_def[1];
    case FileSlot::Def3: return choices.select_def[2];
    case FileSlot::Def4: return choices.select_def[3];
    case FileSlot::Bin: break;
  }
  return choices.select_bin;
}

std::string& path_of(FirmwareChoices& choices, FileSlot slot) {
  switch (slot) {
    case FileSlot::Cfg: return choices.cfg_path;
    case FileSlot::Def1: return choices.def_path[0];
    case FileSlot::Def2: return choices.def_path[1];
    case FileSlot::Def3: return choices.def_path[2];
    case FileSlot::Def4: return choices.def_path[3];
    case FileSlot::Bin: break;
  }
  return choices.bin_path;
}

void file_box_clicked(FirmwareChoices& choices, FileSlot slot) {
  if (check_value(choices, slot) != 1) return;
  choices.hardware_reboot = 1;
  choices.hardware_reset = 0;
}

void reset_box_clicked(FirmwareChoices& choices) { choices.hardware_reboot = 0; }
void reboot_box_clicked(FirmwareChoices& choices) { choices.hardware_reset = 0; }

void file_chosen(FirmwareChoices& choices, FileSlot slot, const std::string& chosen_path, app::Frontend& frontend) {
  path_of(choices, slot) = chosen_path;
  if (slot != FileSlot::Bin) return;
  choices.bin_file_name = http::form_file_name(chosen_path);
  if (!choices.bin_file_name.empty() && choices.bin_file_name.find('&') != std::string::npos) {
    error_box(frontend, "File name contains '&' character, not supported !", app::MessageOwner::MainWindow);
    choices.bin_path.clear();
    choices.bin_file_name.clear();
  }
}

bool check_file_paths(const FirmwareChoices& choices, app::Frontend& frontend) {
  const auto refuse = [&](const char* text) {
    error_box(frontend, text, app::MessageOwner::None);
    return false;
  };
  if (choices.select_cfg == 1 && choices.cfg_path.empty()) return refuse("Config file path is not set");
  if (choices.select_bin == 1 && choices.bin_path.empty()) return refuse("Bin file path is not set");
  for (std::size_t i = 0; i < choices.select_def.size(); ++i)
    if (choices.select_def[i] == 1 && choices.def_path[i].empty()) return refuse("Def file path is not set");
  return true;
}

}  // namespace brenvik::update
