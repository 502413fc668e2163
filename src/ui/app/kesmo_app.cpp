#include "ui/app/kesmo_app.h"

#include <QApplication>
#include <cstdio>

#include "app/single_instance.h"
#include "ui/main_window/app_icon.h"
#include "ui/main_window/kesmo_dlg.h"

namespace brenvik::ui {

bool CKesmoApp::parse_arguments(const std::vector<std::string>& arguments, app::PathOverrides& paths,
                                std::string& error) {
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::string& option = arguments[index];
    if ((option == "--data-dir" || option == "--tftp-ini") && index + 1 < arguments.size()) {
      const std::filesystem::path value = arguments[++index];
      if (option == "--data-dir")
        paths.data_directory = value;
      else
        paths.tftp_settings_file = value;
      continue;
    }
    error = "usage: brenvik [--data-dir DIR] [--tftp-ini PATH] (unknown or incomplete: " + option + ")";
    return false;
  }
  return true;
}

int CKesmoApp::init_instance(int argc, char** argv) {
  QApplication application(argc, argv);
  std::vector<std::string> arguments;
  for (const QString& argument : QApplication::arguments().mid(1)) arguments.push_back(argument.toStdString());
  KesmoOptions options;
  std::string error;
  if (!parse_arguments(arguments, options.paths, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  // a second start ends silently; the running one is not brought forward
  if (app::another_instance_runs(app::runtime_directory())) return 0;
  QApplication::setWindowIcon(app_icon());
  CKesmoDlg window(std::move(options));
  window.exec();
  return 0;
}

}  // namespace brenvik::ui
