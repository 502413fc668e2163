#pragma once
#include <ctime>
#include <filesystem>
#include <string>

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

// Writes the result text to the report file in folder (the current folder when empty) and tells
// the user where it is; a file that can't be created or written whole gets the two boxes instead,
// and nothing of it stays on disk.
ReportOutcome write_report(const std::string& result_text, const std::filesystem::path& folder, app::Frontend& frontend);

}  // namespace brenvik::update
