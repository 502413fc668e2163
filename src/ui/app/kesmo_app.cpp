/*
 * Reads the command line and either prints help or the version without creating a QApplication, or
 * starts the GUI. The arguments are parsed once as given. When that fails and some argument starts
 * with a single dash, they are parsed a second time from the list QApplication leaves after
 * removing its own options. A second instance ends with status 0 before any log or window exists.
 * The log sink, the keyring and its fallback store live on this function's stack while the modal
 * main window runs, and the fallback's warning reaches the window through a pointer set once the
 * window exists.
 */
#include "ui/app/kesmo_app.h"

#include <QApplication>
#include <algorithm>
#include <cstdio>

#include "app/paths.h"
#include "app/single_instance.h"
#include "common/version.h"
#include "credentials/keyring/secret_service_store.h"
#include "ui/main_window/app_icon.h"
#include "ui/main_window/gui_frontend.h"
#include "ui/main_window/kesmo_dlg.h"

namespace brenvik::ui {

namespace {
// Only these three options consume the argument that follows them.
bool takes_value(const std::string& option) {
  return option == "--data-dir" || option == "--tftp-ini" || option == "--log";
}
}  // namespace

std::string CKesmoApp::help_text() {
  return "Usage: brenvik [OPTIONS]\n"
         "Brenvik: maintenance of IP cameras on the local network (the window).\n"
         "\n"
         "Options:\n"
         "  --data-dir DIR   folder of the program's files (TFTP root, archives)\n"
         "                   (default ~/.local/share/brenvik)\n"
         "  --tftp-ini PATH  TFTP server settings file (default ~/.config/brenvik/brenvik.ini)\n"
         "  --log FILE       log file (default $XDG_STATE_HOME/brenvik/brenvik.log)\n"
         "  --no-log         write no log file\n"
         "  --help           print this help and exit\n"
         "  --version        print the version and exit\n";
}

bool CKesmoApp::parse_arguments(const std::vector<std::string>& arguments, LaunchOptions& options,
                                std::string& error) {
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::string& option = arguments[index];
    if (option == "--version") {
      options.version = true;
      continue;
    }
    if (option == "--help" || option == "-h") {
      options.help = true;
      continue;
    }
    // --no-log counts only before any --log FILE. After one, it is not matched here, and since it
    // takes no value it falls through to the error. So "--log a --no-log" is refused, just as
    // "--no-log --log a" is refused by the check below.
    if (option == "--no-log" && !options.log.file) {
      options.log.disabled = true;
      continue;
    }
    // A value option given as the last argument has nothing to take and is refused. A repeated
    // option keeps its last value.
    if (takes_value(option) && index + 1 < arguments.size() && !(option == "--log" && options.log.disabled)) {
      const std::filesystem::path value = arguments[++index];
      if (option == "--data-dir")
        options.paths.data_directory = value;
      else if (option == "--tftp-ini")
        options.paths.tftp_settings_file = value;
      else
        options.log.file = value;
      continue;
    }
    error = "usage: brenvik [--data-dir DIR] [--tftp-ini PATH] [--log FILE | --no-log] [--help] [--version] "
            "(unknown, incomplete or contradicting: " + option + ")";
    return false;
  }
  return true;
}

int CKesmoApp::init_instance(int argc, char** argv) {
  // argv[0] is the program and is skipped; with argc 0 the range is empty.
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Qt's own options (-platform, -style, ...) are Qt's to take, not ours to refuse
  LaunchOptions options;
  std::string error;
  const auto parse = [&] { return parse_arguments(arguments, options, error); };
  // --help and --version print without a display, so help2man and a terminal without one can ask
  const bool parsed = parse();
  // --help wins when both are given.
  if (parsed && (options.help || options.version)) {
    std::fputs(options.help ? help_text().c_str() : (std::string(kVersionText) + "\n").c_str(), stdout);
    return 0;
  }
  // A single dash followed by anything but a dash marks a possible Qt option such as -platform.
  // "-h" matches too, but this only matters when parsing failed.
  const bool qt_options = std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
    return argument.size() > 1 && argument[0] == '-' && argument[1] != '-';
  });
  if (!parsed && !qt_options) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  QApplication application(argc, argv);
  arguments.clear();
  for (const QString& argument : QApplication::arguments().mid(1)) arguments.push_back(argument.toStdString());
  // Options and error are reset so that nothing from the first pass leaks into the second.
  options = {};
  error.clear();
  if (!parse()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  // a second start ends silently; the running one is not brought forward
  if (app::another_instance_runs(app::runtime_directory())) return 0;
  const LogFileSink log(app::with_standard_log(options.log), std::string(kVersionText) + ", brenvik started");
  QApplication::setWindowIcon(app_icon());
  // per-camera credentials in the desktop's keyring; without one the window says so once
  credentials::SecretServiceStore keyring;
  CKesmoDlg* shown = nullptr;
  // Warnings raised before the window exists, while shown is still null, are dropped. The lambda
  // holds shown by reference, so it sees the assignment made after construction.
  credentials::FallbackStore store(keyring, [&shown](const std::string& why) {
    if (shown == nullptr) return;
    app::MessageBoxRequest box;
    box.text = "Per-camera credentials are unavailable (" + why + "); the site default is used.";
    box.caption = "Credentials";
    box.icon = app::MessageIcon::Warning;
    shown->frontend().show_message(box);
  });
  KesmoOptions window_options;
  window_options.paths = options.paths;
  window_options.credential_store = &store;
  CKesmoDlg window(std::move(window_options));
  shown = &window;
  window.exec();
  // The exit status is 0 however the window was closed.
  return 0;
}

}  // namespace brenvik::ui
