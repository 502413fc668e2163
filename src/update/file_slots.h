#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace brenvik::update {

// The six files in the order the job sends them.
enum class FileSlot { Cfg, Def1, Def2, Def3, Def4, Bin };

enum FileKind : std::int32_t { kFileNone = 0, kFileImage = 1, kFileDefinition = 2, kFileConfiguration = 3 };

// Everything that tells one file of a run from another. Whoever needs a file's name, its controls
// or its option looks it up here, so a seventh file or a renamed one is one row.
struct FileSlotInfo {
  FileSlot slot;
  // in the journal, the run's JSON and progress lines; the command line's option is "--" and this
  const char* name;
  FileKind kind;
  const char* kind_label;  // in result lines: "upload failed, CFG: ..."
  bool text_file;          // sent as text/plain, else as application/octet-stream
  // the window's tick box, path edit and browse button
  int check_id;
  int edit_id;
  int browse_id;
  const char* caption;  // of the tick box
  // the file dialog's filter, as Qt takes it: "All Files (*.*)" matches every file, as "*.*" does on
  // the platform the filters come from (the pattern in the last brackets is hidden)
  const char* filter;
  const char* missing_path;  // told when the file is ticked without a path
  int path_check_turn;       // the check of the paths tells the first missing one in this order
  const char* option_help;
};

inline constexpr std::array<FileSlotInfo, 6> kFileSlots = {{
    {FileSlot::Cfg, "cfg", kFileConfiguration, "CFG", true, 1032, 1037, 1036, "Select Cfg",
     "Cfg Files (*.cfg);;All Files (*.*) (*)", "Config file path is not set", 0, "configuration file"},
    {FileSlot::Def1, "def1", kFileDefinition, "DEF", true, 1033, 1038, 1035, "Select Def 1",
     "Def Files (*.def);;All Files (*.*) (*)", "Def file path is not set", 2, "definition file 1"},
    {FileSlot::Def2, "def2", kFileDefinition, "DEF", true, 1039, 1042, 1041, "Select Def 2",
     "Def Files (*.def);;All Files (*.*) (*)", "Def file path is not set", 3, "definition file 2"},
    {FileSlot::Def3, "def3", kFileDefinition, "DEF", true, 1046, 1048, 1050, "Select Def 3",
     "Def Files (*.def);;All Files (*.*) (*)", "Def file path is not set", 4, "definition file 3"},
    {FileSlot::Def4, "def4", kFileDefinition, "DEF", true, 1047, 1049, 1051, "Select Def 4",
     "Def Files (*.def);;All Files (*.*) (*)", "Def file path is not set", 5, "definition file 4"},
    {FileSlot::Bin, "bin", kFileImage, "BIN", false, 1034, 1040, 1031, "Select Bin",
     "Bin Files (*.bin);;All Files (*.*) (*)", "Bin file path is not set", 1,
     "firmware image (validated by every camera first)"},
}};

constexpr std::size_t slot_index(FileSlot slot) { return static_cast<std::size_t>(slot); }
constexpr const FileSlotInfo& slot_info(FileSlot slot) { return kFileSlots[slot_index(slot)]; }

constexpr bool rows_in_slot_order() {
  for (std::size_t i = 0; i < kFileSlots.size(); ++i)
    if (slot_index(kFileSlots[i].slot) != i) return false;
  return true;
}
static_assert(rows_in_slot_order(), "kFileSlots is indexed by FileSlot");

// The definition number 0 to 3 of a definition file, -1 for the others.
constexpr int definition_number(FileSlot slot) {
  return slot_info(slot).kind == kFileDefinition ? static_cast<int>(slot) - static_cast<int>(FileSlot::Def1) : -1;
}

// "CFG", "DEF" or "BIN"; "" for kFileNone.
constexpr const char* kind_label(std::int32_t kind) {
  for (const FileSlotInfo& info : kFileSlots)
    if (info.kind == kind) return info.kind_label;
  return "";
}

}  // namespace brenvik::update
