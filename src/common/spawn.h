#pragma once
#include <string>
#include <vector>

namespace brenvik {

// Starts args[0] (looked up in PATH unless it holds a '/') with the other arguments, stdin, stdout
// and stderr on /dev/null, as a grandchild: its parent exits at once and is reaped here, so the
// program belongs to init (or the nearest subreaper), which reaps it. Nothing waits for it, no
// thread is left behind and it never becomes a zombie of ours. False when it could not be started.
bool spawn_reparented(const std::vector<std::string>& args);

}  // namespace brenvik
