#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

namespace brenvik::test {

// A desktop session of the test's own: dbus-daemon on a private session bus and
// gnome-keyring-daemon unlocked with a test password, everything of it under `home`. Points this
// process's environment (HOME, XDG_*, DBUS_SESSION_BUS_ADDRESS) at it; ends both daemons when
// destroyed. No network: the bus is a local socket.
class KeyringSession {
 public:
  static constexpr const char* kKeyringPassword = "keyring-test-password";
  // Whether the daemons are installed (scripts/setup installs them).
  static bool available();

  explicit KeyringSession(const std::filesystem::path& home);
  ~KeyringSession();
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

  // Empty when the session came up; else what went wrong.
  const std::string& error() const { return error_; }
  pid_t bus_pid() const { return bus_pid_; }
  pid_t keyring_pid() const { return keyring_pid_; }
  const std::string& bus_address() const { return bus_address_; }
  // Waits until `ready` says the keyring answers; false when it never did.
  bool wait_until(const std::function<bool()>& ready);

 private:
  void start_bus();
  void start_keyring();
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
  std::string bus_address_;
  std::string error_;
};

}  // namespace brenvik::test
