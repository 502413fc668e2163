#pragma once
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
};

// A report being written: FWUpload_<time>.txt and the .json beside it, both created new in the
// folder (the current one when empty), never over an existing file or through a link: when the
// name is taken, FWUpload_<time>_2.txt and so on. Lines go to disk as they are added.
class ReportFile {
 public:
  explicit ReportFile(const std::filesystem::path& folder);
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // Appends to the text file; false once any write failed.
  bool add(std::string_view text);
  // Writes the .json file whole and closes both.
  bool finish(std::string_view summary);
  // Removes what was written (a report cut short would stand beside the message that there is none).
  void discard();
  bool ok() const { return text_fd_ >= 0 && !failed_; }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path summary_path() const;

 private:
  int text_fd_ = -1;
  int summary_fd_ = -1;
  bool failed_ = false;
  bool made_ = false;  // closed, but still this object's own
  std::filesystem::path path_;
};

// Writes the result text to the report file in folder (the current folder when empty) and tells
// the user where it is; a file that can't be created or written whole gets the two boxes instead,
// and nothing of it stays on disk.
ReportOutcome write_report(const std::string& result_text, const std::filesystem::path& folder, app::Frontend& frontend);
// Tells the user where the report is, or, when it could not be written, shows its text.
void tell_report(const ReportOutcome& outcome, const std::string& result_text, app::Frontend& frontend);

}  // namespace brenvik::update
