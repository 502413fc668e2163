/*
 * Sets up a private desktop session for keyring tests: the constructor points HOME and the XDG
 * folders into a given directory, clears session and password variables, starts a session bus and
 * then the keyring daemon unlocked through a pipe. Failures are kept in error_ instead of thrown,
 * and the keyring is started only once the bus has an address. wait_until polls a caller's check,
 * and the destructor signals both daemons.
 */
#include "support/keyring_session.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace brenvik::test {

namespace fs = std::filesystem;

// Both daemons must exist at these fixed paths.
bool KeyringSession::available() {
  return ::access("/usr/bin/gnome-keyring-daemon", X_OK) == 0 && ::access("/usr/bin/dbus-daemon", X_OK) == 0;
}

KeyringSession::KeyringSession(const fs::path& home) {
  for (const char* sub : {"run", "data", "config", "cache", "state"}) fs::create_directories(home / sub);
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("BRENVIK_CAMERA_PASSWORD");
  ::unsetenv("BRENVIK_LOGIN_PASSWORD");
  ::unsetenv("DISPLAY");
  start_bus();
  // The keyring needs DBUS_SESSION_BUS_ADDRESS, which start_bus sets only on success.
  if (error_.empty()) start_keyring();
}

KeyringSession::~KeyringSession() {
  if (keyring_pid_ > 0) {
    ::kill(keyring_pid_, SIGTERM);
    ::waitpid(keyring_pid_, nullptr, 0);
  }
  // With --fork the bus daemon is not a child of this process, so it is signalled but not waited
  // for.
  if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
}

void KeyringSession::start_bus() {
  // The address comes on the first line of output and the process number on the second.
  FILE* out = ::popen("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1", "r");
  if (out == nullptr) {
    error_ = "dbus-daemon could not be started";
    return;
  }
  char line[512] = {};
  std::string pid;
  if (std::fgets(line, sizeof line, out)) bus_address_ = line;
  if (std::fgets(line, sizeof line, out)) pid = line;
  ::pclose(out);
  while (!bus_address_.empty() && bus_address_.back() == '\n') bus_address_.pop_back();
  if (bus_address_.empty()) {
    error_ = "dbus-daemon gave no address";
    return;
  }
  // An empty or unreadable number gives 0, and the destructor then sends no signal.
  bus_pid_ = std::atoi(pid.c_str());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
}

void KeyringSession::start_keyring() {
  int input[2];
  if (::pipe(input) != 0) {
    error_ = "no pipe";
    return;
  }
  keyring_pid_ = ::fork();
  if (keyring_pid_ < 0) {
    error_ = "no fork";
    return;
  }
  if (keyring_pid_ == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::close(input[0]);
    ::close(input[1]);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    // the unlock password comes on stdin, never in the arguments
    ::execl("/usr/bin/gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock",
            "--components=secrets", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(input[0]);
  const auto length = static_cast<ssize_t>(std::strlen(kKeyringPassword));
  // Closing the write end after the password marks the end of input for the daemon.
  if (::write(input[1], kKeyringPassword, static_cast<std::size_t>(length)) != length) error_ = "the keyring took no password";
  ::close(input[1]);
}

bool KeyringSession::wait_until(const std::function<bool()>& ready) {
  // the daemon answers once it holds its name on the bus and has made the login keyring
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace brenvik::test
