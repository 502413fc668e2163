#include "update/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/write_all.h"
#include "http/camera_http.h"
#include "update/file_slots.h"

namespace brenvik::update {

namespace {
const char* reason_text(std::int32_t result) {
  switch (result) {
    case http::kResultInvalidFirmware: return "Invalid firmware";
    case http::kResultNetworkError: return "Encounter network error";
    case http::kResultFileNotOpened: return "Failed to open file";
    case http::kResultUnauthorized: return "Unauthorized, might be wrong user/password";
    case http::kResultAbortedByValidation: return "Abort by firmware validation process";
    default: return "";
  }
}

constexpr const char* kCaption = "Upload firmware result";
}  // namespace

std::string result_line(const CameraResult& camera, bool restart) {
  std::string line = "IP: " + camera.address.str();
  if (camera.result == kResultNotAttempted) {
    line += ", not attempted";
  } else if (camera.result != 0) {
    line += ", upload failed, ";
    if (const std::string_view label = kind_label(camera.file_kind); !label.empty()) line.append(label).append(": ");
    line += reason_text(camera.result);
  } else {
    if (camera.file_kind != kFileNone) line += ", upload succeeded";
    if (restart) line += ", run reboot/reset";
  }
  line += '\n';
  return line;
}

std::string report_file_name(const std::tm& local_time) {
  char name[64];
  std::snprintf(name, sizeof name, "FWUpload_%04d%02d%02d_%02d%02d%02d.txt", local_time.tm_year + 1900,
                local_time.tm_mon + 1, local_time.tm_mday, local_time.tm_hour, local_time.tm_min, local_time.tm_sec);
  return name;
}

namespace {
int create_new(int folder_fd, const std::string& name) {
  // O_EXCL never follows a link, nor opens a file someone placed there
  return ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}
}  // namespace

ReportFile::ReportFile(const std::filesystem::path& folder) {
  std::error_code ignored;
  const std::filesystem::path where = folder.empty() ? std::filesystem::current_path(ignored) : folder;
  const std::time_t now = std::time(nullptr);
  std::tm local_time{};
  localtime_r(&now, &local_time);
  std::string stem = report_file_name(local_time);
  stem.resize(stem.size() - 4);  // ".txt"
  path_ = where / (stem + ".txt");
  const int folder_fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return;
  for (int copy = 1; copy <= 100; ++copy) {
    const std::string name = copy == 1 ? stem : stem + "_" + std::to_string(copy);
    const int text_fd = create_new(folder_fd, name + ".txt");
    if (text_fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    const int summary_fd = create_new(folder_fd, name + ".json");
    if (summary_fd < 0) {
      ::close(text_fd);
      ::unlinkat(folder_fd, (name + ".txt").c_str(), 0);
      if (errno == EEXIST) continue;
      break;
    }
    text_fd_ = text_fd;
    summary_fd_ = summary_fd;
    path_ = where / (name + ".txt");
    break;
  }
  ::close(folder_fd);
}

ReportFile::~ReportFile() {
  if (text_fd_ >= 0) ::close(text_fd_);
  if (summary_fd_ >= 0) ::close(summary_fd_);
}

std::filesystem::path ReportFile::summary_path() const {
  std::filesystem::path path = path_;
  path.replace_extension(".json");
  return path;
}

bool ReportFile::add(std::string_view text) {
  if (text_fd_ < 0 || failed_) return false;
  failed_ = !write_all(text_fd_, text);
  return !failed_;
}

bool ReportFile::finish(std::string_view summary) {
  if (text_fd_ < 0) return false;
  failed_ = ::close(text_fd_) != 0 || failed_;
  text_fd_ = -1;
  made_ = true;
  bool summary_written = summary_fd_ >= 0 && write_all(summary_fd_, summary);
  if (summary_fd_ >= 0) summary_written = ::close(summary_fd_) == 0 && summary_written;
  summary_fd_ = -1;
  if (!summary_written || summary.empty()) {
    std::error_code ignored;
    std::filesystem::remove(summary_path(), ignored);
  }
  return !failed_;
}

void ReportFile::discard() {
  std::error_code ignored;
  // only files this object made: a name it never created is someone else's
  const bool made = text_fd_ >= 0 || made_;
  if (text_fd_ >= 0) ::close(text_fd_);
  if (summary_fd_ >= 0) ::close(summary_fd_);
  text_fd_ = summary_fd_ = -1;
  if (made) {
    std::filesystem::remove(path_, ignored);
    std::filesystem::remove(summary_path(), ignored);
  }
  failed_ = true;
}

ReportOutcome write_report(const std::string& result_text, const std::filesystem::path& folder,
                           app::Frontend& frontend) {
  ReportFile file(folder);
  ReportOutcome outcome{file.path(), file.add(result_text)};
  // the text report alone: no summary beside it
  if (outcome.written) outcome.written = file.finish({});
  if (!outcome.written) file.discard();
  tell_report(outcome, result_text, frontend);
  return outcome;
}

void tell_report(const ReportOutcome& outcome, const std::string& result_text, app::Frontend& frontend) {
  if (outcome.written) {
    frontend.show_message({outcome.path.string(), kCaption});
  } else {
    // a short write loses lines just as surely as no file: show the outcome itself
    frontend.show_message({"CreateFile Error", kCaption});
    frontend.show_message({result_text, kCaption});
  }
}

}  // namespace brenvik::update
