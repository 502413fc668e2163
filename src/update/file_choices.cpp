/*
 * Applies the firmware group's rules to FirmwareChoices. Slot accessors map each FileSlot to its
 * tick value and path, and the tick-box handlers keep the restart boxes consistent. The Start
 * checks run on the job's copy of the choices, show each refusal in an error box and return false.
 * take_start_files records the fingerprint every upload is held against. check_resumed_files
 * compares those fingerprints with a journal's recorded sizes and hashes.
 */
#include "update/file_choices.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/diagnostics.h"
#include "common/printable.h"
#include "http/camera_http.h"

namespace brenvik::update {

namespace {
void error_box(app::Frontend& frontend, const std::string& text, app::MessageOwner owner) {
  frontend.show_message({text, "Error", app::MessageIcon::None, app::MessageButtons::Ok, owner});
}
}  // namespace

// Bin leaves the switch and reaches the final return, so every path returns a field.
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

// The const overloads reuse the mutable switch through const_cast and only read the result, so the
// slot-to-field mapping is written once.
std::int32_t check_value(const FirmwareChoices& choices, FileSlot slot) {
  return check_value(const_cast<FirmwareChoices&>(choices), slot);
}

const std::string& path_of(const FirmwareChoices& choices, FileSlot slot) {
  return path_of(const_cast<FirmwareChoices&>(choices), slot);
}

void file_box_clicked(FirmwareChoices& choices, FileSlot slot) {
  // Only a tick turns the reboot on; unticking a file leaves both restart boxes as they are.
  if (check_value(choices, slot) != 1) return;
  choices.hardware_reboot = 1;
  choices.hardware_reset = 0;
}

// Each restart box clears the other, so these handlers never leave reset and reboot both set.
void reset_box_clicked(FirmwareChoices& choices) { choices.hardware_reboot = 0; }
void reboot_box_clicked(FirmwareChoices& choices) { choices.hardware_reset = 0; }

std::string file_name_of(const std::string& path) { return http::form_file_name(path); }

const char* file_name_refusal(FileSlot slot, std::string_view name) {
  // Checked in this order, so an image name holding both '&' and a quote gets the '&' message.
  if (slot_info(slot).kind == kFileImage && name.find('&') != std::string_view::npos)
    return "File name contains '&' character, not supported !";
  if (name.find_first_of("\"\r\n") != std::string_view::npos)
    return "File name contains '\"' or line break character, not supported !";
  return nullptr;
}

void file_chosen(FirmwareChoices& choices, FileSlot slot, const std::string& chosen_path, app::Frontend& frontend) {
  std::string& path = path_of(choices, slot);
  // The path is stored before the check so a refusal clears the very field the dialog filled; for
  // the image, bin_file_name is set too and cleared with it.
  path = chosen_path;
  const std::string name = file_name_of(chosen_path);
  const bool image = slot_info(slot).kind == kFileImage;
  if (image) choices.bin_file_name = name;
  if (const char* refusal = file_name_refusal(slot, name)) {
    error_box(frontend, refusal, app::MessageOwner::MainWindow);
    path.clear();
    if (image) choices.bin_file_name.clear();
  }
}

bool take_file_names(FirmwareChoices& job_choices, app::Frontend& frontend) {
  for (const FileSlotInfo& file : kFileSlots) {
    // Only ticked files are checked; an unticked slot may keep any leftover path.
    if (check_value(job_choices, file.slot) != 1) continue;
    if (const char* refusal = file_name_refusal(file.slot, file_name_of(path_of(job_choices, file.slot)))) {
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
  // Paths are checked in path_check_turn order, not slot order: turn 0 is CFG, 1 BIN, 2 to 5 DEF 1
  // to 4. With CFG and BIN ticked and both empty, the CFG message is shown; with only BIN and DEF
  // 1 empty, BIN's.
  for (std::size_t turn = 0; turn < kFileSlots.size(); ++turn)
    for (const FileSlotInfo& file : kFileSlots)
      if (file.path_check_turn == static_cast<int>(turn) && check_value(choices, file.slot) == 1 &&
          path_of(choices, file.slot).empty())
        return refuse(file.missing_path);
  return true;
}

bool take_start_files(const FirmwareChoices& job_choices, StartFiles& files, app::Frontend& frontend) {
  // Cleared first, so a slot unticked since an earlier call keeps no stale fingerprint.
  files = {};
  for (const FileSlotInfo& file : kFileSlots) {
    if (check_value(job_choices, file.slot) != 1) continue;
    const std::string& path = path_of(job_choices, file.slot);
    const auto too_large = [&](std::uint64_t size) {
      if (size <= http::kLargestUploadFile) return false;
      error_box(frontend,
                std::string(file.kind_label) + ": " + printable(path) + " is " + std::to_string(size) +
                    " bytes: the upload sends at most " + std::to_string(http::kLargestUploadFile),
                app::MessageOwner::None);
      return true;
    };
    // the size first: a file the upload can't send is not read through for nothing
    struct stat status {};
    // stat screens only regular files; a failed stat or another file type falls through to the
    // fingerprint.
    if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        too_large(static_cast<std::uint64_t>(status.st_size)))
      return false;
    FileFingerprint fingerprint = fingerprint_file(path);
    // The fingerprint's own size is checked again, for files stat didn't measure and for one that
    // grew between stat and the read.
    if (fingerprint.readable && too_large(fingerprint.identity.size)) return false;
    // the report line keeps its words ("Failed to open file"); where and why go to the log
    if (!fingerprint.readable)
      Diagnostics::write(std::string(file.kind_label) + ": can't open " + printable(path) + ": " + fingerprint.reason + "\n");
    // An unreadable file is stored too, with readable false, and Start goes on; the upload then
    // reports it.
    files[slot_index(file.slot)] = std::move(fingerprint);
  }
  return true;
}

bool check_resumed_files(const FirmwareChoices& job_choices, const StartFiles& files,
                         const std::array<std::optional<JournalFileCheck>, 6>& checks, app::Frontend& frontend) {
  for (const FileSlotInfo& file : kFileSlots) {
    if (check_value(job_choices, file.slot) != 1) continue;
    const std::string where = std::string(file.kind_label) + ": " + printable(path_of(job_choices, file.slot));
    const auto refuse = [&](const std::string& why) {
      error_box(frontend, where + ": " + why + "; nothing was sent", app::MessageOwner::None);
      return false;
    };
    const auto& start = files[slot_index(file.slot)];
    // A resumed run needs every ticked file opened at Start; a slot with no fingerprint reports
    // "not read".
    if (!start || !start->readable) return refuse("can't open it: " + (start ? start->reason : std::string("not read")));
    const FileIdentity& identity = start->identity;
    // Owner and mode come from the fingerprint taken at Start and follow the rule the journal file
    // itself is held to: owned by us or root, not writable by group or others.
    if (identity.owner != ::geteuid() && identity.owner != 0)
      return refuse("it belongs to another user (uid " + std::to_string(identity.owner) + ")");
    if ((identity.mode & (S_IWGRP | S_IWOTH)) != 0) return refuse("it is writable by group or others");
    const auto& check = checks[slot_index(file.slot)];
    // Size and hash are compared only when the journal recorded a check for this slot; without
    // one, only the owner and mode tests apply.
    if (check && (check->size != identity.size || check->sha256 != hex_text(start->sha256)))
      return refuse("the file changed since the journal's run (size " + std::to_string(check->size) + ", now " +
                    std::to_string(identity.size) + ")");
  }
  return true;
}

}  // namespace brenvik::update
