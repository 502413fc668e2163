#pragma once
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/frontend.h"
#include "update/update_state.h"

namespace brenvik::update {

// One camera's line of the result text, with its line feed.
std::string result_line(const CameraResult& camera, bool restart);

// "FWUpload_YYYYMMDD_HHMMSS.txt" for the local time.
std::string report_file_name(const std::tm& local_time);

struct ReportOutcome {
  std::filesystem::path path;
  bool written = false;
  std::string error;  // when not written: the path and the system's reason
  bool kept = false;  // when not written: what did reach the file stays there
};

// A report being written: FWUpload_<time>.txt created new in the folder (the current one when
// empty), never over an existing file or through a link, with no .json of that name beside it:
// when the name is taken, FWUpload_<time>_2.txt and so on. Lines go to disk as they are added, and
// none is ever taken back: a write that fails leaves what was written before. The .json appears at
// the end, whole or not at all.
class ReportFile {
 public:
  explicit ReportFile(const std::filesystem::path& folder);
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // Keeps room on the disk for this many bytes of the report and its summary, so that a disk that
  // fills during the run can't stop them; false (error() says why) when there is no such room.
  bool reserve(std::uint64_t bytes);
  // Appends to the text file; false once any write failed.
  bool add(std::string_view text);
  // Closes the text file and, when summary is not empty, puts the .json beside it (written whole
  // under a temporary name in the same folder, synced, then renamed). False when the text file failed.
  bool finish(std::string_view summary);
  // Ends the report without a summary; a file that got nothing is removed, one with lines stays.
  void discard();
  bool ok() const { return text_fd_ >= 0 && !failed_; }
  bool has_lines() const { return written_ > 0; }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path summary_path() const;
  // The first failure: "<path>: <the system's reason>".
  const std::string& error() const { return error_; }
  ReportOutcome outcome() const;

 private:
  void fail(const std::string& what, int error_number);

  int text_fd_ = -1;
  bool failed_ = false;
  bool made_ = false;  // this object created the text file
  std::uint64_t written_ = 0;
  std::filesystem::path path_;
  std::string error_;
};

// Room a report and its summary take for this many cameras.
std::uint64_t report_room(std::size_t cameras);

// Writes the result text to the report file in folder (the current folder when empty) and tells
// the user where it is; a file that can't be created or written whole gets the two boxes instead
// (what reached the file stays there).
ReportOutcome write_report(const std::string& result_text, const std::filesystem::path& folder, app::Frontend& frontend);
// Tells the user where the report is, or, when it could not be written, why ("CreateFile Error: "
// with the path and the system's reason) and its text.
void tell_report(const ReportOutcome& outcome, const std::string& result_text, app::Frontend& frontend);

}  // namespace brenvik::update
