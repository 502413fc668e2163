/*
 * Tests the port scan dialog and its address control with no network, using a Gate probe that lets
 * the test decide when each attempt returns. The dialog runs the probe off the GUI thread, once
 * each for ports 21, 80 and 554, and writes each answer into the Status column of the matching
 * row. The tests check layout and styling, focus order, and how OK, Escape and destroying the
 * dialog end a scan while it pauses or while an attempt blocks. PortScanTiming's two numbers are
 * varied so that a close during a pause can be told apart from a close at the bound.
 */
#include <QHeaderView>
#include <QPushButton>
#include <QtTest>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ui/ip_address_ctrl.h"
#include "ui/list_ctrl_styled.h"
#include "netcfg/port_scan.h"
#include "ui/port_scan_dlg.h"

using namespace brenvik::ui;
using brenvik::netcfg::PortProbe;
using brenvik::netcfg::PortScanTiming;

namespace {

// A probe whose attempts the test lets through one by one; like the real probe, an attempt ends
// when the scan's stop flag is set.
struct Gate {
  // Guards every field below; the probe holds it except while wait_for has released it.
  std::mutex mutex;
  // Notified when an attempt begins, when one returns and on each open(), so both the probe and
  // the test side can wait on it.
  std::condition_variable changed;
  // An attempt whose index is below this value may return its answer.
  int open_attempts = 0;
  // Address and port of each attempt in call order; its size just before the push is that
  // attempt's index.
  std::vector<std::pair<std::string, int>> calls;
  // Thread of each attempt, parallel to calls.
  std::vector<std::thread::id> threads;
  // Attempts that have returned, whether with their answer or because of the stop flag.
  int returned = 0;
  int stopped = 0;

  // The i-th call returns answers[i], so answers needs an entry for every call the dialog makes,
  // three in these tests.
  static PortProbe probe(std::shared_ptr<Gate> gate, std::vector<std::string> answers) {
    return [gate, answers](const std::string& address, int port, const brenvik::net::StopFlag& stop) {
      std::unique_lock lock(gate->mutex);
      // Taken under the lock, so each call gets its own index.
      const int index = static_cast<int>(gate->calls.size());
      gate->calls.emplace_back(address, port);
      gate->threads.push_back(std::this_thread::get_id());
      gate->changed.notify_all();  // the attempt has begun
      // Waits in 5 ms slices because the stop flag is not tied to the condition variable and must
      // be polled; the predicate holds once open() has been called with more than index.
      while (!gate->changed.wait_for(lock, std::chrono::milliseconds(5), [&] { return gate->open_attempts > index; }))
        if (stop.is_set()) {
          // A stopped attempt counts in both counters and returns a marker instead of its answer;
          // the blocked tests expect that marker never to reach a row.
          ++gate->stopped;
          ++gate->returned;
          gate->changed.notify_all();
          return std::string("stopped");
        }
      ++gate->returned;
      gate->changed.notify_all();
      return answers[static_cast<std::size_t>(index)];
    };
  }
  // An attempt already waiting wakes on the notify; a later one finds its predicate true at once.
  void open(int attempts) {
    std::lock_guard lock(mutex);
    open_attempts = attempts;
    changed.notify_all();
  }
  // True once count attempts have returned; false if timeout_ms passes first.
  bool wait_returned(int count, int timeout_ms) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return returned >= count; });
  }
};

// Status is column 2; column 0 holds the item number and column 1 the port.
QString status(PortScanDlg& dialog, int row) { return dialog.list()->item_text(row, 2); }

}  // namespace

class PortScanTest : public QObject {
  Q_OBJECT

 private slots:
  // Empty text, a word, three parts and an octet of 256 all show as 255.255.255.255.
  void address_control_shows_dotted_text_or_all_ones() {
    IpAddressCtrl control;
    const std::pair<std::string, std::string> cases[] = {
        {"192.168.0.100", "192.168.0.100"}, {"10.77.1.9", "10.77.1.9"}, {"", "255.255.255.255"},
        {"camera", "255.255.255.255"}, {"1.2.3", "255.255.255.255"}, {"1.2.3.256", "255.255.255.255"}};
    for (const auto& [text, shown] : cases) {
      control.set_address(text);
      QCOMPARE(control.address(), shown);
    }
    // The control still shows all ones from the last case, so clearing the third field gives
    // 255.255.0.255.
    control.field(2)->clear();  // a blank field reads as 0
    QCOMPARE(control.address(), std::string("255.255.0.255"));
  }

  void dialog_controls_columns_rows_and_results() {
    auto gate = std::make_shared<Gate>();
    // All three attempts are let through before the dialog exists, so the scan never waits on the
    // gate.
    gate->open(3);
    PortScanDlg dialog("10.77.1.9", Gate::probe(gate, {"Closed!!!", "Connect OK", "** Unable to scan **"}), {20, 2000});
    QCOMPARE(dialog.objectName(), QString("dlg135"));
    QCOMPARE(dialog.windowTitle(), QString("Default Port Scan"));
    // The title bar offers no close button.
    QVERIFY(!(dialog.windowFlags() & Qt::WindowCloseButtonHint));
    QCOMPARE(dialog.findChild<QPushButton*>("ctl1")->text(), QString("OK"));
    QVERIFY(dialog.findChild<QPushButton*>("ctl1")->isDefault());
    QVERIFY(dialog.findChild<QWidget*>("ctl1028") != nullptr);
    QVERIFY(dialog.findChild<CListCtrlStyled*>("ctl1026") == dialog.list());
    auto* address = dialog.findChild<IpAddressCtrl*>("ctl1027");
    QVERIFY(address != nullptr);
    dialog.show();

    // The address is shown but cannot be edited.
    QVERIFY(!address->isEnabled());
    QCOMPARE(address->address(), std::string("10.77.1.9"));
    CListCtrlStyled* list = dialog.list();
    QCOMPARE(list->extended_style(), unsigned{kLvsExGridLines | kLvsExFullRowSelect | kLvsExFlatScrollBars});
    QVERIFY(list->showGrid());
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list->text_background_colour(), QColor(217, 245, 245));
    QCOMPARE(list->selection_background(), QColor(160, 210, 210));
    QCOMPARE(list->selection_text_colour(), QColor(0, 0, 0));
    const QStringList titles{"Item", "Port", "Status"};
    const int widths[] = {40, 100, 200};
    QCOMPARE(list->columnCount(), 3);
    for (int column = 0; column < 3; ++column) {
      QCOMPARE(list->horizontalHeaderItem(column)->text(), titles[column]);
      QCOMPARE(list->columnWidth(column), widths[column]);
      // inserted centred; the list view always left-aligns its first column
      QCOMPARE(list->column_format(column), column == 0 ? int(kLvcfmtLeft) : int(kLvcfmtCenter));
    }
    const QStringList ports{"FTP (21)", "HTTP (80)", "RTSP (554)"};
    QCOMPARE(list->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
      QCOMPARE(list->item_text(row, 0), QString::number(row + 1));
      QCOMPARE(list->item_text(row, 1), ports[row]);
    }

    // Polls, running the event loop, until the last row shows its answer; by then all three
    // attempts have run.
    QTRY_COMPARE(status(dialog, 2), QString("** Unable to scan **"));
    QCOMPARE(status(dialog, 0), QString("Closed!!!"));
    QCOMPARE(status(dialog, 1), QString("Connect OK"));
    std::lock_guard lock(gate->mutex);
    QCOMPARE(gate->calls.size(), std::size_t{3});
    const int expected_ports[] = {21, 80, 554};
    for (std::size_t i = 0; i < 3; ++i) {
      QCOMPARE(gate->calls[i].first, std::string("10.77.1.9"));
      QCOMPARE(gate->calls[i].second, expected_ports[i]);
      QVERIFY(gate->threads[i] != std::this_thread::get_id());  // off the GUI thread
    }
  }

  void tab_leaves_the_list() {
    auto gate = std::make_shared<Gate>();
    gate->open(3);
    PortScanDlg dialog("10.77.1.9", Gate::probe(gate, {"Closed!!!", "Connect OK", "Connect OK"}), {20, 2000});
    dialog.show();
    // The window must be active for the click and key to reach its widgets.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QTest::mouseClick(dialog.list()->viewport(), Qt::LeftButton, {},
                      dialog.list()->visualItemRect(dialog.list()->item(0, 1)).center());
    QCOMPARE(QApplication::focusWidget(), dialog.list());
    // With no widget given, QTest sends the key to the widget that has focus.
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), dialog.ok_button());
    // Lets the scan finish before the dialog is destroyed at the end of the scope.
    QVERIFY(gate->wait_returned(3, 2000));
  }

  void ok_during_an_attempt_finishes_it_and_its_pause_then_closes() {
    auto gate = std::make_shared<Gate>();
    // Only the first attempt may return; the pause of 300 ms is far below the 5000 ms bound.
    gate->open(1);
    PortScanDlg dialog("10.77.1.9", Gate::probe(gate, {"Closed!!!", "Connect OK", "Connect OK"}), {300, 5000});
    dialog.show();
    // The first attempt has returned and the dialog is now in its pause.
    QVERIFY(gate->wait_returned(1, 2000));
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(dialog.ok_button(), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(clock.elapsed() < 1000);  // the pause, not the bound
    QCOMPARE(status(dialog, 0), QString("Closed!!!"));
    QCOMPARE(status(dialog, 1), QString());
    QCOMPARE(status(dialog, 2), QString());
    std::lock_guard lock(gate->mutex);
    // The second attempt never began, so a close during the pause ends the scan before the next
    // port.
    QCOMPARE(gate->calls.size(), std::size_t{1});
  }

  // An attempt that blocks past the bound: at the bound the dialog wakes it, joins the scan and
  // closes; the row keeps no result.
  void blocked_attempt_is_woken_at_the_bound_data() {
    // Each row closes the dialog one way: by the OK button or by the Escape key.
    QTest::addColumn<bool>("escape");
    QTest::newRow("OK") << false;
    QTest::newRow("Esc") << true;
  }

  void blocked_attempt_is_woken_at_the_bound() {
    QFETCH(bool, escape);
    auto gate = std::make_shared<Gate>();
    // The gate is never opened, so the first attempt blocks until the stop flag is set at the 400
    // ms bound.
    auto dialog = std::make_unique<PortScanDlg>("10.77.1.9", Gate::probe(gate, {"Closed!!!", "x", "x"}),
                                                PortScanTiming{20, 400});
    dialog->show();
    if (escape)
      QTest::keyClick(dialog.get(), Qt::Key_Escape);
    else
      QTest::mouseClick(dialog->ok_button(), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    {
      // the scan thread was joined: its attempt has returned, woken by the stop
      std::lock_guard lock(gate->mutex);
      QCOMPARE(gate->calls.size(), std::size_t{1});
      QCOMPARE(gate->returned, 1);
      QCOMPARE(gate->stopped, 1);
    }
    for (int row = 0; row < 3; ++row) QCOMPARE(status(*dialog, row), QString());
  }

  // The dialog closed while its attempt blocks (as with the window going): nothing waits for the
  // bound, and the scan is joined before the dialog is gone.
  void dialog_going_mid_attempt_joins_its_scan() {
    // With a 60000 ms bound, any wait for the bound would outlast the test.
    auto gate = std::make_shared<Gate>();
    auto dialog = std::make_unique<PortScanDlg>("10.77.1.9", Gate::probe(gate, {"x", "x", "x"}),
                                                PortScanTiming{20, 60000});
    dialog->show();
    {
      std::unique_lock lock(gate->mutex);
      // Waits until the first attempt has begun, so the dialog is destroyed mid-attempt.
      gate->changed.wait(lock, [&] { return !gate->calls.empty(); });
    }
    // The destructor must set the stop flag and join; the counters below show the attempt returned
    // through the stop.
    dialog.reset();
    std::lock_guard lock(gate->mutex);
    QCOMPARE(gate->returned, 1);
    QCOMPARE(gate->stopped, 1);
  }
};

QTEST_MAIN(PortScanTest)
#include "port_scan_test.moc"
