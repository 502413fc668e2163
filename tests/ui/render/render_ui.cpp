// Renders every dialog and owner-drawn control of the GUI layer to PNG files in the folder given.
// Nothing here opens a socket: the port scan runs with a canned probe.
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QPixmap>
#include <QTimer>
#include <cstdio>

#include "session/main_state.h"
#include "support/quiet.h"
#include "ui/busy_progress_ctrl.h"
#include "ui/list_ctrl_styled.h"
#include "ui/password_dlg.h"
#include "ui/port_scan_dlg.h"
#include "ui/wait_dlg.h"

using namespace brenvik;
using namespace brenvik::ui;

namespace {

// Folder the PNG files go to; main sets it before the first save.
QDir out;

// Grabs the widget as drawn and, for zoom above 1, enlarges it with FastTransformation so each
// pixel becomes a sharp block; the path is printed so callers can collect the files.
void save(QWidget& widget, const QString& name, int zoom = 1) {
  QPixmap pixmap = widget.grab();
  if (zoom > 1) pixmap = pixmap.scaled(pixmap.size() * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  const QString path = out.filePath(name + ".png");
  pixmap.save(path);
  std::printf("%s\n", qPrintable(path));
}

// Runs a local event loop for ms so timers and queued updates, such as scan results, are handled
// before a grab.
void settle(int ms = 50) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // Uses the first argument, or ui-render under the working folder; mkpath creates it if missing.
  out = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("ui-render"));
  out.mkpath(".");

  // The same bar in mode 2 at two neighbouring positions, each saved at four times its size.
  for (int position : {50, 52}) {
    CBusyProgressCtrl bar(20, 0);
    bar.resize(220, 14);
    bar.show();
    bar.set_mode(2);
    bar.set_position(position);
    save(bar, QStringLiteral("busy-progress-%1").arg(position), 4);
  }
  {
    CBusyProgressCtrl bar(10, 0);
    bar.resize(220, 14);
    bar.show();
    bar.set_position(3);
    save(bar, "busy-style1-position3", 4);
  }
  {
    QWidget window;
    window.resize(460, 120);
    auto* list = new CListCtrlStyled(&window);
    list->setGeometry(0, 0, 460, 120);
    list->set_extended_style(kLvsExGridLines | kLvsExFullRowSelect);
    list->set_text_background_colour(QColor(217, 245, 245));
    list->set_selection_background(QColor(160, 210, 210));
    list->set_selection_text_colour(Qt::black);
    list->insert_column(0, "Item", kLvcfmtCenter, 40);
    // A title longer than its 100-pixel column, to show how the header cuts it.
    list->insert_column(1, "A title much too long for its column", kLvcfmtCenter, 100);
    list->insert_column(2, "Status", kLvcfmtCenter, 200);
    for (int row = 0; row < 3; ++row) {
      list->insert_row(row, QString::number(row + 1));
      list->set_item_text(row, 1, "HTTP (80)");
    }
    list->selectRow(1);
    window.show();
    save(window, "styled-list", 2);
    save(*list->horizontalHeader(), "skin-header", 4);
  }

  // The login and wait dialogs share this state; its frontend stays silent.
  test::SilentFrontend frontend;
  session::MainState state(frontend);
  {
    CPasswordDlg dialog(state);
    dialog.show();
    save(dialog, "login-dialog");
  }
  {
    state.import_request = 1;
    CWaitDlg dialog(state);
    dialog.show();
    settle(400);
    save(dialog, "wait-dialog");
    // Stops the wait dialog and clears import_request so the state is left without a pending
    // import.
    dialog.on_stop();
    state.import_request = 0;
  }
  {
    // Answers at once, Closed!!! for port 21 and Connect OK for the rest, and never looks at the
    // address or the stop flag.
    const netcfg::PortProbe canned = [](const std::string&, int port, const net::StopFlag&) {
      return std::string(port == 21 ? "Closed!!!" : "Connect OK");
    };
    PortScanDlg dialog("192.168.0.100", canned, {10, 2000});
    dialog.show();
    // With a 10 ms pause, 300 ms is enough for all three rows to show their answers.
    settle(300);
    dialog.list()->selectRow(0);
    save(dialog, "port-scan-dialog");
    dialog.accept();
  }
  return 0;
}
