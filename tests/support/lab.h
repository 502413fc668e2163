#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brenvik::test {

// The lab that scripts/lab made around this test process (we run in its PC namespace).
struct LabEnvironment {
  std::string pc_namespace;
  std::string cams_namespace;
  std::string pc_address;  // 10.77.0.1
  std::string pc_interface;
  std::string cams_interface;

  // nullopt outside the lab: lab tests then fail loudly rather than touch the real network
  static std::optional<LabEnvironment> from_environment();
};

// A child process, started without a shell; ended (TERM, then KILL) when destroyed.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& stdout_file = {},
               const std::filesystem::path& stderr_file = {});
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Exit status (or 128 + signal); nullopt when it did not end within the wait.
  std::optional<int> wait_for_exit(int timeout_ms);
  void signal(int signal_number);
  void stop();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A temporary folder removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs the camera simulator in the lab's camera namespace. Arguments are the simulator's own;
// --iface, --log and --ready-file are added. Waits until the simulator says it is ready.
class CameraSimulator {
 public:
  explicit CameraSimulator(const LabEnvironment& lab, std::vector<std::string> arguments,
                           int ready_timeout_ms = 10000);
  bool ready() const { return ready_; }
  const std::filesystem::path& log_file() const { return log_file_; }
  std::string log_text() const;
  void stop() { process_.stop(); }
  ChildProcess& process() { return process_; }  // for signal and exit-status checks

 private:
  TempDir dir_;
  std::filesystem::path log_file_;
  ChildProcess process_;
  bool ready_ = false;
};

std::string read_file(const std::filesystem::path& file);

// The process's current folder is folder for the life of the object (children started meanwhile
// start there: a report lands in it), then the one before.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(previous_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

// A program run to its end: exit status (-1 when it did not end in time) and what it printed.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};
// Runs argv without a shell, its output caught in files of the folder, waiting at most timeout_ms.
ProgramRun run_program(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                       int timeout_ms = 120000);

}  // namespace brenvik::test
