/*
 * Turns a finished update run into the text of its result box: run_counts tallies each camera's
 * end state from the engine, result_box_text words the tally with the report path and, when
 * cameras were left short, a resume command, and dressed_result_box puts that text into the run's
 * report box. That box is recognised by its caption and by a one-line text naming a file that
 * starts with "FWUpload_"; any other box passes through unchanged.
 */
#include "ui/main_window/run_result_box.h"

#include "session/main_state.h"
#include "update/update_engine.h"
#include "update/update_job.h"

namespace brenvik::ui {

namespace {
// The path as a shell reads it back: quoted unless it is plain.
std::string shell_word(const std::string& text) {
  // Only the listed characters count as plain; empty text is quoted as well, giving ''.
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+,:@%") ==
                                          std::string::npos;
  if (plain) return text;
  std::string quoted = "'";
  // Each single quote closes the quoting, adds an escaped quote and reopens it: a'b becomes
  // 'a'\''b'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}
}  // namespace

RunCounts run_counts(const update::UpdateEngine& engine) {
  RunCounts counts;
  for (std::size_t camera = 0; camera < engine.results().size(); ++camera) {
    switch (engine.end_state(camera).kind) {
      case update::EndKind::Done: ++counts.done; break;
      case update::EndKind::Failed:
      case update::EndKind::RestartFailed: ++counts.failed; break;
      case update::EndKind::NotAttempted: ++counts.not_attempted; break;
      case update::EndKind::NotRestarted: ++counts.not_restarted; break;
      case update::EndKind::RestartNoAnswer:
      case update::EndKind::NotVerified: ++counts.not_verified; break;
    }
  }
  return counts;
}

std::string result_box_text(const RunCounts& counts, const std::string& report_path,
                            const std::filesystem::path& journal, bool stopped) {
  std::string text = std::to_string(counts.done) + " done, " + std::to_string(counts.failed) + " failed, " +
                     std::to_string(counts.not_attempted) + " not attempted";
  if (counts.not_restarted > 0) text += ", " + std::to_string(counts.not_restarted) + " not restarted";
  if (counts.not_verified > 0) text += ", " + std::to_string(counts.not_verified) + " not verified";
  text += "\n\n" + report_path;
  // Only cameras not attempted or not restarted have work left to resume; failed and not verified
  // ones do not, and without a journal no command is offered.
  const bool cut_short = counts.not_attempted > 0 || counts.not_restarted > 0;
  if (cut_short && !journal.empty()) {
    text += stopped ? "\n\nThe run was stopped before its end. To go on with it:\n"
                    : "\n\nThe run ended before every camera was done. To go on with it:\n";
    text += "brenvik-cli update --resume " + shell_word(journal.string());
  }
  return text;
}

app::MessageBoxRequest dressed_result_box(const session::MainState& state, const app::MessageBoxRequest& request) {
  // the report's own box: shown while the run's Finish waits for it, so its engine holds still
  const update::UpdateState& update = state.update;
  const update::UpdateEngine* engine = update::last_run(state.update);
  // Dressed only while the update phase is still active and a last run exists.
  if (request.caption != "Upload firmware result" || engine == nullptr || !update.phase.active()) return request;
  const std::filesystem::path shown(request.text);
  if (request.text.find('\n') != std::string::npos || shown.filename().string().rfind("FWUpload_", 0) != 0)
    return request;
  // Only the wording depends on a stop by the user; the command is the same.
  const bool stopped = update.stop.value() == update::UpdateState::kStopByUser;
  app::MessageBoxRequest dressed = request;
  dressed.text = result_box_text(run_counts(*engine), request.text, update.last_journal_path, stopped);
  return dressed;
}

}  // namespace brenvik::ui
