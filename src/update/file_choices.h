#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/frontend.h"
#include "common/file_fingerprint.h"
#include "update/update_state.h"

namespace brenvik::update {

// The rules of the "Update Firmware" group. The front end reads its controls into the choices
// before each call and writes them back after; the file dialogs are its own.

// A slot's fields of the choices (kFileSlots says the rest of each file).
std::int32_t& check_value(FirmwareChoices& choices, FileSlot slot);
std::string& path_of(FirmwareChoices& choices, FileSlot slot);
std::int32_t check_value(const FirmwareChoices& choices, FileSlot slot);
const std::string& path_of(const FirmwareChoices& choices, FileSlot slot);

// A file's tick box was clicked: a ticked file asks for a reboot afterwards, not a reset.
void file_box_clicked(FirmwareChoices& choices, FileSlot slot);
// "Hardware  Reset" / "Hardware  Reboot": the other box is cleared either way.
void reset_box_clicked(FirmwareChoices& choices);
void reboot_box_clicked(FirmwareChoices& choices);

// The name a file goes to the cameras under: the part of its path after the last "/", the whole
// path when it has none. The image's is what the cameras validate.
std::string file_name_of(const std::string& path);

// Why a file of this slot can't be sent under this name, as the message that tells the user, or
// nullptr: no name may hold '"', CR or LF (they would break the upload's part header), and the
// image's none of "&" (it would end the validation query's value).
const char* file_name_refusal(FileSlot slot, std::string_view name);

// A browse dialog closed with chosen_path (empty when cancelled). For the image the file name is
// taken from it. A refused name is told with its message and the choice emptied.
void file_chosen(FirmwareChoices& choices, FileSlot slot, const std::string& chosen_path, app::Frontend& frontend);

// At "Start", on the job choices: the image's name is taken from the image path that will be sent,
// browsed or typed, and every ticked file's name is checked. False after telling the user.
bool take_file_names(FirmwareChoices& job_choices, app::Frontend& frontend);

// Every ticked file has a path; otherwise tells the user which one has none and returns false.
bool check_file_paths(const FirmwareChoices& choices, app::Frontend& frontend);

// Each file as Start found it, by slot; none for a file not ticked.
using StartFiles = std::array<std::optional<FileFingerprint>, 6>;

// At "Start", before any camera is asked: each ticked file's identity, size and SHA-256, which
// every upload of the run is held against. A file larger than the upload can send is refused here
// with its size; one that can't be opened is left to the uploads, which report it as before. False
// after telling the user.
bool take_start_files(const FirmwareChoices& job_choices, StartFiles& files, app::Frontend& frontend);

// A resumed run's files: each ticked one opened at Start, the same size and SHA-256 as in the
// journal (when the journal has them), ours and not writable by group or others: a journal names
// the files its resume sends without asking. False after telling the user the path and the reason.
bool check_resumed_files(const FirmwareChoices& job_choices, const StartFiles& files,
                         const std::array<std::optional<JournalFileCheck>, 6>& checks, app::Frontend& frontend);

}  // namespace brenvik::update
