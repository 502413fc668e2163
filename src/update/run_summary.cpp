/*
 * Turns a finished UpdateEngine's per-camera results into one JSON line. result_text_of borrows
 * the report's wording from result_line and cuts the address and the upload prefix off it, so the
 * JSON texts read like the report's. run_summary_json walks the cameras in the engine's report
 * order and, for each, gathers its overall result, its ticked files, any restart and any
 * verification. It then adds the left-out cameras and the report and journal paths when they are
 * given.
 */
#include "update/run_summary.h"

#include <nlohmann/json.hpp>

#include "common/diagnostics.h"
#include "http/camera_http.h"
#include "update/report.h"
#include "update/update_engine.h"

namespace brenvik::update {

std::string result_text_of(std::int32_t code) {
  if (code == 0) return {};
  CameraResult camera;
  camera.result = code;
  std::string line = result_line(camera, false);
  // The text starts after the line's first ", "; a line without one gives an empty text rather
  // than the whole line.
  const auto comma = line.find(", ");
  line = comma == std::string::npos ? "" : line.substr(comma + 2);
  constexpr std::string_view failed = "upload failed, ";
  // Only a leading "upload failed, " is dropped, so what remains is the code's own reason.
  if (line.rfind(failed, 0) == 0) line.erase(0, failed.size());
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

std::string run_summary_json(const UpdateEngine& engine, const std::filesystem::path& report,
                             const std::filesystem::path& journal) {
  using nlohmann::json;
  json cameras = json::array();
  const auto passes = passes_of(engine.plan().choices);
  for (const std::size_t i : engine.report_order()) {
    const CameraResult& result = engine.results()[i];
    json files = json::object();
    for (const auto& pass : passes) {
      if (!pass.ticked) continue;
      // The constructor fills -1 for a file never tried and kTakenEarlier for one taken in an
      // earlier run. The marker is tested first, so it is reported as result 0, and only other
      // negative codes read as not sent.
      const std::int32_t code = engine.file_results()[i][static_cast<std::size_t>(pass.slot)];
      if (code == kTakenEarlier)
        files[slot_name(pass.slot)] = {{"result", 0}, {"text", "sent in an earlier run"}};
      else if (code < 0)
        files[slot_name(pass.slot)] = {{"result", nullptr}, {"text", "not sent"}};
      else
        files[slot_name(pass.slot)] = {{"result", code}, {"text", code == 0 ? "sent" : result_text_of(code)}};
    }
    const EndState end = engine.end_state(i);
    json camera = {{"camera", result.address.str()},
                   {"mac", engine.mac_of(i)},
                   {"result", result.result},
                   // "done" only for a camera that is: else what became of it
                   {"text", result.result != 0 ? result_text_of(result.result) : end.kind == EndKind::Done ? "done" : end.words},
                   {"state", end_kind_name(end.kind)},
                   {"state_text", end.words},
                   {"files", files},
                   {"started_ms", engine.started_unix_ms()[i]},
                   {"ended_ms", engine.ended_unix_ms()[i]}};
    // restart_results stays -1 until a restart is sent or one from an earlier run is accepted, so
    // a camera that got neither carries no "restart" member.
    if (const std::int32_t code = engine.restart_results()[i]; code >= 0) {
      const RestartOutcome& outcome = engine.restart_outcomes()[i];
      std::string text = code == 0 ? "sent" : result_text_of(code);
      switch (engine.restart_states()[i]) {
        case RestartState::SentEarlier: text = "sent in an earlier run"; break;
        case RestartState::NoAnswer: text = "sent, no answer"; break;
        case RestartState::Failed:
          // A refused login keeps the code's own words; any other failure the camera answered with
          // a status is named by that status, e.g. "HTTP 503".
          if (code != http::kResultUnauthorized && outcome.answered && outcome.http_status != 0)
            text = "HTTP " + std::to_string(outcome.http_status);
          break;
        default: break;
      }
      camera["restart"] = {{"result", code}, {"text", text}};
      if (outcome.http_status != 0) camera["restart"]["http_status"] = outcome.http_status;
    }
    const VerifyResult& verification = engine.verifications()[i];
    if (verification.outcome != Verification::None)
      camera["verification"] = {{"outcome", verification_name(verification.outcome)},
                                {"before", verification.before},
                                {"after", verification.after}};
    cameras.push_back(std::move(camera));
  }
  json summary = {{"event", "summary"}, {"cameras", cameras}};
  // "left_out" appears only when the plan dropped cameras, e.g. for a shared address or MAC.
  if (!engine.plan().left_out.empty()) {
    json left_out = json::array();
    for (const LeftOut& camera : engine.plan().left_out)
      left_out.push_back({{"camera", camera.address.str()}, {"mac", camera.mac}, {"reason", camera.reason}});
    summary["left_out"] = std::move(left_out);
  }
  if (!report.empty()) summary["report"] = report.string();
  if (!journal.empty()) summary["journal"] = journal.string();
  // camera texts need not be UTF-8
  return summary.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace brenvik::update
