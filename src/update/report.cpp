#include "update/report.h"

#include <cstdio>
#include <fstream>

#include "http/camera_http.h"

namespace brenvik::update {

namespace {
const char* kind_prefix(std::int32_t kind) {
  switch (kind) {
    case kFileImage: return "BIN: ";
    case kFileDefinition: return "DEF: ";
    case kFileConfiguration: return "CFG: ";
    default: return "";
  }
}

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
    line += kind_prefix(camera.file_kind);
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

ReportOutcome write_report(const std::string& result_text, const std::filesystem::path& folder,
                           app::Frontend& frontend) {
  std::error_code ignored;
  const std::filesystem::path where = folder.empty() ? std::filesystem::current_path(ignored) : folder;
  const std::time_t now = std::time(nullptr);
  std::tm local_time{};
  localtime_r(&now, &local_time);
  ReportOutcome outcome{where / report_file_name(local_time), false};

  std::ofstream file(outcome.path, std::ios::binary | std::ios::trunc);
  if (file) {
    file.write(result_text.data(), static_cast<std::streamsize>(result_text.size()));
    file.close();
    outcome.written = !file.fail();
    // a report cut short would stand beside the message that there is none
    if (!outcome.written) std::filesystem::remove(outcome.path, ignored);
  }
  if (outcome.written) {
    frontend.show_message({outcome.path.string(), kCaption});
  } else {
    // a short write loses lines just as surely as no file: show the outcome itself
    frontend.show_message({"CreateFile Error", kCaption});
    frontend.show_message({result_text, kCaption});
  }
  return outcome;
}

}  // namespace brenvik::update
