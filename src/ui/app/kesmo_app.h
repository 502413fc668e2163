#pragma once
#include <string>
#include <vector>

#include "app/paths.h"

namespace brenvik::ui {

// The application object: the single-instance guard, then the main window run modally. The
// process ends when the window has closed, or at once when another instance runs.
class CKesmoApp {
 public:
  // --data-dir DIR and --tftp-ini PATH move the program's files (tests, the demo); anything else is
  // refused with exit status 2.
  static bool parse_arguments(const std::vector<std::string>& arguments, app::PathOverrides& paths, std::string& error);

  // Returns the process's exit status.
  int init_instance(int argc, char** argv);
};

}  // namespace brenvik::ui
