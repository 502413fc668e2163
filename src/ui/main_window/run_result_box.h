#pragma once
#include <filesystem>
#include <string>

#include "app/frontend.h"

namespace brenvik::session {
struct MainState;
}
namespace brenvik::update {
class UpdateEngine;
}

namespace brenvik::ui {

// How the cameras of a finished run came out, as the result box counts them.
struct RunCounts {
  int done = 0;           // every chosen file taken, and restarted when a restart was asked for
  int failed = 0;         // a request failed, a restart request included
  int not_attempted = 0;  // a file still to send when the run ended, or refused by validation
  int not_restarted = 0;  // every file taken, but the run ended before its restart
  int not_verified = 0;   // restarted, but not seen back as asked (or its restart went unanswered)
};

// From each camera's end state (files taken, restart requests and their answers, verification),
// not from how the run ended.
RunCounts run_counts(const update::UpdateEngine& engine);

// "7 done, 1 failed, 0 not attempted", then the report's path; a run that left cameras without a
// file or their restart also names the command that goes on with it from its journal.
std::string result_box_text(const RunCounts& counts, const std::string& report_path,
                            const std::filesystem::path& journal, bool stopped);

// The report's box of a run as the window shows it; any other box comes back as it is.
app::MessageBoxRequest dressed_result_box(const session::MainState& state, const app::MessageBoxRequest& request);

}  // namespace brenvik::ui
