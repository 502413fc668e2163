// A command on a camera that answered from a new address by itself: the window asks first, naming
// both addresses, driven by real clicks on the buttons and on the box.
#include <QAbstractButton>
#include <QDialog>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "support/list_clicks.h"
#include "support/replies.h"
#include "support/test_window.h"
#include "ui/list_ctrl_styled.h"

using namespace brenvik;

namespace {

discovery::MacAddress mac(int n) { return {0x02, 0xa1, 0xb2, 0xc3, 0xd4, static_cast<std::uint8_t>(n)}; }

// Only texts in records: the tests answer No or cancel before anything could be sent.
constexpr const char* kFirstSeen = "198.51.100.20";
constexpr const char* kNow = "198.51.100.77";

// No probe leaves the machine: each is only counted.
ui::KesmoOptions counted_probes(std::shared_ptr<int> probes) {
  auto o = test::TestWindow::options();
  o.port_probe = [probes](const std::string&, int, const net::StopFlag&) {
    ++*probes;
    return std::string("Closed!!!");
  };
  return o;
}

struct Window : test::TestWindow {
  explicit Window(std::shared_ptr<int> counter = std::make_shared<int>(0))
      : test::TestWindow(counted_probes(counter)), probes(std::move(counter)) {
    dialog.frontend().url_hook = [this](const std::string& url) { urls.push_back(url); };
    dialog.login_hook = [this] {
      ++logins;
      return std::optional<config::Login>();
    };
    answer_file_dialogs(std::nullopt);
    dialog.show();
    // the camera, then the same MAC from another address: the row follows it and is marked moved
    reply(test::full_reply(kFirstSeen, mac(1)));
    reply(test::full_reply(kNow, mac(1)));
    test::click_cell(dialog.device_list(), 0, 1);
  }
  void click(int id) {
    QTest::mouseClick(dialog.control_as<QPushButton>(id), Qt::LeftButton);
    QCoreApplication::processEvents();
  }
  std::string moved_from() { return dialog.state().device_moved_from[0].str(); }
  std::shared_ptr<int> probes;
  int logins = 0;
  std::vector<std::string> urls;
};

// A dialog other than a box that comes up (the port scan's) is closed, so that a command that
// should have asked first fails the test instead of hanging it.
void close_other_dialogs(QPointer<QObject> guard) {
  if (!guard) return;
  if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()); dialog && !qobject_cast<QMessageBox*>(dialog))
    dialog->reject();
  QTimer::singleShot(20, [guard] { close_other_dialogs(guard); });
}

// What the box that comes up showed, and the click on its "No" button.
struct SeenBox {
  QString caption;
  QString text;
  bool had_yes = false;
};

void click_no_when_the_box_is_up(std::shared_ptr<SeenBox> seen, int tries = 300) {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (!box || !box->isVisible()) {
    if (tries > 0) QTimer::singleShot(10, [seen, tries] { click_no_when_the_box_is_up(seen, tries - 1); });
    return;
  }
  seen->caption = box->windowTitle();
  seen->text = box->text();
  seen->had_yes = box->button(QMessageBox::Yes) != nullptr;
  QAbstractButton* no = box->button(QMessageBox::No);
  if (no == nullptr) {
    box->reject();
    return;
  }
  QTest::mouseClick(no, Qt::LeftButton);
}

}  // namespace

class MovedCameraWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void export_on_a_moved_camera_asks_and_no_stops_it() {
    Window w;
    QCOMPARE(w.dialog.device_list()->item_text(0, 1), QString(kNow));
    QVERIFY(w.enabled(7));
    // the window's own box, answered by a click on "No"
    w.dialog.frontend().message_hook = nullptr;
    auto seen = std::make_shared<SeenBox>();
    QTimer::singleShot(0, [seen] { click_no_when_the_box_is_up(seen); });
    w.click(7);
    QCOMPARE(seen->caption, QStringLiteral("Export"));
    QVERIFY2(seen->text.contains(kFirstSeen) && seen->text.contains(kNow), qPrintable(seen->text));
    QVERIFY(seen->had_yes);
    QVERIFY(w.file_requests.empty());  // no file asked for, nothing handed over
    QCOMPARE(w.logins, 0);
    QCOMPARE(w.dialog.state().export_request.load(), 0);
    QCOMPARE(w.moved_from(), std::string(kFirstSeen));
  }

  void every_command_on_the_marked_camera_asks_first() {
    Window w;
    w.answer = [](const app::MessageBoxRequest&) { return app::MessageResult::No; };
    QObject guard;
    close_other_dialogs(&guard);
    // "Open WEB" (5) is left to the core's test: without the check it would flush the neighbour table
    for (const int id : {8, 9, 6, 7, 10}) w.click(id);
    QStringList captions;
    for (const auto& box : w.boxes) {
      captions << QString::fromStdString(box.caption);
      QVERIFY(box.buttons == app::MessageButtons::YesNo);
      QVERIFY(box.text.find(kFirstSeen) != std::string::npos && box.text.find(kNow) != std::string::npos);
    }
    QCOMPARE(captions, (QStringList{"Copy", "Apply", "Import", "Export", "Port Scan"}));
    QCOMPARE(w.logins, 0);
    QCOMPARE(*w.probes, 0);
    QVERIFY(w.file_requests.empty());
    QCOMPARE(w.moved_from(), std::string(kFirstSeen));

    // Yes takes the new address: the command goes on (to its file dialog, cancelled here) and
    // the camera is not asked about again
    w.boxes.clear();
    w.answer = [](const app::MessageBoxRequest&) { return app::MessageResult::Yes; };
    w.click(7);
    QCOMPARE(w.boxes.size(), std::size_t{1});
    QCOMPARE(w.file_requests.size(), std::size_t{1});
    QCOMPARE(w.moved_from(), std::string());
    w.click(7);
    QCOMPARE(w.boxes.size(), std::size_t{1});
    QCOMPARE(w.file_requests.size(), std::size_t{2});
  }
};

QTEST_MAIN(MovedCameraWindowTest)
#include "moved_camera_window_test.moc"
