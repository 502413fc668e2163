#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>
#include <QTimer>
#include <QUrl>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <map>
#include <QtTest>
#include <set>
#include <thread>

#include "discovery/discovery.h"
#include "support/list_clicks.h"
#include "support/local_subnet.h"
#include "support/painted_text.h"
#include "support/replies.h"
#include "support/test_window.h"
#include "ui/control_ids.h"
#include "ui/dialog_units.h"
#include "ui/ip_address_ctrl.h"
#include "ui/list_ctrl_styled.h"
#include "ui/main_window/gui_frontend.h"
#include "ui/main_window/kesmo_dlg.h"
#include "ui/wait_dlg.h"
#include "update/update_job.h"

using namespace brenvik;
using namespace brenvik::ui;

namespace {

// The test window and the list's clicks these tests make on it.
struct Window : test::TestWindow {
  using test::TestWindow::TestWindow;
  QString cell(int row, int column) { return dialog.device_list()->item_text(row, column); }
  void tick(int row, bool on) {
    dialog.device_list()->item(row, 0)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    QCoreApplication::processEvents();
  }
  void select(int row) {
    dialog.device_list()->selectRow(row);
    QCoreApplication::processEvents();
  }
  // A mouse click on the middle of a column's header section.
  void click_header(int column) {
    QHeaderView* header = dialog.device_list()->horizontalHeader();
    const QPoint middle(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->viewport()->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, middle);
    QCoreApplication::processEvents();
  }
};

discovery::MacAddress mac(int n) { return {0x00, 0xa1, 0xb2, 0xc3, 0xd4, static_cast<std::uint8_t>(n)}; }

// The text painted inside a cell, if any.
std::optional<test::PaintedText> painted_in(const std::vector<test::PaintedText>& texts, const QRect& cell) {
  for (const test::PaintedText& text : texts)
    if (cell.contains(text.extent().center().toPoint())) return text;
  return std::nullopt;
}

const int kSelectionDependent[] = {4, 5, 1013, 6, 7, 8, 9, 10, 1007, 1016, 1008, 1009, 1018};

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void controls_have_their_numbers_captions_and_tool_tips() {
    Window w;
    QCOMPARE(w.dialog.windowTitle(), QStringLiteral("Brenvik 1.0.2514"));
    const std::pair<int, const char*> buttons[] = {
        {1, "Exit"},         {3, "Search"},         {4, "Set"},         {5, "Open WEB"},
        {6, "Import"},       {7, "Export"},         {8, "Copy"},        {9, "Apply"},
        {10, "Port Scan"},   {11, "Auto asign IP"}, {12, "Enable DHCP ( v )"}, {13, "Disable DHCP ( x )"},
        {1045, "FactoryDefault"}, {1030, "Start"},  {1052, "Select All"}, {1032, "Select Cfg"},
        {1033, "Select Def 1"}, {1039, "Select Def 2"}, {1046, "Select Def 3"}, {1047, "Select Def 4"},
        {1034, "Select Bin"}, {1043, "Hardware  Reset"}, {1044, "Hardware  Reboot"}, {1036, "..."}};
    for (const auto& [id, caption] : buttons) {
      auto* button = w.get<QAbstractButton>(id);
      QVERIFY2(button, qPrintable(QString::number(id)));
      QCOMPARE(button->text(), QString::fromLatin1(caption));
    }
    const std::map<int, QString> tips = {{3, "Search Camera"},
                                         {4, "Set the setting to camera"},
                                         {5, "Open WEB"},
                                         {6, "Import Camera configuration"},
                                         {7, "Export Camera configuration"},
                                         {8, "Copy camera configuration"},
                                         {9, "Apply configuration to camera"}};
    for (QWidget* widget : w.dialog.findChildren<QWidget*>()) {
      const QString name = widget->objectName();
      if (!name.startsWith("ctl")) continue;
      const int id = name.mid(3).toInt();
      const auto tip = tips.find(id);
      QCOMPARE(widget->toolTip(), tip == tips.end() ? QString() : tip->second);
    }
    QVERIFY(!w.enabled(1001));  // "Search List" shown disabled, its controls are not
    QVERIFY(w.enabled(1054) && w.enabled(1000) && w.enabled(1052));
    QVERIFY(qobject_cast<QPushButton*>(w.dialog.control(1))->isDefault());
    for (int id : kSelectionDependent) QVERIFY2(!w.enabled(id), qPrintable(QString::number(id)));
    QVERIFY(w.enabled(1006));
    QCOMPARE(w.get<IpAddressCtrl>(1055)->address(), std::string("192.168.0.100"));
    QCOMPARE(w.get<IpAddressCtrl>(1056)->address(), std::string("192.168.0.101"));
    QCOMPARE(w.get<QLineEdit>(1013)->text(), QStringLiteral("80"));
    auto* list = w.dialog.device_list();
    // the list's own columns, then the update's "Status" at the right
    const char* titles[] = {"Item", "IP", "MAC", "Port", "DDNS1", "DDNS2", "GateWay", "Host Name", "Firmware", "Status"};
    const int widths[] = {40, 100, 100, 50, 100, 100, 100, 117, 100, 240};
    // pixels of the original font (6 pixels average character width), scaled to this one
    const int average_width = DialogUnits(list->font()).x(4);
    QCOMPARE(list->columnCount(), 10);
    for (int column = 0; column < 10; ++column) {
      QCOMPARE(list->horizontalHeaderItem(column)->text(), QString::fromLatin1(titles[column]));
      QCOMPARE(list->columnWidth(column), qRound(widths[column] * average_width / 6.0));
    }
    QCOMPARE(list->text_background_colour(), QColor(217, 245, 245));
  }

  void background_runs_in_61_levels_from_120() {
    QCOMPARE(CKesmoDlg::background_level(0, 640), 120);
    QCOMPARE(CKesmoDlg::background_level(639, 640), -1);  // keeps the row above's colour
    std::set<int> levels;
    int last = 0;
    for (int y = 0; y < 900; ++y) {
      const int level = CKesmoDlg::background_level(y, 900);
      if (level < 0) continue;
      QVERIFY(level >= last);
      last = level;
      levels.insert(level);
    }
    QCOMPARE(levels.size(), std::size_t{61});
    QCOMPARE(*levels.rbegin(), 240);
  }

  // The window as painted: every pixel row at both edges in its grey, 120 at the top, the rows from
  // 61/64 of the height on in the last level reached.
  void background_is_painted_as_the_gradient() {
    Window w;
    w.dialog.resize(DialogUnits(w.dialog.font()).size(507, 553));
    w.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.dialog));
    const QWidget* viewport = w.dialog.findChild<QScrollArea*>()->viewport();
    QTRY_COMPARE(viewport->size(), w.dialog.size());  // the scroll bars of the first size are gone
    const QImage image = w.dialog.grab().toImage();
    const int height = w.dialog.height();
    QCOMPARE(image.height(), height);
    int level = 120;
    for (int y = 0; y < height; ++y) {
      const long long k = 64LL * y / height;
      if (k <= 60) level = static_cast<int>(120 + 2 * k);
      for (int x : {1, viewport->width() - 2})
        QVERIFY2(image.pixelColor(x, y) == QColor(level, level, level),
                 qPrintable(QString("%1,%2: %3").arg(x).arg(y).arg(image.pixelColor(x, y).name())));
    }
    QCOMPARE(level, 240);
  }

  void selecting_a_basic_camera_keeps_old_values_in_disabled_fields() {
    Window w;
    test::FullValues full;
    full.mask = "255.255.0.0";
    full.gateway = "10.77.0.1";
    full.host = "lobby";
    full.firmware = "V2.5";
    full.port = 8080;
    w.reply(test::full_reply("10.77.1.1", mac(1), full));
    w.reply(test::basic_reply("10.77.1.2", mac(2), 81));
    QCOMPARE(w.dialog.device_list()->rowCount(), 2);

    w.select(0);
    for (int id : kSelectionDependent) QVERIFY2(w.enabled(id), qPrintable(QString::number(id)));
    QCOMPARE(w.get<IpAddressCtrl>(1016)->address(), std::string("255.255.0.0"));
    QCOMPARE(w.get<QLineEdit>(1018)->text(), QStringLiteral("lobby"));
    QCOMPARE(w.get<QLineEdit>(1013)->text(), QStringLiteral("8080"));
    // the MAC in the one form the list shows
    QCOMPARE(w.get<QLabel>(1014)->text(), QStringLiteral("00a1b2-c3d401"));
    QCOMPARE(w.get<QLabel>(1014)->text(), w.cell(0, 2));
    QCOMPARE(w.get<QLabel>(1020)->text(), QStringLiteral("V2.5"));

    w.select(1);
    for (int id : {4, 5, 10}) QVERIFY(w.enabled(id));
    for (int id : {1016, 1007, 1008, 1009, 1013, 1018, 6, 7, 8, 9}) QVERIFY2(!w.enabled(id), qPrintable(QString::number(id)));
    QCOMPARE(w.get<IpAddressCtrl>(1006)->address(), std::string("10.77.1.2"));
    QCOMPARE(w.get<IpAddressCtrl>(1016)->address(), std::string("255.255.0.0"));
    QCOMPARE(w.get<IpAddressCtrl>(1007)->address(), std::string("10.77.0.1"));
    QCOMPARE(w.get<QLineEdit>(1018)->text(), QStringLiteral("lobby"));
    QCOMPARE(w.get<QLineEdit>(1013)->text(), QStringLiteral("81"));
    QCOMPARE(w.get<QLabel>(1020)->text(), QString());
  }

  // What a file row shows is what "Start" runs: a typed path is taken without another click, and
  // neither a row click nor a browse of another row puts an older path back over it.
  void typed_paths_are_what_start_runs_and_survive_row_clicks() {
    Window w;
    w.reply(test::basic_reply("10.77.1.1", mac(1)));
    w.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.dialog));
    QTest::mouseClick(w.get<QCheckBox>(1032), Qt::LeftButton);  // "Select Cfg", its path still empty
    QVERIFY(w.get<QCheckBox>(1032)->isChecked());
    const QString typed = QStringLiteral("/typed/camera.cfg");
    QTest::mouseClick(w.get<QLineEdit>(1037), Qt::LeftButton);
    QTest::keyClicks(w.get<QLineEdit>(1037), typed);
    test::click_cell(w.dialog.device_list(), 0, 1);
    QCOMPARE(w.dialog.state().device_list.marked_row(), 0);
    QCOMPARE(w.get<QLineEdit>(1037)->text(), typed);
    w.answer_file_dialogs(QStringLiteral("/chosen/fw.bin"));
    QTest::mouseClick(w.get<QPushButton>(1031), Qt::LeftButton);  // browse the image
    QCOMPARE(w.get<QLineEdit>(1040)->text(), QStringLiteral("/chosen/fw.bin"));
    QCOMPARE(w.get<QLineEdit>(1037)->text(), typed);

    QTest::mouseClick(w.get<QPushButton>(1030), Qt::LeftButton);  // "Start", no camera ticked
    QTRY_VERIFY(!w.dialog.state().update.phase.active());
    for (const auto& box : w.boxes) QVERIFY2(box.text != "Config file path is not set", box.text.c_str());
    QCOMPARE(w.dialog.state().update.job_choices.cfg_path, typed.toStdString());
    QCOMPARE(w.boxes.back().text, std::string("No IPCam is updated"));
  }

  void select_all_ticks_rows_and_records_them() {
    Window w;
    w.get<QCheckBox>(1052)->click();  // empty list: nothing to tick
    QVERIFY(w.dialog.state().tick_map.empty());
    w.reply(test::basic_reply("10.77.1.1", mac(1)));
    QCOMPARE(w.dialog.device_list()->item(0, 0)->checkState(), Qt::Unchecked);  // later rows stay unticked
    w.get<QCheckBox>(1052)->click();  // unticked: the row was not ticked, so nothing is recorded
    QVERIFY(w.dialog.state().tick_map.empty());
    w.get<QCheckBox>(1052)->click();
    QCOMPARE(w.dialog.state().tick_map.at("10.77.1.1"), std::uint8_t{1});
    QVERIFY(discovery::row_is_ticked(w.dialog.state(), 0));
  }

  void mouse_ticks_reach_the_tick_map() {
    Window w;
    w.dialog.show();
    w.reply(test::full_reply("10.77.1.1", mac(1)));
    w.reply(test::full_reply("10.77.1.2", mac(2)));
    CListCtrlStyled* list = w.dialog.device_list();
    auto& ticks = w.dialog.state().tick_map;
    test::click_check_box(list, 1);
    QCOMPARE(list->item(1, 0)->checkState(), Qt::Checked);
    QCOMPARE(ticks.at("10.77.1.2"), std::uint8_t{1});
    QVERIFY(discovery::row_is_ticked(w.dialog.state(), 1));
    QVERIFY(!ticks.count("10.77.1.1"));
    // a click on the text selects the row and fills the fields, but ticks nothing
    test::click_cell(list, 0, 1);
    QCOMPARE(list->item(0, 0)->checkState(), Qt::Unchecked);
    QVERIFY(!ticks.count("10.77.1.1"));
    QCOMPARE(w.get<IpAddressCtrl>(1006)->address(), std::string("10.77.1.1"));
    test::click_check_box(list, 1);
    QCOMPARE(list->item(1, 0)->checkState(), Qt::Unchecked);
    QCOMPARE(ticks.at("10.77.1.2"), std::uint8_t{0});
    QVERIFY(!discovery::row_is_ticked(w.dialog.state(), 1));
  }

  void search_disables_set_and_empties_the_ticks() {
    Window w;
    w.reply(test::full_reply("10.77.1.1", mac(1)));
    w.tick(0, true);
    w.select(0);
    QVERIFY(w.enabled(4));
    QVERIFY(!w.dialog.state().tick_map.empty());
    w.get<QPushButton>(3)->click();
    QCoreApplication::processEvents();
    QVERIFY(!w.enabled(4));
    QVERIFY(w.dialog.state().tick_map.empty());
    QCOMPARE(w.dialog.device_list()->rowCount(), 0);
  }

  void declined_search_ignores_ticks_and_selection() {
    Window w;
    w.reply(test::full_reply("10.77.1.1", mac(1)));
    w.dialog.state().search_declined.store(1);
    w.tick(0, true);
    w.select(0);
    QVERIFY(w.dialog.state().tick_map.empty());
    QVERIFY(!w.enabled(4));
  }

  void column_clicks_sort_rows() {
    Window w;
    w.dialog.show();
    for (const char* ip : {"192.168.0.20", "192.168.0.100", "192.168.0.3"})
      w.reply(test::basic_reply(ip, mac(static_cast<int>(w.dialog.device_list()->rowCount() + 1))));
    w.click_header(0);
    QCOMPARE(w.cell(0, 0), QStringLiteral("3"));  // the last camera first
    QCOMPARE(w.cell(0, 1), QStringLiteral("192.168.0.3"));
    w.click_header(0);
    QCOMPARE(w.cell(0, 0), QStringLiteral("1"));
    w.click_header(1);  // direction flag is shared: now ascending again after two flips
    QStringList order;
    for (int row = 0; row < 3; ++row) order << w.cell(row, 1);
    QCOMPARE(order, (QStringList{"192.168.0.100", "192.168.0.20", "192.168.0.3"}));
    // a selection follows its camera through the sort
    w.select(2);
    w.click_header(1);
    QCOMPARE(w.dialog.device_list()->selectedItems().front()->text(), QStringLiteral("3"));
  }

  void firmware_tick_rules() {
    struct Case {
      const char* name;
      std::vector<int> clicks;
      bool reset;
      bool reboot;
    };
    const Case cases[] = {
        {"file box asks for reboot", {1039}, false, true},
        {"file box over reset", {1043, 1039}, false, true},
        {"reset clears reboot", {1034, 1043}, true, false},
        {"unticking reset leaves neither", {1043, 1043}, false, false},
        {"unticking a file changes nothing", {1032, 1044, 1032}, false, false},
        {"reboot clears reset", {1043, 1044}, false, true},
    };
    for (const Case& c : cases) {
      Window w;
      for (int id : c.clicks) w.get<QCheckBox>(id)->click();
      QVERIFY2(w.get<QCheckBox>(1043)->isChecked() == c.reset, c.name);
      QVERIFY2(w.get<QCheckBox>(1044)->isChecked() == c.reboot, c.name);
      QCOMPARE(w.dialog.state().update.choices.hardware_reset, c.reset ? 1 : 0);
    }
  }

  void browse_sets_paths_and_refuses_ampersand_names() {
    struct Case {
      int button;
      std::optional<QString> chosen;
      int edit;
      QString shown;
      bool refused;
      QString filter_start;
    };
    const Case cases[] = {
        {1036, QString("/cfg/a.cfg"), 1037, "/cfg/a.cfg", false, "Cfg Files (*.cfg)"},
        {1036, std::nullopt, 1037, "", false, "Cfg Files (*.cfg)"},
        {1041, QString("/d/2.def"), 1042, "/d/2.def", false, "Def Files (*.def)"},
        {1031, QString("/a&b/fw.bin"), 1040, "/a&b/fw.bin", false, "Bin Files (*.bin)"},
        {1031, QString("/fw/a&b.bin"), 1040, "", true, "Bin Files (*.bin)"},
    };
    for (const Case& c : cases) {
      Window w;
      w.get<QLineEdit>(c.edit)->setText("old");
      w.answer_file_dialogs(c.chosen);
      w.get<QPushButton>(c.button)->click();
      QCOMPARE(w.get<QLineEdit>(c.edit)->text(), c.shown);
      QVERIFY(!w.file_requests.empty());
      QVERIFY(w.file_requests.back().filter.startsWith(c.filter_start));
      QCOMPARE(w.boxes.size(), std::size_t{c.refused ? 1u : 0u});
      if (c.refused) QCOMPARE(w.boxes[0].text, std::string("File name contains '&' character, not supported !"));
    }
  }

  // Every way of closing the window is refused with the close box's own box while a run is on,
  // and closes it once the run is over: the close box, "Exit", Esc in the list, Enter in an edit.
  void every_way_to_close_is_refused_during_a_run_and_works_after_it() {
    enum class Way { CloseBox, ExitClick, EscapeInList, EnterInHostName };
    const std::pair<Way, const char*> ways[] = {{Way::CloseBox, "close box"},
                                                {Way::ExitClick, "Exit"},
                                                {Way::EscapeInList, "Esc in the list"},
                                                {Way::EnterInHostName, "Enter in Host Name"}};
    for (const auto& [way, name] : ways) {
      Window w;
      w.reply(test::full_reply("10.77.1.1", mac(1)));
      w.dialog.show();
      QVERIFY(QTest::qWaitForWindowActive(&w.dialog));
      test::click_cell(w.dialog.device_list(), 0, 1);
      auto& state = w.dialog.state();
      std::atomic<bool> release{false};
      state.update.phase.set(update::RunPhase::Uploading);
      // a job that runs until it is let go or stopped
      state.update.job.start("update job", [&state, &release] {
        while (!release.load() && !state.update.stop.is_set())
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state.update.phase.set(update::RunPhase::Idle);
      });
      const auto close_by = [&w, way = way] {
        switch (way) {
          case Way::CloseBox: w.dialog.close(); break;
          case Way::ExitClick: QTest::mouseClick(w.get<QPushButton>(1), Qt::LeftButton); break;
          case Way::EscapeInList:
            test::click_cell(w.dialog.device_list(), 0, 3);
            QCOMPARE(QApplication::focusWidget(), w.dialog.device_list());
            QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Escape);
            break;
          case Way::EnterInHostName:
            QTest::mouseClick(w.get<QLineEdit>(1018), Qt::LeftButton);
            QCOMPARE(QApplication::focusWidget(), w.dialog.control(1018));
            QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
            break;
        }
        QCoreApplication::processEvents();
      };
      close_by();
      QVERIFY2(w.dialog.isVisible() && !w.dialog.stopped(), name);
      QVERIFY2(!state.update.stop.is_set(), name);
      QCOMPARE(w.boxes.size(), std::size_t{1});
      QCOMPARE(w.boxes[0].text, std::string("Last upgrade firmware is still working!"));
      QCOMPARE(w.boxes[0].caption, std::string("Reject!! Can't close UI"));
      QVERIFY(w.boxes[0].owner == app::MessageOwner::None);

      release.store(true);
      state.update.job.stop_wait(std::chrono::seconds(30));
      close_by();
      QVERIFY2(w.dialog.stopped() && !w.dialog.isVisible(), name);
      QCOMPARE(w.boxes.size(), std::size_t{1});
    }
  }

  // "Open WEB" with no browser to start shows the page's address in a box whose text can be
  // selected and copied; with a browser there is no box.
  void open_web_without_a_browser_shows_the_address_to_copy() {
    for (const bool browser_starts : {false, true}) {
      KesmoOptions options = test::TestWindow::options();
      options.flush_neighbours = nullptr;
      Window w(options);
      test::FullValues full;
      full.port = 8080;
      w.reply(test::full_reply("10.77.1.1", mac(1), full));
      w.dialog.show();
      QVERIFY(QTest::qWaitForWindowActive(&w.dialog));
      test::click_cell(w.dialog.device_list(), 0, 1);
      std::vector<QUrl> asked;
      w.dialog.frontend().browser = [&asked, browser_starts](const QUrl& url) {
        asked.push_back(url);
        return browser_starts;
      };
      w.dialog.frontend().message_hook = nullptr;  // the real box
      QString shown;
      Qt::TextInteractionFlags flags;
      QTimer closer;
      QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
          shown = box->text();
          flags = box->textInteractionFlags();
          box->done(QMessageBox::Ok);
        }
      });
      closer.start(10);
      QTest::mouseClick(w.get<QPushButton>(5), Qt::LeftButton);
      QTRY_COMPARE(asked.size(), std::size_t{1});
      QCOMPARE(asked[0], QUrl(QStringLiteral("http://10.77.1.1:8080/")));
      // the box, if any, came and went in the same task as the browser's answer
      if (browser_starts) {
        QVERIFY2(shown.isEmpty(), qPrintable(shown));
        continue;
      }
      QVERIFY(!shown.isEmpty());
      QVERIFY2(shown.endsWith(QStringLiteral("\nhttp://10.77.1.1:8080/")), qPrintable(shown));
      QVERIFY(flags.testFlag(Qt::TextSelectableByMouse));
    }
  }

  // The window can be resized and maximised: the list and its group take the room, the groups
  // below move down with it and keep their layout.
  void a_larger_window_grows_the_list() {
    Window w;
    w.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.dialog));
    QVERIFY(w.dialog.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(w.dialog.minimumSize() != w.dialog.maximumSize());
    auto* controls = w.dialog.findChild<QWidget*>(QStringLiteral("controls"));
    QVERIFY(controls != nullptr);
    const QSize own = controls->minimumSize();
    QCOMPARE(own, DialogUnits(w.dialog.font()).size(507, 553));
    w.dialog.resize(own);
    QTRY_COMPARE(controls->size(), own);
    const int ids[] = {1000, 1001, 1002, 1029, 1030, 1, 1054, 1006};
    std::map<int, QRect> before;
    for (int id : ids) before[id] = w.dialog.control(id)->geometry();

    const QSize more(300, 200);
    w.dialog.resize(own + more);
    QTRY_COMPARE(controls->size(), own + more);
    QCOMPARE(w.dialog.control(1000)->geometry(), before[1000].adjusted(0, 0, more.width(), more.height()));
    QCOMPARE(w.dialog.control(1001)->geometry(), before[1001].adjusted(0, 0, more.width(), more.height()));
    for (int id : {1002, 1029, 1030, 1, 1006})  // below the list: moved down, same size
      QCOMPARE(w.dialog.control(id)->geometry(), before[id].translated(0, more.height()));
    QCOMPARE(w.dialog.control(1054)->geometry(), before[1054]);  // above it: where it was
    // the list's own view grew: more of its columns are in view
    QVERIFY(w.dialog.device_list()->viewport()->width() >= before[1000].width() + more.width() - 40);

    w.dialog.resize(own);
    QTRY_COMPARE(controls->size(), own);
    for (int id : ids) QCOMPARE(w.dialog.control(id)->geometry(), before[id]);
  }

  // A column's edge dragged with the mouse makes it wider, and the width stays through a Search
  // and the rows that come after it.
  void a_column_dragged_wider_keeps_its_width() {
    Window w;
    w.reply(test::full_reply("10.77.1.1", mac(1)));
    w.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.dialog));
    QHeaderView* header = w.dialog.device_list()->horizontalHeader();
    const int column = 2;  // "MAC"
    const int width = header->sectionSize(column);
    const QPoint edge(header->sectionViewportPosition(column) + width - 1, header->viewport()->height() / 2);
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, edge);
    for (int step = 1; step <= 6; ++step) {
      const QPoint at = edge + QPoint(10 * step, 0);
      QMouseEvent move(QEvent::MouseMove, at, header->viewport()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                       Qt::NoModifier);
      QApplication::sendEvent(header->viewport(), &move);
    }
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, edge + QPoint(60, 0));
    QCOMPARE(header->sectionSize(column), width + 60);

    QTest::mouseClick(w.get<QPushButton>(3), Qt::LeftButton);  // "Search" empties the list
    QCoreApplication::processEvents();
    QCOMPARE(w.dialog.device_list()->rowCount(), 0);
    w.reply(test::full_reply("10.77.1.2", mac(2)));
    QCOMPARE(w.dialog.device_list()->rowCount(), 1);
    QCOMPARE(header->sectionSize(column), width + 60);
  }

  // On a screen smaller than the window (the offscreen screen is 800 by 600) the window fits the
  // screen and its controls scroll: the scroll bar, clicked, brings "Exit" into reach.
  void on_a_small_screen_everything_stays_in_reach() {
    Window w;
    w.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.dialog));
    const QRect screen = w.dialog.screen()->availableGeometry();
    QVERIFY(screen.height() < DialogUnits(w.dialog.font()).size(507, 553).height());
    QVERIFY(w.dialog.frameGeometry().height() <= screen.height());
    QVERIFY(w.dialog.frameGeometry().width() <= screen.width());
    auto* area = w.dialog.findChild<QScrollArea*>();
    QVERIFY(area != nullptr);
    QWidget* exit = w.dialog.control(1);
    const auto in_view = [&] {
      const QRect shown(exit->mapTo(area->viewport(), QPoint(0, 0)), exit->size());
      return area->viewport()->rect().contains(shown);
    };
    QVERIFY(!in_view());
    // each bar clicked at its far end until it is at its end
    for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
      if (!bar->isVisible()) continue;
      const QPoint far_end = bar->orientation() == Qt::Vertical ? QPoint(bar->width() / 2, bar->height() - 4)
                                                                 : QPoint(bar->width() - 4, bar->height() / 2);
      for (int click = 0; click < 200 && bar->value() < bar->maximum(); ++click)
        QTest::mouseClick(bar, Qt::LeftButton, {}, far_end);
      QCOMPARE(bar->value(), bar->maximum());
    }
    QVERIFY(area->verticalScrollBar()->isVisible());
    QVERIFY(in_view());
    QTest::mouseClick(w.dialog.windowHandle(), Qt::LeftButton, {}, exit->mapTo(&w.dialog, exit->rect().center()));
    QCoreApplication::processEvents();
    QVERIFY(w.dialog.stopped());
  }

  // Enter goes to the focused control: a push button runs itself, anything else means "Exit".
  void enter_runs_the_focused_button_and_means_exit_elsewhere() {
    struct Case {
      const char* name;
      int focused;
      bool exits;
      int focused_before = 0;  // a button that had the focus first
    };
    const Case cases[] = {
        {"Search button", 3, false},
        {"browse button", 1036, false},
        {"Exit button", 1, true},
        {"firmware path edit", 1040, true},
        {"Select All box", 1052, true},
        {"edit after a button", 1040, true, 3},
    };
    for (const Case& c : cases) {
      Window w;
      w.reply(test::basic_reply("10.77.1.1", mac(1)));
      w.answer_file_dialogs(std::nullopt);
      w.dialog.show();
      QVERIFY(QTest::qWaitForWindowActive(&w.dialog));
      if (c.focused_before != 0) w.dialog.control(c.focused_before)->setFocus(Qt::TabFocusReason);
      w.dialog.control(c.focused)->setFocus(Qt::TabFocusReason);
      QCOMPARE(QApplication::focusWidget(), w.dialog.control(c.focused));
      QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
      QCoreApplication::processEvents();
      QVERIFY2(w.dialog.stopped() == c.exits, c.name);
      if (c.focused == 3) QCOMPARE(w.dialog.device_list()->rowCount(), 0);  // "Search" emptied the list
      if (c.focused == 1036) QVERIFY(!w.file_requests.empty());
    }
  }

  // The device list is one stop of the Tab order, and Space ticks the current row wherever its
  // current cell is.
  void tab_leaves_the_list_and_space_ticks_the_current_row() {
    Window w;
    w.reply(test::full_reply("10.77.1.1", mac(1)));
    w.reply(test::full_reply("10.77.1.2", mac(2)));
    w.dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&w.dialog));
    CListCtrlStyled* list = w.dialog.device_list();
    test::click_cell(list, 1, 3);
    QCOMPARE(QApplication::focusWidget(), list);
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Space);
    QCOMPARE(list->item(1, 0)->checkState(), Qt::Checked);
    QCOMPARE(w.dialog.state().tick_map.at("10.77.1.2"), std::uint8_t{1});
    QCOMPARE(list->item(0, 0)->checkState(), Qt::Unchecked);
    test::click_cell(list, 1, 0);
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Space);
    QCOMPARE(list->item(1, 0)->checkState(), Qt::Unchecked);
    QCOMPARE(w.dialog.state().tick_map.at("10.77.1.2"), std::uint8_t{0});
    for (Qt::KeyboardModifier modifier : {Qt::NoModifier, Qt::ShiftModifier}) {
      list->setFocus(Qt::MouseFocusReason);
      QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Tab, modifier);
      QVERIFY(QApplication::focusWidget() != nullptr);
      QVERIFY2(QApplication::focusWidget() != list, modifier == Qt::NoModifier ? "Tab" : "Shift+Tab");
    }
    QVERIFY(!w.dialog.stopped());
  }

  // Enter in the adapter combobox is Enter in an edit field: no adapter is added and discovery is
  // not restarted.
  void enter_in_the_adapter_box_adds_no_adapter() {
    KesmoOptions options;
    options.start_discovery = false;
    options.timing.restart_timer_ms = 3600 * 1000;  // a restart would only be armed, never run
    CKesmoDlg dialog(options);
    dialog.frontend().message_hook = [](const app::MessageBoxRequest&) { return app::MessageResult::Ok; };
    dialog.init_dialog();
    {
      std::lock_guard lock(dialog.state().device_table_lock);
      discovery::apply_reply(dialog.state(), test::basic_reply("10.77.1.1", mac(1)));
    }
    QCoreApplication::processEvents();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* adapters = dialog.control_as<QComboBox>(1054);
    adapters->setFocus(Qt::TabFocusReason);
    adapters->lineEdit()->selectAll();
    QTest::keyClicks(static_cast<QWidget*>(nullptr), "typed");
    QCOMPARE(adapters->currentText(), QStringLiteral("typed"));
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
    QCoreApplication::processEvents();
    QCOMPARE(adapters->count(), 1);
    QCOMPARE(adapters->itemText(0), QStringLiteral("Default"));
    QVERIFY(!dialog.frontend().timer_active(app::kRestartTimer));
    QCOMPARE(dialog.device_list()->rowCount(), 1);  // a restart searches afresh
    QVERIFY(dialog.stopped());  // the dialog's default command
  }

  // The update's wait dialog is transient for the window, so it stays above it and takes clicks
  // while the window itself runs modally, as it does in the program; it blocks nothing, so the
  // window's own refusals apply. "Stop" answers "Wait Update" and stops the run, which then ends
  // as usual. The job here does what the real one does with the window, without cameras.
  void the_runs_wait_dialog_is_above_the_window_and_stop_stops_the_run() {
    Window w;
    w.reply(test::full_reply("10.77.1.1", mac(1)));
    w.dialog.setWindowModality(Qt::ApplicationModal);  // as exec() runs it
    w.dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&w.dialog));
    auto& state = w.dialog.state();
    state.frontend.post_update_start_enabled(false);
    state.update.phase.set(update::RunPhase::Uploading);
    state.update.job.start("update job", [&state] {
      state.frontend.post_update_wait_dialog();
      while (!state.update.stop.is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      update::finish_update(state, false);
    });
    const auto click = [](QWidget* widget) { test::click_through_window(widget); };
    QTRY_VERIFY(w.dialog.update_wait_dialog() != nullptr && w.dialog.update_wait_dialog()->isVisible());
    CWaitDlg* wait = w.dialog.update_wait_dialog();
    QVERIFY(wait->isWindow());
    QCOMPARE(wait->parentWidget(), &w.dialog);
    QVERIFY(wait->windowHandle() != nullptr);
    QCOMPARE(wait->windowHandle()->transientParent(), w.dialog.windowHandle());
    QCOMPARE(QApplication::activeModalWidget(), &w.dialog);
    QVERIFY(!w.enabled(1030));

    click(w.get<QCheckBox>(1052));  // "Select All"
    QVERIFY(w.get<QCheckBox>(1052)->isChecked());
    QCOMPARE(state.tick_map.at("10.77.1.1"), std::uint8_t{1});
    click(w.get<QPushButton>(1030));  // "Start" stays disabled for the run: nothing starts
    QVERIFY(w.boxes.empty());
    QVERIFY(!w.dialog.close());
    QCOMPARE(w.boxes.size(), std::size_t{1});
    QCOMPARE(w.boxes[0].text, std::string("Last upgrade firmware is still working!"));
    QVERIFY(w.dialog.isVisible() && !w.dialog.stopped());

    // the refusal box outlives the dialog, which closes as soon as the stopped run has ended
    const auto refusal = [] {
      for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(top); box != nullptr && box->isVisible()) return box;
      return static_cast<QMessageBox*>(nullptr);
    };
    click(wait->stop_button());
    QTRY_VERIFY(refusal() != nullptr);
    QCOMPARE(refusal()->windowTitle(), QStringLiteral("Wait Update"));
    QCOMPARE(refusal()->text(), QStringLiteral("Sorry!! Update firmware is not yet finished. Please wait for a moment\n"));
    QCOMPARE(state.update.stop.value(), update::UpdateState::kStopByUser);
    refusal()->done(QMessageBox::Ok);

    // the run ends by itself: the dialog goes, the result is told, and the window is the user's again
    QTRY_VERIFY(w.dialog.update_wait_dialog() == nullptr);
    QTRY_VERIFY(w.enabled(1030));
    state.update.job.stop_wait(std::chrono::seconds(30));
    QCOMPARE(w.boxes.back().text, std::string("No IPCam is updated"));
    QVERIFY(w.dialog.close());
    QVERIFY(w.dialog.stopped());
  }

  // The list view always left-aligns its first column, and the check box sits on the colours of
  // its cell: the selection's when the row is selected.
  void first_column_is_left_aligned_on_its_cells_colours() {
    Window w;
    // inside this machine's subnet and named apart: a camera with a warning is drawn in its colours
    const std::string first = test::local_address(1), second = test::local_address(2);
    if (first.empty()) QSKIP("this machine's subnet is too small for the test's cameras");
    test::FullValues one, two;
    one.host = "cam1";
    two.host = "cam2";
    w.reply(test::full_reply(first, mac(1), one));
    w.reply(test::full_reply(second, mac(2), two));
    w.dialog.show();
    CListCtrlStyled* list = w.dialog.device_list();
    test::click_cell(list, 1, 2);
    const QImage image = list->viewport()->grab().toImage();
    const std::vector<test::PaintedText> texts = test::TextRecorder::record(*list->viewport());
    for (int row : {0, 1}) {
      const QRect cell = list->visualItemRect(list->item(row, 0));
      const QColor background = row == 1 ? list->selection_background() : list->text_background_colour();
      QCOMPARE(image.pixelColor(cell.left() + 1, cell.center().y()), background);
      const std::optional<test::PaintedText> text = painted_in(texts, cell);
      QVERIFY(text.has_value());
      QCOMPARE(text->text, QString::number(row + 1));
      QVERIFY2(text->extent().left() <= list->text_rect(row, 0).left() + 1,
               qPrintable(QString::number(text->extent().left())));
    }
  }

  // 256 cameras: every device number, a 15-character address and the widest MAC text are shown
  // whole in the Part's column widths scaled to this font; a 31-character host name is cut with "...".
  void a_list_of_256_cameras_shows_numbers_and_addresses_whole() {
    Window w;
    CListCtrlStyled* list = w.dialog.device_list();
    const QFontMetrics metrics(list->font());
    // the widest MAC text under this font: one hex digit throughout
    std::uint8_t widest = 0;
    int widest_width = 0;
    for (int digit = 0; digit < 16; ++digit) {
      const std::uint8_t byte = static_cast<std::uint8_t>(digit * 0x11);
      const discovery::MacAddress same = {byte, byte, byte, byte, byte, byte};
      const int width = metrics.horizontalAdvance(QString::fromStdString(discovery::mac_list_text(same)));
      if (width > widest_width) {
        widest = byte;
        widest_width = width;
      }
    }
    const std::string host = "warehouse-loading-dock-east-017";
    QCOMPARE(host.size(), std::size_t{31});
    constexpr int kSpecial = 200;  // the device number of the camera with the long texts
    for (int n = 1; n <= 256; ++n) {
      test::FullValues values;
      std::string ip = "10.77." + std::to_string(1 + (n - 1) / 254) + "." + std::to_string(1 + (n - 1) % 254);
      discovery::MacAddress address = {0x00, 0xa1, 0xb2, 0xc3, static_cast<std::uint8_t>(n >> 8),
                                       static_cast<std::uint8_t>(n)};
      if (n == kSpecial) {
        ip = "192.168.100.200";
        address = {widest, widest, widest, widest, widest, widest};
        values.host = host;
      }
      {
        std::lock_guard lock(w.dialog.state().device_table_lock);
        discovery::apply_reply(w.dialog.state(), test::full_reply(ip, address, values));
      }
    }
    QCoreApplication::processEvents();
    QCOMPARE(list->rowCount(), 256);
    w.dialog.show();

    const auto shown = [list](int row, int column) -> std::optional<test::PaintedText> {
      list->scrollToItem(list->item(row, column));
      QCoreApplication::processEvents();
      return painted_in(test::TextRecorder::record(*list->viewport()), list->visualItemRect(list->item(row, column)));
    };
    const auto fits = [list](const test::PaintedText& text, int row, int column) {
      const QRectF area = list->visualItemRect(list->item(row, column));
      const QRectF extent = text.extent();
      return extent.left() >= area.left() && extent.right() <= area.right() + 1;
    };
    for (int number : {1, 10, 100, 256}) {
      const int row = number - 1;
      const std::optional<test::PaintedText> text = shown(row, 0);
      QVERIFY2(text.has_value(), qPrintable(QString::number(number)));
      QCOMPARE(text->text, QString::number(number));
      QVERIFY(text->extent().left() > test::check_box_point(list, row).x());
      QVERIFY2(fits(*text, row, 0), qPrintable(QString::number(number)));
    }
    const int row = kSpecial - 1;
    QCOMPARE(list->item_text(row, 0), QString::number(kSpecial));
    for (int column : {1, 2}) {
      const std::optional<test::PaintedText> text = shown(row, column);
      QVERIFY(text.has_value());
      QCOMPARE(text->text, list->item_text(row, column));
      QVERIFY(fits(*text, row, column));
    }
    QCOMPARE(shown(row, 1)->text, QStringLiteral("192.168.100.200"));
    const std::optional<test::PaintedText> name = shown(row, 7);
    QVERIFY(name.has_value());
    QVERIFY2(name->text.endsWith("...") && name->text.size() > 3, qPrintable(name->text));
    QVERIFY(QString::fromStdString(host).startsWith(name->text.chopped(3)));
    QVERIFY(fits(*name, row, 7));
  }

  void a_worker_box_blocks_until_answered_and_not_once_stopping() {
    Window w;
    app::MessageBoxRequest box;
    box.text = "from a worker";
    box.buttons = app::MessageButtons::YesNo;
    w.dialog.frontend().message_hook = [](const app::MessageBoxRequest&) { return app::MessageResult::Yes; };
    std::atomic<int> answer{-1};
    std::thread worker([&] { answer = static_cast<int>(w.dialog.frontend().show_message(box)); });
    QTRY_COMPARE(answer.load(), static_cast<int>(app::MessageResult::Yes));
    worker.join();
    w.dialog.frontend().begin_stopping();
    std::thread late([&] { answer = static_cast<int>(w.dialog.frontend().show_message(box)); });
    late.join();  // no event loop runs here: it must not wait for one
    QCOMPARE(answer.load(), static_cast<int>(app::MessageResult::No));
  }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
