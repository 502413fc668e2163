#pragma once
#include <string>

#include "app/frontend.h"
#include "update/update_state.h"

namespace brenvik::update {

// The rules of the "Update Firmware" group. The front end reads its controls into the choices
// before each call and writes them back after; the file dialogs are its own.

std::int32_t& check_value(FirmwareChoices& choices, FileSlot slot);
std::string& path_of(FirmwareChoices& choices, FileSlot slot);

// A file's tick box was clicked: a ticked file asks for a reboot afterwards, not a reset.
void file_box_clicked(FirmwareChoices& choices, FileSlot slot);
// "Hardware  Reset" / "Hardware  Reboot": the other box is cleared either way.
void reset_box_clicked(FirmwareChoices& choices);
void reboot_box_clicked(FirmwareChoices& choices);

// A browse dialog closed with chosen_path (empty when cancelled). For the image the file name is
// taken from it, and a name with "&" is refused with a message and the choice emptied.
void file_chosen(FirmwareChoices& choices, FileSlot slot, const std::string& chosen_path, app::Frontend& frontend);

// Every ticked file has a path; otherwise tells the user which one has none and returns false.
bool check_file_paths(const FirmwareChoices& choices, app::Frontend& frontend);

}  // namespace brenvik::update
