// The Export and Import buttons' file dialogs, driven as the user drives them: a name typed into the
// dialog and Enter.
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <fstream>

#include "discovery/discovery.h"
#include "support/replies.h"
#include "support/test_window.h"
#include "ui/list_ctrl_styled.h"
#include "ui/main_window/gui_frontend.h"
#include "ui/main_window/kesmo_dlg.h"

using namespace brenvik;
using namespace brenvik::ui;

namespace {

// A window without sockets or workers, one camera listed and marked; the login is cancelled, so the
// command stops right after its file dialog.
struct Window : test::TestWindow {
  Window() {
    dialog.login_hook = [] { return std::optional<config::Login>(); };
    dialog.show();
    {
      std::lock_guard lock(dialog.state().device_table_lock);
      // a camera of the full form: the configuration buttons are enabled for it only
      discovery::apply_reply(dialog.state(), test::full_reply("10.77.1.10", {0x00, 0xa1, 0xb2, 0xc3, 0xd4, 1}, {}));
    }
    QCoreApplication::processEvents();
    dialog.device_list()->selectRow(0);
    QCoreApplication::processEvents();
  }
};

// What the user met in the file dialog.
struct Answered {
  bool found_dialog = false;
  bool asked_to_replace = false;
};

// Types name into the file dialog once it is up and presses Enter. A question that follows is
// noted and answered "No", and the dialog cancelled. Gives up after about two seconds.
void type_into_file_dialog(const QString& name, std::shared_ptr<Answered> answered, int tries = 200) {
  auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
  if (!dialog) {
    if (tries > 0) QTimer::singleShot(10, [name, answered, tries] { type_into_file_dialog(name, answered, tries - 1); });
    return;
  }
  answered->found_dialog = true;
  auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (!edit) {
    dialog->reject();
    return;
  }
  edit->setFocus();
  edit->setText(name);
  QPointer<QFileDialog> guarded(dialog);
  QTimer::singleShot(200, [guarded, answered] {
    // still up after Enter: something is asked, or the name was not taken
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (!box || !box->isVisible()) continue;
      answered->asked_to_replace = true;
      box->reject();
    }
    QTimer::singleShot(0, [guarded] {
      if (guarded && guarded->isVisible()) guarded->reject();
    });
  });
  QTest::keyClick(edit, Qt::Key_Return);
}

}  // namespace

class ArchiveDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void export_name_gets_gz_and_an_existing_file_raises_no_question() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    std::ofstream(folder.filePath("taken.gz").toStdString()) << "somebody's file";
    struct Case {
      QString typed;
      QString expected;
    };
    const Case cases[] = {
        {"backup", "backup.gz"},
        {"site.tar.gz", "site.tar.gz"},
        {"taken.gz", "taken.gz"},  // the move will refuse it; nothing is asked now
    };
    for (const Case& c : cases) {
      Window w;
      auto answered = std::make_shared<Answered>();
      const QString typed = folder.filePath(c.typed);
      QTimer::singleShot(0, [typed, answered] { type_into_file_dialog(typed, answered); });
      QTest::mouseClick(w.dialog.control_as<QPushButton>(7), Qt::LeftButton);
      QVERIFY(answered->found_dialog);
      QVERIFY2(!answered->asked_to_replace, qPrintable(c.typed));
      QCOMPARE(QString::fromStdString(w.dialog.state().export_destination_path.str()), folder.filePath(c.expected));
      QVERIFY(w.boxes.empty());
    }
  }

  void import_name_without_extension_finds_the_gz_file() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    std::ofstream(folder.filePath("site.gz").toStdString()) << "an archive";
    Window w;
    w.dialog.state().program_directory = folder.path().toStdString();
    auto answered = std::make_shared<Answered>();
    const QString typed = folder.filePath("site");
    QTimer::singleShot(0, [typed, answered] { type_into_file_dialog(typed, answered); });
    QTest::mouseClick(w.dialog.control_as<QPushButton>(6), Qt::LeftButton);
    QVERIFY(answered->found_dialog);
    // the chosen file became the import archive; the cancelled login stopped the command there
    std::ifstream archive(folder.filePath("tmp_import_gz").toStdString());
    std::string content;
    std::getline(archive, content);
    QCOMPARE(content, std::string("an archive"));
  }
};

QTEST_MAIN(ArchiveDialogsTest)
#include "archive_dialogs_test.moc"
