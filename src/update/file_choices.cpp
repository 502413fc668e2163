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

std::string file_name_of(const std::string& path) { return http::form_file_name(path); }

const char* file_name_refusal(FileSlot slot, std::string_view name) {
  if (slot == FileSlot::Bin && name.find('&') != std::string_view::npos)
    return "File name contains '&' character, not supported !";
  if (name.find_first_of("\"\r\n") != std::string_view::npos)
    return "File name contains '\"' or line break character, not supported !";
  return nullptr;
}

void file_chosen(FirmwareChoices& choices, FileSlot slot, const std::string& chosen_path, app::Frontend& frontend) {
  std::string& path = path_of(choices, slot);
  path = chosen_path;
  const std::string name = file_name_of(chosen_path);
  if (slot == FileSlot::Bin) choices.bin_file_name = name;
  if (const char* refusal = file_name_refusal(slot, name)) {
    error_box(frontend, refusal, app::MessageOwner::MainWindow);
    path.clear();
    if (slot == FileSlot::Bin) choices.bin_file_name.clear();
  }
}

bool take_file_names(FirmwareChoices& job_choices, app::Frontend& frontend) {
  constexpr FileSlot kSlots[] = {FileSlot::Cfg, FileSlot::Def1, FileSlot::Def2, FileSlot::Def3, FileSlot::Def4,
                                 FileSlot::Bin};
  for (const FileSlot slot : kSlots) {
    if (check_value(job_choices, slot) != 1) continue;
    if (const char* refusal = file_name_refusal(slot, file_name_of(path_of(job_choices, slot)))) {
      error_box(frontend, refusal, app::MessageOwner::MainWindow);
      return false;
    }
  }
  // the name validated is the name of the file that is sent, however its path came in
  job_choices.bin_file_name = file_name_of(job_choices.bin_path);
  return true;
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
