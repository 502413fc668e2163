/*
 * Starts an external program detached from this process by forking twice: the middle child forks
 * the program's process and exits at once, the caller reaps that middle child, and the grandchild
 * is reparented. The program path, argv and the /dev/null descriptor are all made before the first
 * fork, so the children only call dup2, execve and _exit. The result is true only when the middle
 * child's fork succeeded; an execve failure in the grandchild is never seen here.
 */
#include "common/spawn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace brenvik {

namespace {
// A name holding a slash is only checked for execute permission; otherwise each colon-separated
// PATH entry is tried in order, an empty entry standing for the current directory. Example: PATH
// "/a::/b" and name "x" tries "/a/x", "./x", then "/b/x". An unset or empty PATH uses
// "/usr/bin:/bin"; no executable match gives an empty string.
std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
  const char* path = std::getenv("PATH");
  const std::string directories = path != nullptr && *path != '\0' ? path : "/usr/bin:/bin";
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = directories.find(':', begin);
    const std::string directory = directories.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    const std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) return {};
    begin = end + 1;
  }
}
}  // namespace

bool spawn_reparented(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  // everything the children use is made here: between fork and exec only async-signal-safe calls
  const std::string program = find_program(args[0]);
  if (program.empty()) return false;
  std::vector<char*> argv;
  // execve takes non-const char pointers; the strings stay valid in the children, whose memory is
  // a copy of this process's.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // O_CLOEXEC closes this descriptor at exec, while the dup2 copies on 0, 1 and 2 stay open.
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return false;

  const pid_t child = ::fork();
  if (child < 0) {
    ::close(null_fd);
    return false;
  }
  if (child == 0) {
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      // dup2 leaves the copies open across exec
      ::dup2(null_fd, STDIN_FILENO);
      ::dup2(null_fd, STDOUT_FILENO);
      ::dup2(null_fd, STDERR_FILENO);
      ::execve(program.c_str(), argv.data(), environ);
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  ::close(null_fd);
  // the middle child ends right after its fork
  int status = 0;
  // An interrupted wait is retried; any other error reports failure.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace brenvik
