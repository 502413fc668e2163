/*
 * Implements the credentials subcommands set, import, list and forget. Each runs on a freshly
 * opened Secret Service store through with_store, which fails the command with one notice when the
 * keyring can't be reached. Passwords come from environment variables or from an echo-free prompt
 * on the terminal. Files are read through a buffer that is wiped before returning. Import
 * validates the whole CSV before touching the keyring and puts back the earlier entries if a store
 * fails part way, so it stores all rows or none. Every runner returns an exit code, which its
 * callback writes into globals.exit_code.
 */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cli/commands.h"
#include "cli/credential_lookup.h"
#include "credentials/credentials_csv.h"
#include "credentials/keyring/secret_service_store.h"

namespace brenvik::cli {
namespace {

struct SetOptions {
  std::string mac;
  std::string user;
  std::string login_id;
};

// Reads one line from the terminal with echo off; nothing when there is no terminal.
std::optional<Secret> prompt_secret(const std::string& question) {
  // Opening /dev/tty rather than using stdin lets the prompt work with stdin or stdout redirected;
  // O_NOCTTY keeps it from becoming the controlling terminal.
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  termios saved{};
  // Without terminal modes the line is still read, but echo is left as it was.
  const bool has_modes = ::tcgetattr(tty, &saved) == 0;
  if (has_modes) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the final newline, so the cursor moves on after the hidden answer.
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  // A failed write only loses the question; the answer is read either way.
  [[maybe_unused]] const auto written = ::write(tty, question.data(), question.size());
  Secret answer;
  char c = 0;
  while (true) {
    const ssize_t got = ::read(tty, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    // End of input or a read error ends the line as a newline does, so whatever was typed so far
    // is returned, possibly empty.
    if (got <= 0 || c == '\n') break;
    // Characters past 1024 are still read and dropped, so the rest of an overlong line does not
    // stay pending on the terminal.
    if (answer.size() < 1024) answer.append(std::string_view(&c, 1));
  }
  // Clears the last character read from the stack variable.
  c = 0;
  // TCSAFLUSH drops any unread input before echo is restored.
  if (has_modes) ::tcsetattr(tty, TCSAFLUSH, &saved);
  ::close(tty);
  return answer;
}

// The environment wins over the prompt. With neither available, the result is an empty Secret,
// which run_set counts as no password.
Secret password_from(const char* variable, const std::string& question) {
  if (const char* value = std::getenv(variable)) return Secret(value);
  if (auto answer = prompt_secret(question)) return *answer;
  return {};
}

void print_unavailable(const credentials::CredentialStore& store) { print_credentials_unavailable(store.last_error()); }

// Yields nothing on an open or read error or for a file over 4 MiB (4u << 20 = 4194304 bytes). The
// size is tested after each read, so text can pass the limit by one chunk before the next pass
// rejects it.
std::optional<WipedString> read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  WipedString text;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // The stack buffer is wiped on every exit before the error and size decide between nothing and
    // the text.
    if (got <= 0 || text.size() > (4u << 20)) {
      ::explicit_bzero(buffer, sizeof buffer);
      ::close(fd);
      if (got < 0 || text.size() > (4u << 20)) return std::nullopt;
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

int run_set(credentials::CredentialStore& store, const SetOptions& options) {
  // The normalized form is what gets stored as camera.mac and shown in the prompt and messages.
  const auto mac = credentials::normalize_mac(options.mac);
  if (!mac) {
    std::fprintf(stderr, "Error: not a MAC address: %s\n", options.mac.c_str());
    return kExitUsage;
  }
  credentials::CameraCredentials camera;
  camera.mac = *mac;
  camera.user = options.user;
  camera.login_id = options.login_id;
  camera.password = password_from("BRENVIK_CAMERA_PASSWORD", "Camera password for " + *mac + ": ");
  // A login password is asked for only when a login ID is given or its variable is set, so an
  // entry with HTTP credentials alone needs one prompt.
  if (!options.login_id.empty() || std::getenv("BRENVIK_LOGIN_PASSWORD") != nullptr)
    camera.login_password = password_from("BRENVIK_LOGIN_PASSWORD", "Login password for " + *mac + ": ");
  // An entry with every field empty is refused as a usage error instead of being stored.
  if (camera.user.empty() && camera.password.empty() && camera.login_id.empty() && camera.login_password.empty()) {
    std::fprintf(stderr, "Error: nothing to store for %s\n", mac->c_str());
    return kExitUsage;
  }
  if (!store.store(camera)) {
    print_unavailable(store);
    return kExitFailed;
  }
  std::printf("Stored the credentials of %s\n", mac->c_str());
  return kExitOk;
}

int run_import(credentials::CredentialStore& store, const std::string& path) {
  const auto text = read_small_file(path);
  if (!text) {
    std::fprintf(stderr, "Error: cannot read %s\n", path.c_str());
    return kExitFailed;
  }
  const auto parsed = credentials::parse_credentials_csv(std::string_view(text->data(), text->size()));
  if (!parsed.errors.empty()) {
    for (const auto& error : parsed.errors) std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    std::fprintf(stderr, "Error: nothing imported\n");
    return kExitFailed;
  }
  // the entries that were there before, to put back when the keyring fails half way
  std::vector<std::optional<credentials::CameraCredentials>> before;
  for (const auto& camera : parsed.cameras) {
    before.push_back(store.find(camera.mac));
    // Nothing found with an error set means the keyring failed, not that the camera is new.
    // Stopping here leaves before shorter than the CSV, which marks the import failed before
    // anything is written.
    if (!before.back() && !store.last_error().empty()) break;
  }
  std::size_t stored = 0;
  bool failed = before.size() != parsed.cameras.size();
  // Example: with three rows and the second store failing, stored ends at 1 and only the first row
  // is put back.
  while (!failed && stored < parsed.cameras.size()) {
    if (!store.store(parsed.cameras[stored])) failed = true;
    else ++stored;
  }
  if (failed) {
    // Saved first, since the restoring store and forget calls below can change last_error.
    const std::string reason = store.last_error();
    for (std::size_t i = 0; i < stored; ++i) {
      // A camera that had an entry gets its old one back; a camera that was new is forgotten
      // again.
      if (before[i]) store.store(*before[i]);
      else store.forget(parsed.cameras[i].mac);
    }
    std::fprintf(stderr, "Per-camera credentials are unavailable (%s); nothing imported.\n", reason.c_str());
    return kExitFailed;
  }
  std::printf("Imported the credentials of %zu cameras\n", parsed.cameras.size());
  return kExitOk;
}

int run_list(credentials::CredentialStore& store) {
  const auto cameras = store.list();
  if (!cameras) {
    print_unavailable(store);
    return kExitFailed;
  }
  // Only MAC and user name are printed; no password field is written out.
  for (const auto& camera : *cameras)
    std::printf("%s %s\n", camera.mac.c_str(), camera.user.empty() ? "(site default user)" : camera.user.c_str());
  return kExitOk;
}

int run_forget(credentials::CredentialStore& store, const std::string& text) {
  const auto mac = credentials::normalize_mac(text);
  if (!mac) {
    std::fprintf(stderr, "Error: not a MAC address: %s\n", text.c_str());
    return kExitUsage;
  }
  if (!store.forget(*mac)) {
    print_unavailable(store);
    return kExitFailed;
  }
  std::printf("Forgot the credentials of %s\n", mac->c_str());
  return kExitOk;
}

// Runs a command on the desktop keyring; without one it says so once and fails.
template <typename Body>
void with_store(GlobalOptions& globals, Body body) {
  // A new store per command. reachable() is checked first, so a missing keyring gives one notice
  // and kExitFailed before any runner starts.
  credentials::SecretServiceStore store;
  if (!store.reachable()) {
    print_unavailable(store);
    globals.exit_code = kExitFailed;
    return;
  }
  globals.exit_code = body(store);
}

}  // namespace

void register_credentials_command(CLI::App& app, GlobalOptions& globals) {
  auto* credentials =
      app.add_subcommand("credentials", "per-camera credentials in the desktop keyring (Secret Service)");
  credentials->require_subcommand(1);

  // The options live in shared_ptrs captured by value: CLI11 fills them during parsing, and the
  // callback reads them after this function has returned.
  auto set_options = std::make_shared<SetOptions>();
  auto* set = credentials->add_subcommand(
      "set", "store a camera's own credentials; passwords from BRENVIK_CAMERA_PASSWORD and BRENVIK_LOGIN_PASSWORD "
             "or asked for without echo");
  set->add_option("--mac", set_options->mac, "the camera's MAC address")->required();
  set->add_option("--user", set_options->user, "HTTP user name (empty: the site default)");
  set->add_option("--login-id", set_options->login_id, "configuration login ID (empty: the site default)");
  set->callback([&globals, set_options] {
    with_store(globals, [&](credentials::CredentialStore& store) { return run_set(store, *set_options); });
  });

  auto file = std::make_shared<std::string>();
  auto* import = credentials->add_subcommand(
      "import", "store the cameras of a CSV file (header: mac,user,password,login_id,login_password); all or none");
  import->add_option("FILE", *file, "the CSV file")->required();
  import->callback([&globals, file] {
    with_store(globals, [&](credentials::CredentialStore& store) { return run_import(store, *file); });
  });

  auto* list = credentials->add_subcommand("list", "the cameras with their own credentials and their user names");
  // run_list already has the body's signature, so it is passed as is.
  list->callback([&globals] { with_store(globals, run_list); });

  auto forget_mac = std::make_shared<std::string>();
  auto* forget = credentials->add_subcommand("forget", "remove a camera's own credentials");
  forget->add_option("--mac", *forget_mac, "the camera's MAC address")->required();
  forget->callback([&globals, forget_mac] {
    with_store(globals, [&](credentials::CredentialStore& store) { return run_forget(store, *forget_mac); });
  });
}

}  // namespace brenvik::cli
