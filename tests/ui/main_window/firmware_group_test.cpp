// The "Update Firmware" group's file dialogs, driven by clicks on the window's own buttons.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "support/test_window.h"
#include "ui/main_window/gui_frontend.h"
#include "ui/main_window/kesmo_dlg.h"

using namespace brenvik;
using namespace brenvik::ui;

namespace {

using Window = test::TestWindow;

}  // namespace

// Each case builds its own window, so boxes recorded in one case do not carry into the next.
class FirmwareGroupTest : public QObject {
  Q_OBJECT

 private slots:
  // Three browse buttons against the 259-character limit: a path of exactly 259 characters lands
  // in its edit box, while 260 or more leaves the edit empty and raises one error box.
  void a_browsed_path_longer_than_the_dialog_buffer_is_refused_not_cut() {
    struct Case {
      int button;
      int edit;
      int length;
      bool refused;
    };
    // Each case is button id, edit id, total path length and the expected refusal; button 1036 is
    // tried on both sides of the limit, at 259 and 260.
    const Case cases[] = {{1036, 1037, 259, false}, {1036, 1037, 260, true}, {1031, 1040, 300, true},
                          {1051, 1049, 400, true}};
    for (const Case& c : cases) {
      Window w;
      // The folder gets length minus 8 characters, since the two slashes and "fw.bin" make up the
      // other eight: for 259 that is "/", 251 d's and "/", giving a path of 259.
      const QString folder = "/" + QString(c.length - 8, QChar('d')) + "/";
      const QString path = folder + "fw.bin";
      QCOMPARE(path.size(), c.length);
      w.answer_file_dialogs(path);
      w.get<QPushButton>(c.button)->click();
      QCOMPARE(w.get<QLineEdit>(c.edit)->text(), c.refused ? QString() : path);
      QCOMPARE(w.boxes.size(), std::size_t{c.refused ? 1u : 0u});
      if (!c.refused) continue;
      QCOMPARE(w.boxes[0].text, std::string("File path is longer than 259 characters, not supported !"));
      QCOMPARE(w.boxes[0].caption, std::string("Error"));
      // For button 1031 the refusal also leaves the stored bin file name empty, not only the edit
      // box.
      if (c.button == 1031) QVERIFY(w.dialog.state().update.choices.bin_file_name.empty());
    }
  }

  // The file dialog itself, on the offscreen platform: its filter entries read as descriptions.
  void the_dialogs_filter_entries_read_as_description_only() {
    struct Case {
      int button;
      QStringList entries;
    };
    // The typed entry shows only its description, while "All Files" keeps its pattern in the
    // label.
    const Case cases[] = {{1036, {"Cfg Files", "All Files (*.*)"}},
                          {1035, {"Def Files", "All Files (*.*)"}},
                          {1031, {"Bin Files", "All Files (*.*)"}}};
    for (const Case& c : cases) {
      Window w;
      QStringList shown;
      QStringList filters;
      // The click opens a modal dialog, so this single shot fires inside the dialog's event loop;
      // it records the combo texts and filters, then rejects the dialog so the click can return.
      QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
        QVERIFY(types);
        for (int i = 0; i < types->count(); ++i) shown << types->itemText(i);
        filters = dialog->nameFilters();
        dialog->reject();
      });
      w.get<QPushButton>(c.button)->click();
      QCOMPARE(shown, c.entries);
      // "All Files" lists every file, also one without a dot, as the platform it came from does
      QVERIFY(filters.size() == 2 && filters[1].endsWith("(*)"));
    }
  }

  // The [update] keys as the window's session read them at start-up: a value it could not take is
  // told in one box, and "Start" runs with what was taken.
  void the_settings_files_update_keys_reach_start_and_a_bad_one_is_told() {
    struct Case {
      const char* text;
      int parallel;
      QStringList told;
    };
    // The second case has two bad keys, parallel 40 outside 1 to 16 and verify "maybe"; both are
    // told as lines of one box, and parallel falls back to 1.
    const Case cases[] = {
        {"[update]\nparallel = 3\n", 3, {}},
        {"[update]\nparallel = 40\nverify = maybe\n", 1,
         {"[update] parallel must be a number from 1 to 16, not \"40\"; using 1",
          "[update] verify must be 1 or 0 (or yes/no, on/off, true/false); using 0"}},
    };
    for (const Case& c : cases) {
      QTemporaryDir dir;
      const QString file = dir.filePath("brenvik.conf");
      {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(c.text);
        QVERIFY(out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
      }
      KesmoOptions options = Window::options();
      options.paths.settings_file = file.toStdString();
      Window w(std::move(options));
      std::vector<app::MessageBoxRequest> at_start = w.boxes;
      QCOMPARE(at_start.size(), std::size_t{c.told.isEmpty() ? 0u : 1u});
      if (!c.told.isEmpty()) {
        QCOMPARE(at_start[0].caption, std::string("Settings"));
        QStringList lines = QString::fromStdString(at_start[0].text).split('\n');
        // Each told line starts with the settings file path and ": "; removing that prefix leaves
        // texts that compare with the expected ones.
        for (QString& line : lines) line.remove(file + ": ");
        QCOMPARE(lines, c.told);
      }
      // After Start, the update state holds the parallel value read from the file, or 1 where the
      // file's value was refused.
      QTest::mouseClick(w.get<QPushButton>(1030), Qt::LeftButton);
      QCOMPARE(w.dialog.state().update.parallel, c.parallel);
    }
  }
};

QTEST_MAIN(FirmwareGroupTest)
#include "firmware_group_test.moc"
