#pragma once
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

// Qt's "emit" keyword is a macro, and the engine has a member of that name
#pragma push_macro("emit")
#undef emit
#include "update/update_engine.h"
#pragma pop_macro("emit")

namespace brenvik::ui {

// What the window knows of one camera of a run, gathered from the engine's events.
struct CameraProgress {
  std::string address;
  std::string mac;  // as the list shows it; empty for a camera known by address only
  update::CameraState state = update::CameraState::Queued;
  std::string file;  // slot name while uploading
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
  std::int32_t file_kind = update::kFileNone;
  std::int32_t result = 0;
  std::string outcome;     // with Done after a verification: the report's words
  int files_done = 0;      // uploads that went through
  bool asked = false;      // its validation has begun
};

struct RunProgress {
  std::vector<CameraProgress> cameras;  // in the run's target order
  int files = 0;                        // files each camera is to get
  long long flash_wait_left_ms = -1;    // during the flash wait, as the window counts it down

  void apply(const update::CameraEvent& event);
  int validations_begun() const;
  // Cameras with nothing left to upload: past their last file, or ended.
  int cameras_done() const;
};

// Whole percent of an upload, 0 while its size is unknown.
int upload_percent(std::uint64_t sent, std::uint64_t total);

// The Status column's text for a camera of a run: its state while the run goes on ("sent" once it
// has every one of the run's files files while others still upload), its outcome after it (a
// failure in the report's own words). Plain text.
QString status_text(const CameraProgress& camera, int files = 0);

// "9:42" for what is left of a wait, rounded up to the second.
QString time_left_text(long long left_ms);

}  // namespace brenvik::ui
