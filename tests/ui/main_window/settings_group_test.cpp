// The "Setting" and "Auto assign IP" groups of the main window, driven by real clicks and keys.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QtTest>
#include <atomic>
#include <thread>

#include "discovery/discovery.h"
#include "net/waker.h"
#include "support/replies.h"
#include "support/test_window.h"
#include "ui/ip_address_ctrl.h"
#include "ui/list_ctrl_styled.h"
#include "ui/main_window/gui_frontend.h"
#include "ui/main_window/kesmo_dlg.h"

using namespace brenvik;
using namespace brenvik::ui;

namespace {

// The test window answering Yes to a question, and the clicks and worker calls these tests make.
struct Window : test::TestWindow {
  explicit Window(KesmoOptions o = options()) : test::TestWindow(std::move(o)) {
    answer = [](const app::MessageBoxRequest& box) {
      return box.buttons == app::MessageButtons::YesNo ? app::MessageResult::Yes : app::MessageResult::Ok;
    };
  }
  void click(int id) {
    QTest::mouseClick(dialog.control_as<QPushButton>(id), Qt::LeftButton);
    QCoreApplication::processEvents();
  }
  // what a worker's front-end call does at the end of a pass
  void pass_ends() {
    dialog.state().auto_assign_request.store(0);
    std::thread([this] { dialog.frontend().post_controls_enabled(app::ControlGroup::AutoAssign, true); }).join();
    QCoreApplication::processEvents();
  }
};

discovery::MacAddress mac(int n) { return {0x00, 0xa1, 0xb2, 0xc3, 0xd4, static_cast<std::uint8_t>(n)}; }

// Keys go where the focus is, as they would from a keyboard.
void type(const char* keys) {
  for (const char* key = keys; *key != '\0'; ++key) QTest::keyClick(QApplication::focusWidget(), *key);
}

}  // namespace

class SettingsGroupTest : public QObject {
  Q_OBJECT

 private slots:
  void set_is_disabled_while_a_pass_runs() {
    Window w;
    w.dialog.show();
    w.reply(test::basic_reply("10.77.1.1", mac(1)));
    w.dialog.device_list()->selectRow(0);
    QCoreApplication::processEvents();
    QVERIFY(w.enabled(4));

    w.click(11);  // "Auto asign IP"
    QVERIFY(!w.enabled(11));
    QVERIFY(!w.enabled(4));
    w.click(4);  // a click on the disabled "Set" starts nothing
    QCOMPARE(int(w.dialog.state().settings_change_pending.load()), 0);
    w.dialog.device_list()->clearSelection();
    w.dialog.device_list()->selectRow(0);  // a selection during the pass leaves it disabled
    QCoreApplication::processEvents();
    QVERIFY(!w.enabled(4));
    QVERIFY(w.enabled(5));
    w.pass_ends();
    QVERIFY(w.enabled(11));
    QVERIFY(w.enabled(4));

    // a pass that ends after a Search: no camera selected, so "Set" stays off
    w.click(11);
    w.click(3);  // "Search"
    w.pass_ends();
    QVERIFY(w.enabled(11));
    QVERIFY(!w.enabled(4));
  }

  void set_refuses_an_address_in_use_and_sends_nothing() {
    std::atomic<bool> answer{false};
    std::atomic<int> asked{0};
    KesmoOptions o = Window::options();
    // should a change start after all, its wait dialog gives up at once
    o.timing.settings_confirm_polls = 3;
    o.timing.settings_confirm_poll_ms = 10;
    // a host answers for 10.77.2.7; the answer waits until the test lets it go
    o.address_probe = [&](const std::string& address, const std::string&, int) -> std::optional<discovery::MacAddress> {
      asked.fetch_add(1);
      while (!answer.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (address == "10.77.2.7") return discovery::MacAddress{0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
      return std::nullopt;
    };
    Window w(o);
    // a box of the wait dialog's own ("Set IP fail!") would wait for a user: close it and note it
    std::vector<QString> other_boxes;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&other_boxes] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        other_boxes.push_back(box->text());
        box->done(QMessageBox::Ok);
      }
    });
    closer.start(20);
    w.dialog.show();
    w.reply(test::basic_reply("10.77.1.1", mac(1)));
    w.reply(test::basic_reply("10.77.1.2", mac(2)));
    w.dialog.device_list()->selectRow(0);
    QCoreApplication::processEvents();
    const auto nothing_sent = [&w] {
      return w.dialog.state().settings_change_pending.load() == 0 &&
             w.dialog.state().settings_change_buffer == std::array<std::uint8_t, 144>{};
    };
    const auto in_use_boxes = [&w] {
      int count = 0;
      for (const auto& box : w.boxes) count += box.text.rfind("IP address already used", 0) == 0;
      return count;
    };

    // the other camera's address: refused at once, the segment not asked
    w.dialog.control_as<IpAddressCtrl>(1006)->set_address("10.77.1.2");
    w.click(4);
    QCOMPARE(in_use_boxes(), 1);
    QCOMPARE(w.boxes.back().text, std::string("IP address already used by 00a1b2-c3d402"));
    QCOMPARE(w.boxes.back().caption, std::string("Error"));
    QCOMPARE(w.boxes.back().icon, app::MessageIcon::Error);
    QCOMPARE(asked.load(), 0);
    QVERIFY(nothing_sent());

    // a host's address: the window goes on while the segment is asked, "Set" waits for the answer
    w.dialog.control_as<IpAddressCtrl>(1006)->set_address("10.77.2.7");
    w.click(4);
    QTRY_COMPARE(asked.load(), 1);
    QVERIFY(w.dialog.address_probe_running());
    QVERIFY(!w.enabled(4));
    w.click(4);
    QCOMPARE(asked.load(), 1);
    answer.store(true);
    QTRY_COMPARE(in_use_boxes(), 2);
    QCOMPARE(w.boxes.back().text, std::string("IP address already used: a host that is not in the list, 001b2c-3d4e5f, "
                                              "answers for this address"));
    QVERIFY(nothing_sent());
    QVERIFY(w.enabled(4));
    QCOMPARE(other_boxes, std::vector<QString>{});
  }

  void a_worker_box_wait_ends_on_the_workers_stop_flag() {
    Window w;
    net::StopFlag worker_stop;
    app::MessageBoxRequest box;
    box.text = "No available IP !";
    box.caption = "Pirvane";
    box.buttons = app::MessageButtons::YesNo;
    box.asker_stop = &worker_stop;
    std::atomic<int> answer{-1};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
      answer = static_cast<int>(w.dialog.frontend().show_message(box));
      returned = true;
    });
    // the window's thread is busy (a restart joining this worker) and runs no events
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    worker_stop.set();
    for (int slice = 0; slice < 100 && !returned.load(); ++slice)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool released = returned.load();
    if (!released) QTRY_VERIFY(returned.load());  // let the box run, so the worker ends
    worker.join();
    QVERIFY2(released, "the worker waited for the window's thread after its stop flag was set");
    QCOMPARE(answer.load(), static_cast<int>(app::MessageResult::No));
    QCoreApplication::processEvents();
    QVERIFY(w.boxes.empty());  // nobody waits for that box any more: it is not shown
  }

  void address_controls_keep_the_ranges_of_their_fields() {
    Window w;
    w.dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&w.dialog));
    struct Case {
      int id;
      const char* typed;
      const char* address;
    };
    const Case cases[] = {
        {1006, "192.168.0.5", "192.168.0.5"}, {1006, "0.0.0.0", "1.0.0.0"},    {1006, "999.1.2.3", "223.1.2.3"},
        {1006, "224.300.0.1", "223.255.0.1"}, {1007, "0.1.1.1", "1.1.1.1"},    {1008, "250.8.8.8", "223.8.8.8"},
        {1009, "0.0.4.4", "1.0.4.4"},         {1016, "0.0.0.0", "0.0.0.0"},    {1016, "999.255.0.0", "255.255.0.0"},
        {1055, "10.77.1.50", "10.77.1.50"},   {1056, "10.77.1.999", "10.77.1.255"}};
    for (const Case& c : cases) {
      auto* control = w.dialog.control_as<IpAddressCtrl>(c.id);
      control->setEnabled(true);
      control->set_address("0.0.0.0");
      control->field(0)->setFocus(Qt::TabFocusReason);
      control->field(0)->selectAll();
      type(c.typed);
      QCOMPARE(control->address(), std::string(c.address));
      // what shows is what is read
      QString shown;
      for (int field = 0; field < 4; ++field) shown += (field > 0 ? "." : "") + control->field(field)->text();
      QCOMPARE(shown.toStdString(), std::string(c.address));
    }
  }
};

QTEST_MAIN(SettingsGroupTest)
#include "settings_group_test.moc"
