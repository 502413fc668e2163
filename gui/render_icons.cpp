// Writes the window's icon as the PNG files of the hicolor theme: OUT_DIR/<N>x<N>/apps/NAME.png.
#include <QGuiApplication>
#include <QDir>
#include <cstdio>

#include "ui/main_window/app_icon.h"

int main(int argc, char** argv) {
  // The usage error exits with 2, while a failed write exits with 1.
  if (argc != 3) {
    std::fprintf(stderr, "usage: brenvik-render-icons OUT_DIR NAME\n");
    return 2;
  }
  // The application object exists before any icon picture is drawn or saved.
  QGuiApplication application(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[1]);
  const QString name = QString::fromLocal8Bit(argv[2]);
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    // For example, OUT_DIR "/tmp/icons" and size 48 give "/tmp/icons/48x48/apps".
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
    // mkpath also succeeds when the folder already exists; the first failure stops the run and
    // leaves the sizes already written in place.
    if (!QDir().mkpath(folder) || !brenvik::ui::app_icon_picture(size).save(folder + "/" + name + ".png", "PNG")) {
      std::fprintf(stderr, "brenvik-render-icons: can't write %s\n", qPrintable(folder));
      return 1;
    }
  }
  return 0;
}
