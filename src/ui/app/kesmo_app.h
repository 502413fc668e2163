#pragma once
#include <string>
#include <vector>

#include "app/paths.h"
#include "common/log_file.h"

namespace brenvik::ui {

// What the window's command line may say.
struct LaunchOptions {
  app::PathOverrides paths;
  LogChoice log;
  bool version = false;
  bool help = false;
};

// The application object: the single-instance guard, then the main window run modally. The
// process ends when the window has closed, or at once when another instance runs.
class CKesmoApp {
 public:
  // --data-dir DIR and --tftp-ini PATH move the program's files (tests, the demo), --log FILE and
  // --no-log choose the log file; --version and --help print and end. Anything else is refused
  // with exit status 2.
  static bool parse_arguments(const std::vector<std::string>& arguments, LaunchOptions& options, std::string& error);
  static std::string help_text();

  // Returns the process's exit status.
  int init_instance(int argc, char** argv);
};

}  // namespace brenvik::ui
