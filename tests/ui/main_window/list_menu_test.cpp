// The device list's context menu and the warning marks of its rows, through real events.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenu>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>
#include <fstream>
#include <sstream>
#include <thread>

#include "discovery/discovery.h"
#include "discovery/listing.h"
#include "support/list_clicks.h"
#include "support/local_subnet.h"
#include "support/replies.h"
#include "ui/list_ctrl_styled.h"
#include "ui/main_window/gui_frontend.h"
#include "ui/main_window/kesmo_dlg.h"
#include "ui/main_window/kesmo_list_status.h"
#include "ui/main_window/update_progress.h"
#include "ui/port_scan_dlg.h"
#include "ui/ip_address_ctrl.h"

using namespace brenvik;
using namespace brenvik::ui;

namespace {

const QColor kWarningBackground(255, 228, 160);
const QColor kListBackground(217, 245, 245);

// A window without sockets or workers; boxes are recorded and answered OK.
struct Window {
  static KesmoOptions options(app::Timing timing) {
    KesmoOptions o;
    o.start_discovery = false;
    o.timing = timing;
    o.list_health_interval_ms = 50;
    o.port_probe = [](const std::string&, int, const net::StopFlag&) { return std::string("Closed!!!"); };
    return o;
  }
  explicit Window(app::Timing timing = {}) : dialog(options(timing)) {
    dialog.frontend().message_hook = [this](const app::MessageBoxRequest& box) {
      boxes.push_back(box);
      return app::MessageResult::Ok;
    };
    dialog.init_dialog();
  }
  CKesmoDlg dialog;
  std::vector<app::MessageBoxRequest> boxes;
  CListCtrlStyled* list() { return dialog.device_list(); }

  void reply(const std::vector<std::uint8_t>& datagram) {
    {
      std::lock_guard lock(dialog.state().device_table_lock);
      discovery::apply_reply(dialog.state(), datagram);
    }
    QCoreApplication::processEvents();  // the list changes, then the recompute after them
    QCoreApplication::processEvents();
  }
  void show() {
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
  }
  QPoint row_point(int row, int column = 4) {
    list()->scrollToItem(list()->item(row, column));
    return list()->visualItemRect(list()->item(row, column)).center();
  }
  // A right click on a row's cell: the button, then the context menu request the platform makes of it.
  QMenu* right_click(int row) { return test::right_click_row(list(), row); }
  static QMenu* shown_menu() {
    (void)QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; });
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
  }
  static QAction* action(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
      if (action->text() == text) return action;
    return nullptr;
  }
  // What the row's tool tip shows, as the tool tip's label renders it.
  QString tool_tip(int row) {
    QToolTip::hideText();
    if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); })) return QStringLiteral("(the tool tip stays)");
    QHelpEvent help(QEvent::ToolTip, row_point(row), list()->viewport()->mapToGlobal(row_point(row)));
    QApplication::sendEvent(list()->viewport(), &help);
    if (!QToolTip::isVisible()) return {};
    QTextDocument document;
    if (Qt::mightBeRichText(QToolTip::text()))
      document.setHtml(QToolTip::text());
    else
      document.setPlainText(QToolTip::text());
    return document.toPlainText();
  }
  QColor background(int row) {
    list()->clearSelection();
    const QRect cell = list()->visualItemRect(list()->item(row, 4));
    const QImage image = list()->viewport()->grab().toImage();
    return image.pixelColor(cell.left() + 4, cell.center().y());
  }
  std::vector<discovery::ListedCamera> listed() {
    std::lock_guard lock(dialog.state().device_table_lock);
    return discovery::listed_cameras(dialog.state());
  }
};

discovery::MacAddress mac(int n) { return {0x00, 0xa1, 0xb2, 0xc3, 0xd4, static_cast<std::uint8_t>(n)}; }

using test::local_address;

std::string read_file(const QString& path) {
  std::ifstream file(path.toStdString(), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

class ListMenuTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    if (local_address(1).empty()) QSKIP("this machine's subnet is too small for the test's cameras");
  }

  // "Save List..." writes what the core lists, CSV or JSON by the chosen name; a file that can't
  // be written is an error box and nothing else.
  void save_list_writes_the_listed_cameras() {
    QTemporaryDir directory;
    struct Case {
      const char* name;
      QString file;
      bool json;
      bool fails;
    };
    const Case cases[] = {{"csv", "list.csv", false, false},
                          {"json", "list.JSON", true, false},
                          {"no such directory", "missing/list.csv", false, true}};
    for (const Case& c : cases) {
      Window w;
      test::FullValues hostile;
      hostile.host = "=HYPERLINK(\"x\")";
      w.reply(test::full_reply(local_address(11), mac(1), hostile));
      w.reply(test::basic_reply(local_address(12), mac(2)));
      w.show();
      const QString path = directory.filePath(c.file);
      std::optional<FileDialogRequest> asked;
      w.dialog.file_dialog_hook = [&](const FileDialogRequest& request) {
        asked = request;
        return std::optional<QString>(path);
      };
      QMenu* menu = w.right_click(1);
      QVERIFY(menu != nullptr);
      QAction* save = Window::action(menu, "Save List...");
      QVERIFY2(save != nullptr, c.name);
      save->trigger();
      QVERIFY2(asked.has_value() && asked->for_saving, c.name);
      QVERIFY(asked->filter.contains("*.csv") && asked->filter.contains("*.json"));
      if (c.fails) {
        QCOMPARE(w.boxes.size(), std::size_t{1});
        QVERIFY2(w.boxes[0].text.find(path.toStdString()) != std::string::npos, w.boxes[0].text.c_str());
        QVERIFY(w.boxes[0].icon == app::MessageIcon::Error);
        QVERIFY(!QFile::exists(path));
        continue;
      }
      QVERIFY2(w.boxes.empty(), c.name);
      const std::string saved = read_file(path);
      const auto cameras = w.listed();
      QCOMPARE(cameras.size(), std::size_t{2});
      if (c.json) {
        const auto parsed = nlohmann::json::parse(saved);
        QCOMPARE(parsed, discovery::listing_json(cameras));
      } else {
        QCOMPARE(saved, discovery::listing_csv(cameras));
        QVERIFY(saved.rfind("item,ip,mac,", 0) == 0);
        QVERIFY(saved.find(",\"'=HYPERLINK(\"\"x\"\")\",") != std::string::npos);
      }
      // nothing left beside it
      QCOMPARE(QDir(directory.path()).entryList(QDir::Files | QDir::Hidden).size(), c.json ? 2 : 1);
    }
  }

  // The file dialog itself: with "JSON Files" chosen, a name typed without a suffix is saved as
  // JSON under that name with ".json"; saving over it again asks first, and No leaves it as it was.
  void save_list_takes_the_chosen_filter_and_asks_before_replacing() {
    QTemporaryDir directory;
    Window w;
    w.reply(test::full_reply(local_address(11), mac(1)));
    w.show();
    QString shown_filter;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      QVERIFY(dialog != nullptr);
      dialog->setDirectory(directory.path());
      auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
      QVERIFY(types != nullptr);
      const int json = types->findText(QStringLiteral("JSON Files"));
      QVERIFY(json >= 0);
      types->setFocus();
      while (types->currentIndex() != json) QTest::keyClick(types, Qt::Key_Down);
      shown_filter = dialog->selectedNameFilter();
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      QVERIFY(name != nullptr);
      name->setFocus();
      name->selectAll();
      QTest::keyClicks(name, QStringLiteral("cameras"));
      QTest::keyClick(name, Qt::Key_Return);
    });
    QMenu* menu = w.right_click(0);
    QVERIFY(menu != nullptr);
    Window::action(menu, "Save List...")->trigger();
    QVERIFY2(shown_filter.startsWith(QStringLiteral("JSON Files")), qPrintable(shown_filter));
    const QString saved = directory.filePath(QStringLiteral("cameras.json"));
    QVERIFY(QFile::exists(saved));
    QVERIFY(!QFile::exists(directory.filePath(QStringLiteral("cameras"))));
    QCOMPARE(nlohmann::json::parse(read_file(saved)), discovery::listing_json(w.listed()));
    QVERIFY(w.boxes.empty());

    // the same name again, now with a second camera listed: asked, and nothing replaced on No
    w.reply(test::basic_reply(local_address(12), mac(2)));
    const std::string before = read_file(saved);
    for (const app::MessageResult answer : {app::MessageResult::No, app::MessageResult::Yes}) {
      w.boxes.clear();
      w.dialog.frontend().message_hook = [&w, answer](const app::MessageBoxRequest& box) {
        w.boxes.push_back(box);
        return answer;
      };
      w.dialog.file_dialog_hook = [&](FileDialogRequest& request) {
        request.chosen_filter = QStringLiteral("JSON Files (*.json)");
        return std::optional<QString>(directory.filePath(QStringLiteral("cameras")));
      };
      menu = w.right_click(0);
      QVERIFY(menu != nullptr);
      Window::action(menu, "Save List...")->trigger();
      QCOMPARE(w.boxes.size(), std::size_t{1});
      QCOMPARE(w.boxes[0].caption, std::string("Save List"));
      QVERIFY(w.boxes[0].buttons == app::MessageButtons::YesNo);
      QVERIFY2(w.boxes[0].text.find(saved.toStdString() + " already exists") == 0, w.boxes[0].text.c_str());
      if (answer == app::MessageResult::No)
        QCOMPARE(read_file(saved), before);
      else
        QCOMPARE(nlohmann::json::parse(read_file(saved)).size(), std::size_t{2});
    }
  }

  void copy_puts_the_selected_row_on_the_clipboard() {
    Window w;
    w.reply(test::basic_reply(local_address(11), mac(1)));
    w.reply(test::basic_reply(local_address(12), mac(2)));
    w.show();
    QApplication::clipboard()->clear();
    QMenu* menu = w.right_click(1);
    QVERIFY(menu != nullptr);
    QVERIFY(w.list()->item(1, 0)->isSelected());  // the right click selected the row it was on
    QAction* copy = Window::action(menu, "Copy");
    QVERIFY(copy != nullptr && copy->isEnabled());
    copy->trigger();
    const QStringList lines = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].startsWith("item\tip\tmac\t"));
    QVERIFY(lines[1].startsWith(QString::fromStdString("2\t" + local_address(12) + "\t")));
  }

  // The menu key opens the menu on the selected row; its entries go by keyboard too.
  void menu_key_opens_the_menu_for_the_selected_row() {
    Window w;
    w.reply(test::basic_reply(local_address(11), mac(1)));
    w.reply(test::basic_reply(local_address(12), mac(2)));
    w.show();
    test::click_cell(w.list(), 0, 2);
    QApplication::clipboard()->clear();
    // the key, then what the platform makes of it: a keyboard menu request to the focus widget
    QTest::keyClick(w.dialog.windowHandle(), Qt::Key_Menu);
    QCOMPARE(QApplication::focusWidget(), w.list());
    QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(1, 1), w.list()->mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(QApplication::focusWidget(), &request);
    QMenu* menu = Window::shown_menu();
    QVERIFY(menu != nullptr);
    QVERIFY(Window::action(menu, "Open WEB") != nullptr);
    for (int step = 0; step < 5 && (menu->activeAction() == nullptr || menu->activeAction()->text() != "Copy"); ++step)
      QTest::keyClick(menu, Qt::Key_Down);
    QCOMPARE(menu->activeAction()->text(), QStringLiteral("Copy"));
    QTest::keyClick(menu, Qt::Key_Return);
    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
    QVERIFY(QApplication::clipboard()->text().contains(QString::fromStdString("\n1\t" + local_address(11) + "\t")));
  }

  // "Port Scan" of the menu acts on the row clicked, not on the one selected before, as the button
  // does after a click on that row.
  void port_scan_acts_on_the_clicked_row() {
    Window w;
    w.reply(test::basic_reply(local_address(11), mac(1)));
    w.reply(test::basic_reply(local_address(12), mac(2)));
    w.show();
    test::click_cell(w.list(), 0, 2);
    QMenu* menu = w.right_click(1);
    QVERIFY(menu != nullptr);
    // the selection moves away while the menu is open: the entry still means the row clicked
    w.list()->selectRow(0);
    QCoreApplication::processEvents();
    QAction* port_scan = Window::action(menu, "Port Scan");
    QVERIFY(port_scan != nullptr);
    std::string scanned;
    QTimer::singleShot(0, [&] {
      if (auto* dialog = qobject_cast<PortScanDlg*>(QApplication::activeModalWidget())) {
        scanned = dialog->address_control()->address();
        dialog->reject();
      }
    });
    port_scan->trigger();
    QCOMPARE(scanned, local_address(12));
    QVERIFY(w.list()->item(1, 0)->isSelected());
  }

  // Two cameras on one address are drawn in the warning colour with the sentence in their tool
  // tip; the camera beside them is not.
  void a_conflicting_row_is_marked_with_its_sentences() {
    Window w;
    const std::string shared = local_address(20);
    w.reply(test::basic_reply(shared, mac(1)));
    w.reply(test::basic_reply(local_address(21), mac(2)));
    w.reply(test::basic_reply(shared, mac(3)));
    w.show();
    QCOMPARE(w.list()->rowCount(), 3);
    QCOMPARE(w.background(0), kWarningBackground);
    QCOMPARE(w.background(1), kListBackground);
    QCOMPARE(w.background(2), kWarningBackground);
    const std::string expected = "Another camera (" + discovery::mac_list_text(mac(3)) +
                                 ") has the same IP address " + shared + ".";
    QCOMPARE(w.tool_tip(0), QString::fromStdString(expected));
    QCOMPARE(w.tool_tip(1), QString());
    QVERIFY(w.tool_tip(2).contains(QString::fromStdString(discovery::mac_list_text(mac(1)))));
    // a third on the address: two sentences, one a line
    w.reply(test::basic_reply(shared, mac(4)));
    const QStringList lines = w.tool_tip(0).split('\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[1].startsWith(QString::fromStdString("3 cameras share the address " + shared)));
    // the mark goes with the camera when the rows are sorted, and away with the conflict
    QHeaderView* header = w.list()->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + header->sectionSize(0) / 2, header->height() / 2));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();  // highest device number first
    QCOMPARE(w.list()->item_text(2, 0), QStringLiteral("2"));
    QCOMPARE(w.background(2), kListBackground);
    QCOMPARE(w.background(0), kWarningBackground);
  }

  void a_camera_that_moved_by_itself_says_so() {
    Window w;
    w.reply(test::basic_reply(local_address(30), mac(1)));
    w.show();
    QCOMPARE(w.tool_tip(0), QString());
    w.reply(test::basic_reply(local_address(31), mac(1)));
    QCOMPARE(w.list()->item_text(0, 1), QString::fromStdString(local_address(31)));
    QVERIFY2(w.tool_tip(0).startsWith(QString::fromStdString("First seen at " + local_address(30) + ", now answers from " +
                                                               local_address(31))),
             qPrintable(w.tool_tip(0)));
    QCOMPARE(w.background(0), kWarningBackground);
  }

  // Texts from cameras are shown as they are, never as markup.
  void a_host_name_with_markup_stays_literal() {
    Window w;
    test::FullValues values;
    values.host = "<b>x</b>&amp;";
    w.reply(test::full_reply(local_address(40), mac(1), values));
    w.reply(test::full_reply(local_address(41), mac(2), values));
    w.show();
    QCOMPARE(w.tool_tip(0), QStringLiteral("Another camera has the same host name <b>x</b>&amp;."));
  }

  // A camera that stops answering is marked without any change of the list.
  void a_silent_camera_is_marked_by_the_timer() {
    app::Timing timing;
    timing.search_step_ms = 10;
    timing.search_steps = 2;  // silent after 100 ms
    Window w(timing);
    w.reply(test::basic_reply(local_address(50), mac(1)));
    w.show();
    QCOMPARE(w.background(0), kListBackground);
    QTRY_VERIFY(w.tool_tip(0).contains("the camera stopped answering"));
    QCOMPARE(w.background(0), kWarningBackground);
  }

  // The "Status" column: what an update's engine tells from its own thread reaches the rows of its
  // cameras (found by MAC, also after a sort), a state during the run and the outcome after it;
  // a row shows its warnings outside a run.
  // The flash wait's time left, rounded up to the second.
  void time_left_reads_minutes_and_seconds() {
    const std::pair<long long, const char*> cases[] = {
        {600000, "10:00"}, {599001, "10:00"}, {599000, "9:59"}, {61000, "1:01"}, {1, "0:01"}, {0, "0:00"}, {-5, "0:00"}};
    for (const auto& [left, text] : cases) QCOMPARE(time_left_text(left), QString::fromLatin1(text));
  }

  void the_status_column_shows_a_runs_states_then_the_warnings() {
    Window w;
    const std::string shared = local_address(60);
    w.reply(test::basic_reply(shared, mac(1)));
    w.reply(test::basic_reply(local_address(61), mac(2)));
    w.reply(test::basic_reply(shared, mac(3)));
    w.reply(test::basic_reply(local_address(62), mac(4)));
    w.show();
    CListCtrlStyled* list = w.list();
    QCOMPARE(list->horizontalHeaderItem(DeviceListStatus::kColumn)->text(), QStringLiteral("Status"));
    const auto row_of = [&](int n) {
      for (int row = 0; row < list->rowCount(); ++row)
        if (list->item_text(row, 2) == QString::fromStdString(discovery::mac_list_text(mac(n)))) return row;
      return -1;
    };
    const auto status = [&](int n) { return list->item_text(row_of(n), DeviceListStatus::kColumn); };
    const auto duplicate = [&](int other) {
      return QString::fromStdString("Another camera (" + discovery::mac_list_text(mac(other)) +
                                    ") has the same IP address " + shared + ".");
    };
    QTRY_COMPARE(status(1), duplicate(3));
    QCOMPARE(status(2), QString());

    // cameras 1, 2 and 4 in the run, in that order
    std::vector<update::Target> targets(3);
    const int run_cameras[] = {1, 2, 4};
    const std::string addresses[] = {shared, local_address(61), local_address(62)};
    for (std::size_t i = 0; i < targets.size(); ++i) {
      targets[i].address = addresses[i];
      targets[i].mac = discovery::mac_list_text(mac(run_cameras[i]));
      targets[i].device_number = run_cameras[i];
      targets[i].list_row = run_cameras[i] - 1;
    }
    using update::CameraState;
    struct Told {
      std::size_t camera;
      CameraState state;
      const char* file = "";
      std::uint64_t sent = 0;
      std::uint64_t total = 0;
      std::int32_t file_kind = 0;
      std::int32_t result = 0;
    };
    session::MainState& state = w.dialog.state();
    const auto tell = [&](const std::vector<Told>& told) {
      std::thread engine([&] {
        for (const Told& t : told) {
          update::CameraEvent event;
          event.camera = t.camera;
          event.target = &targets[t.camera];
          event.state = t.state;
          event.file = t.file;
          event.sent = t.sent;
          event.total = t.total;
          event.file_kind = t.file_kind;
          event.result = t.result;
          state.update.events->camera_changed(event);
        }
      });
      engine.join();
    };
    state.update.phase.set(update::RunPhase::Uploading);
    state.update.job_choices.select_bin = 1;  // one file each
    w.dialog.frontend().expect_new_run();
    tell({{0, CameraState::Queued}, {1, CameraState::Queued}, {2, CameraState::Queued},
          {1, CameraState::Uploading, "bin", 0, 0, 1}, {1, CameraState::Uploading, "bin", 50, 100, 1}});
    QTRY_COMPARE(status(2), QStringLiteral("uploading bin 50%"));
    QCOMPARE(status(1), QStringLiteral("queued"));  // its warning waits for the run's end
    QCOMPARE(status(3), duplicate(1));              // not in the run
    QCOMPARE(status(4), QStringLiteral("queued"));

    // highest device number first: the texts go with their cameras
    QHeaderView* header = list->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + header->sectionSize(0) / 2, header->height() / 2));
    QCoreApplication::processEvents();
    QCOMPARE(list->item_text(0, 0), QStringLiteral("4"));
    QCOMPARE(row_of(1), 3);
    // rewritten with the warnings, once the batch of changes is in
    QTRY_COMPARE(status(1), QStringLiteral("queued"));
    QTRY_COMPARE(status(2), QStringLiteral("uploading bin 50%"));
    QTRY_COMPARE(status(3), duplicate(1));
    QCOMPARE(status(1), QStringLiteral("queued"));

    // camera 2 has the run's one file while camera 4 still waits for its own: "sent", not "queued"
    tell({{0, CameraState::Failed, "", 0, 0, 1, 2}, {1, CameraState::Uploading, "bin", 100, 100, 1},
          {1, CameraState::Queued, "", 0, 0, 1}});
    QTRY_COMPARE(status(2), QStringLiteral("sent"));
    QCOMPARE(status(4), QStringLiteral("queued"));
    tell({{2, CameraState::NotAttempted, "bin", 0, 0, 1, 6}, {1, CameraState::FlashWait, "", 0, 0, 1}});
    QTRY_COMPARE(status(2), QStringLiteral("flash wait"));
    QCOMPARE(status(1), QStringLiteral("upload failed, BIN: Encounter network error"));
    QCOMPARE(status(4), QStringLiteral("not attempted"));

    tell({{1, CameraState::Restarting, "", 0, 0, 1}});
    QTRY_COMPARE(status(2), QStringLiteral("restarting"));
    tell({{1, CameraState::Done, "", 0, 0, 1}});
    state.update.phase.set(update::RunPhase::Idle);
    // the outcome stays, and the warnings come back beside it
    QTRY_COMPARE(status(2), QStringLiteral("done"));
    QTRY_COMPARE(status(1), QStringLiteral("upload failed, BIN: Encounter network error; ") + duplicate(3));
    QCOMPARE(status(3), duplicate(1));
  }
};

QTEST_MAIN(ListMenuTest)
#include "list_menu_test.moc"
