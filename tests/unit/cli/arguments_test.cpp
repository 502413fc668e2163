// The command line's argument handling, run in-process: every row fails (or prints its help)
// before a command opens a socket, so nothing here reaches the network.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/run.h"
#include "support/lab.h"

namespace brenvik::cli {
namespace {

// Selects the stream whose first line a row checks.
enum class Stream { Out, Err };

// One invocation of the command line and the result it must produce.
struct Row {
  std::vector<std::string> arguments;  // after the program name
  int exit_code;
  Stream stream;
  std::string first_line;
};

// Lets gtest print a failing row as its arguments.
void PrintTo(const Row& row, std::ostream* out) {
  for (const auto& argument : row.arguments) *out << argument << ' ';
}

struct Captured {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Returns the whole text if there is no newline, and an empty string for empty output.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the command line with its standard output and error in files of their own.
Captured run_captured(const std::vector<std::string>& arguments, const std::filesystem::path& folder) {
  // argv[0] is the program name; the pointers stay valid while arguments lives.
  std::vector<const char*> argv = {"brenvik-cli"};
  for (const auto& argument : arguments) argv.push_back(argument.c_str());
  const auto out_path = folder / "out";
  const auto err_path = folder / "err";
  // Output buffered before the redirect is flushed now, so it goes to the real streams instead of
  // into this row's files.
  std::fflush(stdout);
  std::fflush(stderr);
  std::cout.flush();
  // Duplicates of the real descriptors, used to restore them afterwards.
  const int saved_out = ::dup(STDOUT_FILENO);
  const int saved_err = ::dup(STDERR_FILENO);
  // O_CLOEXEC keeps any child process from inheriting the capture files, and 0600 makes them
  // readable by the owner only.
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  Captured captured;
  // run is called in-process, so it writes through the redirected descriptors.
  captured.exit_code = run(static_cast<int>(argv.size()), argv.data());
  // Flushed again before the descriptors are restored, so everything run wrote lands in the files.
  std::fflush(stdout);
  std::fflush(stderr);
  std::cout.flush();
  std::cerr.flush();
  ::dup2(saved_out, STDOUT_FILENO);
  ::dup2(saved_err, STDERR_FILENO);
  // Closes all four descriptors. The standard ones now point at the restored originals.
  for (const int fd : {out, err, saved_out, saved_err}) ::close(fd);
  // The files are read only after their descriptors are closed, so every byte written is in them.
  captured.out = read_all(out_path);
  captured.err = read_all(err_path);
  return captured;
}

class CommandLine : public testing::TestWithParam<Row> {
 protected:
  // no settings, log or keyring of the user running the tests
  static void SetUpTestSuite() {
    // One temporary folder serves as home and as every XDG folder for the whole suite, so no run
    // touches the tester's own files. The third argument of setenv overwrites any existing value.
    home_ = new test::TempDir;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"})
      ::setenv(name, home_->path().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }
  static test::TempDir* home_;
};
// Definition of the static member declared in the class.
test::TempDir* CommandLine::home_ = nullptr;

TEST_P(CommandLine, ExitCodeAndFirstLine) {
  const Row& row = GetParam();
  const test::TempDir folder;
  // Each row captures its output in a fresh folder of its own.
  const Captured captured = run_captured(row.arguments, folder.path());
  // Prints the captured error stream when the exit code differs.
  EXPECT_EQ(captured.exit_code, row.exit_code) << "stderr: " << captured.err;
  EXPECT_EQ(first_line(row.stream == Stream::Out ? captured.out : captured.err), row.first_line);
}

// A missing subcommand, an unknown option and an unknown command all exit 2 with the same message.
// Help exits 0 and prints to standard output.
const Row kGlobalRows[] = {
    {{}, 2, Stream::Err, "A subcommand is required"},
    {{"--bogus"}, 2, Stream::Err, "A subcommand is required"},
    {{"frobnicate"}, 2, Stream::Err, "A subcommand is required"},
    {{"--help"}, 0, Stream::Out, "Brenvik: maintenance of IP cameras on the local network"},
    {{"--no-log", "--log", "x", "discover"}, 2, Stream::Err, "--log excludes --no-log"},
};
INSTANTIATE_TEST_SUITE_P(Global, CommandLine, testing::ValuesIn(kGlobalRows));

// Usage errors exit 2. The journal that can't be opened exits 1, because it fails only after the
// arguments are accepted.
const Row kUpdateRows[] = {
    {{"update"}, 2, Stream::Err, "Error: --camera is required (or --resume JOURNAL)"},
    {{"update", "--camera", "1.2.3"}, 2, Stream::Err, "Error: not an IPv4 address: 1.2.3"},
    {{"update", "--camera", "127.0.0.1", "--camera", "127.0.0.1"}, 2, Stream::Err,
     "Error: --camera 127.0.0.1 is given twice"},
    {{"update", "--camera", "127.0.0.1", "--verify"}, 2, Stream::Err,
     "Error: --verify needs --reset or --reboot: only restarted cameras are verified"},
    {{"update", "--camera", "127.0.0.1", "--reset", "--reboot"}, 2, Stream::Err, "--reset excludes --reboot"},
    {{"update", "--camera", "127.0.0.1", "--parallel", "17"}, 2, Stream::Err, "--parallel: Value 17 not in range 1 to 16"},
    {{"update", "--resume", "j", "--camera", "127.0.0.1"}, 2, Stream::Err, "--resume excludes --camera"},
    {{"update", "--follow-moved", "--camera", "127.0.0.1"}, 2, Stream::Err, "--follow-moved requires --resume"},
    // 0 is the settings' "no limit": taken, so the address is what fails
    {{"update", "--camera", "1.2.3", "--max-failures", "0"}, 2, Stream::Err, "Error: not an IPv4 address: 1.2.3"},
    {{"update", "--camera", "127.0.0.1", "--max-failures", "-1"}, 2, Stream::Err,
     "--max-failures: Value -1 not in range 0 to 256"},
    {{"update", "--no-search", "--resume", "j"}, 2, Stream::Err,
     "Error: --no-search can't go with --resume: it finds the cameras by MAC"},
    {{"update", "--no-search", "--camera", "127.0.0.1", "--verify", "--reboot"}, 2, Stream::Err,
     "Error: --no-search can't go with --verify: it finds the cameras by MAC"},
    {{"update", "--no-search", "--discover-seconds", "3", "--camera", "127.0.0.1"}, 2, Stream::Err,
     "--discover-seconds excludes --no-search"},
    {{"update", "--resume", "/nonexistent/journal"}, 1, Stream::Err,
     "Error: /nonexistent/journal: can't open it: No such file or directory"},
    {{"update", "--camera", "127.0.0.1", "--frob"}, 2, Stream::Err, "The following argument was not expected: --frob"},
    {{"update", "--help"}, 0, Stream::Out, "send firmware, configuration and definition files to cameras"},
};
INSTANTIATE_TEST_SUITE_P(Update, CommandLine, testing::ValuesIn(kUpdateRows));

const Row kNetcfgRows[] = {
    {{"set"}, 2, Stream::Err, "--mac is required"},
    {{"set", "--mac", "zz"}, 2, Stream::Err, "Error: not a MAC address: zz"},
    {{"set", "--mac", "00a1b2c3d4e5", "--seconds", "0.5"}, 2, Stream::Err,
     "--seconds: 0.5 is less than 1, the delay before the first search: no camera could answer"},
    {{"set", "--mac", "00a1b2c3d4e5", "--http-port", "0"}, 2, Stream::Err, "--http-port: Value 0 not in range 1 to 65535"},
    {{"set", "--help"}, 0, Stream::Out, "discover, then change one camera's network settings"},
    {{"auto-assign", "--device", "10.0.0.1"}, 2, Stream::Err, "--start is required"},
    {{"auto-assign", "--device", "1.2.3", "--start", "10.0.0.2"}, 2, Stream::Err,
     "Error: --device and --start take IPv4 addresses"},
    {{"dhcp", "maybe", "--camera", "127.0.0.1"}, 2, Stream::Err, "state: maybe not in {on,off}"},
    {{"dhcp", "on"}, 2, Stream::Err, "--camera is required"},
    {{"dhcp", "on", "--camera", "300.1.1.1"}, 2, Stream::Err, "Error: not an IPv4 address: 300.1.1.1"},
    // one camera twice would take the command twice
    {{"dhcp", "off", "--camera", "127.0.0.1", "--camera", "127.0.0.1"}, 2, Stream::Err,
     "Error: --camera 127.0.0.1 is given twice"},
    {{"factory-default"}, 2, Stream::Err, "--camera is required"},
    {{"factory-default", "--camera", "127.0.0.1", "--camera", "127.0.0.1"}, 2, Stream::Err,
     "Error: --camera 127.0.0.1 is given twice"},
    {{"factory-default", "--camera", "x"}, 2, Stream::Err, "Error: not an IPv4 address: x"},
    {{"factory-default", "--help"}, 0, Stream::Out, "reset the given cameras to their factory settings"},
    {{"web-url"}, 2, Stream::Err, "--camera is required"},
    {{"web-url", "--camera", "1.2"}, 2, Stream::Err, "Error: not an IPv4 address: 1.2"},
    {{"web-url", "--camera", "127.0.0.1", "--camera", "127.0.0.2"}, 2, Stream::Err,
     "--camera: At Most 1 required but received 2"},
    {{"port-scan"}, 2, Stream::Err, "--camera is required"},
    {{"port-scan", "--camera", "010.1.1.1"}, 2, Stream::Err, "Error: not an IPv4 address: 010.1.1.1"},
};
INSTANTIATE_TEST_SUITE_P(Netcfg, CommandLine, testing::ValuesIn(kNetcfgRows));

// Each config command checks its own required option and its address before anything else.
const Row kConfigRows[] = {
    {{"export", "--camera", "127.0.0.1"}, 2, Stream::Err, "--to is required"},
    {{"export", "--camera", "x", "--to", "f"}, 2, Stream::Err, "Error: not an IPv4 address: x"},
    {{"import", "--camera", "127.0.0.1"}, 2, Stream::Err, "--from is required"},
    {{"copy", "--camera", "bad"}, 2, Stream::Err, "Error: not an IPv4 address: bad"},
    {{"apply", "--camera", "127.0.0.1", "--camera", "127.0.0.2"}, 2, Stream::Err,
     "--camera: At Most 1 required but received 2"},
    {{"apply", "--help"}, 0, Stream::Out, "send the copied configuration to a camera"},
};
INSTANTIATE_TEST_SUITE_P(Config, CommandLine, testing::ValuesIn(kConfigRows));

// --seconds is checked against a range written with six decimals, which shows that it is a
// floating-point option.
const Row kDiscoveryAndServerRows[] = {
    {{"discover", "--seconds", "-1"}, 2, Stream::Err, "--seconds: Value -1 not in range 0.000000 to 86400.000000"},
    {{"discover", "--json", "--csv"}, 2, Stream::Err, "--json excludes --csv"},
    {{"discover", "--output", "f"}, 2, Stream::Err, "Error: --output needs --json or --csv"},
    {{"check", "--expect", "300"}, 2, Stream::Err, "--expect: Value 300 not in range 0 to 256"},
    {{"check", "--help"}, 0, Stream::Out, "search for cameras and print every warning: exit 1 when there is any"},
    {{"tftpd", "--x"}, 2, Stream::Err, "The following argument was not expected: --x"},
};
INSTANTIATE_TEST_SUITE_P(DiscoveryAndServer, CommandLine, testing::ValuesIn(kDiscoveryAndServerRows));

// Each credentials subcommand is checked before any keyring is used.
const Row kCredentialsRows[] = {
    {{"credentials"}, 2, Stream::Err, "A subcommand is required"},
    {{"credentials", "set"}, 2, Stream::Err, "--mac is required"},
    {{"credentials", "forget"}, 2, Stream::Err, "--mac is required"},
    {{"credentials", "list", "--x"}, 2, Stream::Err, "The following argument was not expected: --x"},
};
INSTANTIATE_TEST_SUITE_P(Credentials, CommandLine, testing::ValuesIn(kCredentialsRows));

}  // namespace
}  // namespace brenvik::cli
