#pragma once

namespace brenvik::cli {

// The whole command line: parses argv, runs the command it names and returns the exit status.
// The executable's main() and the unit tests both call it.
int run(int argc, const char* const* argv);

}  // namespace brenvik::cli
