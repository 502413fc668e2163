#pragma once
#include <array>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/update_engine.h"

namespace brenvik::update {

// The journal of a run: JSON lines beside the report. The first line is the plan (the files, with
// "checks": each one's size and SHA-256 at Start, the restart, the cameras with MAC and firmware text); each further line is one end state, written,
// flushed and synced as it happens: {"camera":i,"mac":..,"ip":..,"file":"cfg","result":0} for a
// camera and file pair; "restart":"requested" just before a restart request goes out, then
// "restart":"sent" for one the camera answered with 2xx, "restart":"no_answer" for one that went
// out and got no answer, "restart":"failed" with its "result" (and "http_status") for one refused
// or unreachable; "verification" with "before" and "after" for each verification's outcome; and
// {"flash_wait":"began"|"ended","unix_ms":..} around the flash wait.
// A resumed run appends to the same journal.
struct JournalCamera {
  std::string address;  // where the run found it
  std::string mac;      // "00a1b2-c3d4e5", or empty when the run did not know it
  std::string firmware;
  std::array<bool, 6> taken{};  // per slot: a record with result 0
  bool restarted = false;       // a request the camera answered with 2xx
  // a request that went out (or was about to) with no answer known: the camera may have restarted
  bool restart_unconfirmed = false;
  bool verified = false;  // a verification outcome was recorded
};

struct Journal {
  FirmwareChoices choices;  // the ticked files, their paths, the image's name and the restart box
  // per slot: the file's size and SHA-256 at the first run's Start (none in journals of older builds)
  std::array<std::optional<JournalFileCheck>, 6> checks;
  std::vector<JournalCamera> cameras;
  std::vector<std::string> warnings;  // what was passed over (a last line cut short)
  std::int64_t flash_wait_began_unix_ms = 0;  // the latest flash wait's start, 0: none
  bool flash_wait_ended = false;              // and it ran its course
};

struct JournalParse {
  std::optional<Journal> journal;
  std::string error;  // "line 3: ..." when there is no journal
};

// Reads a journal; anything else is refused with the line and the reason.
JournalParse parse_journal(std::string_view text);

// Whether the camera still lacks a ticked file or the restart the journal asks for.
bool unfinished(const Journal& journal, const JournalCamera& camera);

// "FWUpload_YYYYMMDD_HHMMSS.journal" for the local time.
std::string journal_file_name(const std::tm& local_time);

class JournalFile final : public JobRecord {
 public:
  // A new journal in folder (the current one when empty), named for the time now, its first
  // line the plan, with room kept on the disk for the run's records; nullptr with error set (the
  // path and the system's reason) when it can't be written, and then no file is left.
  static std::unique_ptr<JournalFile> create(const std::filesystem::path& folder, const JobPlan& plan,
                                             std::string& error);
  // The journal of an earlier run, its text read into text, locked for the life of the object: a
  // second run on it is refused, and so is a journal that is not ours or that group or others may
  // write. nullptr with error set.
  static std::unique_ptr<JournalFile> open_for_resume(const std::filesystem::path& file, std::string& text,
                                                      std::string& error);
  // Goes on at its end for this plan's targets (a last line cut short is dropped first).
  bool continue_with(const JobPlan& plan, std::string& error);
  ~JournalFile() override;
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Keeps room on the disk for the records of this many cameras; false with error set.
  bool reserve_for(std::size_t cameras, std::string& error);
  // A new journal that got nothing but its plan (the validation refused the image: nothing was
  // sent) is removed, and true comes back; a resumed one, or one with records, stays.
  bool remove_if_unused();
  void file_ended(std::size_t camera, FileSlot slot, std::int32_t code) override;
  void restart_requested(std::size_t camera) override;
  void restart_ended(std::size_t camera, const RestartOutcome& outcome) override;
  void verified(std::size_t camera, const VerifyResult& result) override;
  void flash_wait(bool began, std::int64_t unix_ms) override;

 private:
  JournalFile(int fd, std::filesystem::path path, const JobPlan& plan);
  JournalFile(int fd, std::filesystem::path path);
  bool write_line(const std::string& line);

  int fd_ = -1;
  bool failed_ = false;  // told once
  std::uint64_t plan_bytes_ = 0;  // a new journal's first line; 0 for a resumed one
  std::filesystem::path path_;
  std::vector<Target> targets_;
};

}  // namespace brenvik::update
