/*
 * Support code for lab tests: it reads the lab's namespaces and interfaces from the environment,
 * spawns and reaps children without a shell, makes and removes temporary folders, and starts the
 * camera simulator inside the camera namespace. A ChildProcess keeps the first exit status it
 * reaps, and from then on running, signal and stop do nothing. CameraSimulator owns a TempDir that
 * holds its log, its ready file and its captured output, and it polls for that ready file.
 * run_program ends its child when the child's scope closes, and only then reads the captured
 * files.
 */
#include "support/lab.h"

#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// Children get this process's current environment, so variables set with setenv before a spawn
// reach them.
extern char** environ;

namespace brenvik::test {

namespace {
// An unset variable reads as an empty string, and from_environment treats an empty string as
// missing.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}
}  // namespace

std::optional<LabEnvironment> LabEnvironment::from_environment() {
  LabEnvironment lab{env("BRENVIK_LAB_PC_NS"), env("BRENVIK_LAB_CAMS_NS"), env("BRENVIK_LAB_PC_ADDR"),
                     env("BRENVIK_LAB_PC_IF"), env("BRENVIK_LAB_CAMS_IF")};
  // Only the two namespace names are required; the address and interface names may come back
  // empty.
  if (lab.pc_namespace.empty() || lab.cams_namespace.empty()) return std::nullopt;
  return lab;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& stdout_file,
                           const std::filesystem::path& stderr_file) {
  std::vector<char*> args;
  // posix_spawnp takes non-const pointers but does not write through them; the strings live in
  // argv, which outlives the spawn call.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // An empty path leaves the child with this process's descriptor; a given file is created or
  // truncated with mode 0644.
  if (!stdout_file.empty())
    posix_spawn_file_actions_addopen(&actions, 1, stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!stderr_file.empty())
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // args[0] is looked up on PATH. On failure pid_ stays -1, so running, signal and stop do nothing
  // and wait_for_exit returns nullopt.
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() { stop(); }

// The moved-from object is left without a pid, so its destructor does not stop the child this
// object now owns.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), status_(other.status_) {
  other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child owned until now is ended and reaped first; otherwise overwriting pid_ would leave
    // it running.
    stop();
    pid_ = other.pid_;
    status_ = other.status_;
    other.pid_ = -1;
  }
  return *this;
}

bool ChildProcess::running() {
  if (pid_ <= 0 || status_) return false;
  // A zero timeout makes a single non-blocking waitpid, and a reaped child counts as not running.
  return !wait_for_exit(0).has_value();
}

std::optional<int> ChildProcess::wait_for_exit(int timeout_ms) {
  // The status is kept because waitpid on a pid that was already reaped fails.
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // For example, exit(3) gives 3, death by SIGKILL (9) gives 137, and death by SIGTERM (15)
      // gives 143.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    // A waitpid error ends the wait with no status, for example when the pid is not a child of
    // this process.
    if (done < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Polls every 10 ms until the deadline; with timeout_ms 0 it checks only once.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::signal(int signal_number) {
  // Once the child is reaped its pid may belong to another process, so no signal is sent after
  // that.
  if (pid_ > 0 && !status_) ::kill(pid_, signal_number);
}

void ChildProcess::stop() {
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGTERM);
  // The child has 3 s to exit after TERM; if it does not, KILL follows with another 3 s to reap
  // it.
  if (!wait_for_exit(3000)) {
    ::kill(pid_, SIGKILL);
    wait_for_exit(3000);
  }
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "brenvik-test-XXXXXX").string();
  // mkdtemp fills in XXXXXX in place. On failure path_ stays empty and the destructor removes
  // nothing.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  // Removal errors are ignored so that the destructor never throws.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& file) {
  // A missing or unreadable file gives an empty string.
  std::ifstream stream(file, std::ios::binary);
  std::ostringstream content;
  content << stream.rdbuf();
  return content.str();
}

CameraSimulator::CameraSimulator(const LabEnvironment& lab, std::vector<std::string> arguments,
                                 int ready_timeout_ms)
    : log_file_(dir_.path() / "camsim.log") {
  const auto ready_file = dir_.path() / "ready";
  // ip netns exec runs the simulator in the camera namespace, and the caller's arguments follow
  // the added options.
  std::vector<std::string> argv = {"ip", "netns", "exec", lab.cams_namespace, BRENVIK_CAMSIM_PATH,
                                   "--iface", lab.cams_interface, "--log", log_file_.string(),
                                   "--ready-file", ready_file.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  process_ = ChildProcess(argv, dir_.path() / "stdout", dir_.path() / "stderr");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ready_timeout_ms);
  // The loop stops when the ready file appears or the simulator exits. On timeout ready_ stays
  // false and the process keeps running until stopped.
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(ready_file)) {
      ready_ = true;
      break;
    }
    if (!process_.running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string CameraSimulator::log_text() const { return read_file(log_file_); }

ProgramRun run_program(const std::vector<std::string>& argv, const std::filesystem::path& folder, int timeout_ms) {
  const auto out = folder / "out.txt";
  const auto err = folder / "err.txt";
  ProgramRun run;
  {
    ChildProcess child(argv, out, err);
    run.status = child.wait_for_exit(timeout_ms).value_or(-1);
  }
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}

}  // namespace brenvik::test
