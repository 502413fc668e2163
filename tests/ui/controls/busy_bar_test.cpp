/*
 * Drives CBusyProgressCtrl as a shown widget and checks what it paints, pixel by pixel, against
 * the colours held in its BusyBarModel. make_bar sizes the bar so that 20 blocks get whole
 * 10-pixel widths with one-pixel gaps, and render grabs the painted result as RGB32. The tests
 * cover progress mode (mode 2), where a position lights a run of blocks, and the default busy
 * mode, where one block moves on each timer step. They also cover the stepped signal, layout after
 * a resize, and following the palette's Button colour.
 */
#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QtTest>
#include <vector>

#include "common/busy_bar_model.h"
#include "ui/busy_progress_ctrl.h"

using brenvik::BusyBarModel;
using brenvik::Rgb;
using brenvik::ui::CBusyProgressCtrl;

namespace {

QColor qcolor(Rgb rgb) { return QColor(rgb.red, rgb.green, rgb.blue); }

// 20 blocks of exactly 10 pixels with 1-pixel gaps: block i spans x = 11 i .. 11 i + 9.
constexpr int kBlocks = 20;
// Example: (220 − 20 one-pixel gaps) / 20 blocks = 10 pixels per block, so block i starts at x =
// 11 i.
constexpr int kWidth = 220;
constexpr int kHeight = 12;

std::unique_ptr<CBusyProgressCtrl> make_bar(int blocks = kBlocks) {
  auto bar = std::make_unique<CBusyProgressCtrl>(blocks, 0);
  bar->resize(kWidth, kHeight);
  bar->show();
  bar->set_block_count(blocks);
  return bar;
}

// Converting to RGB32 lets pixelColor be compared with plain QColor values whatever format the
// grab comes in.
QImage render(CBusyProgressCtrl& bar) { return bar.grab().toImage().convertToFormat(QImage::Format_RGB32); }

QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

}  // namespace

class BusyBarTest : public QObject {
  Q_OBJECT

 private slots:
  void control_defaults() {
    CBusyProgressCtrl bar;
    QCOMPARE(bar.model().block_count(), 10);
    QCOMPARE(bar.model().position(), 0);
    QVERIFY(!bar.running());
    QCOMPARE(qcolor(bar.model().background), QApplication::palette().color(QPalette::Button));
  }

  void progress_blocks_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("lit_blocks");
    QTest::addColumn<int>("strip");
    // With range 0..100 and 20 blocks, each block is worth 5. So 50 lights blocks 0..9; 52 leaves
    // 2 over, which is 2/5 = 40% of block 10, a strip of 4 of its 10 pixels.
    QTest::newRow("50 lights blocks 0 to 9, no strip") << 50 << 10 << 0;
    QTest::newRow("52 adds a 40% strip to block 10") << 52 << 10 << 4;
    QTest::newRow("0 lights nothing") << 0 << 0 << 0;
    QTest::newRow("100 lights everything") << 100 << 20 << 0;
  }

  void progress_blocks() {
    QFETCH(int, position);
    QFETCH(int, lit_blocks);
    QFETCH(int, strip);
    auto bar = make_bar();
    bar->set_mode(2);
    bar->set_range(0, 100);
    bar->set_position(position);
    const QImage image = render(*bar);
    const BusyBarModel& model = bar->model();
    for (int block = 0; block < kBlocks; ++block) {
      const int left = block * 11;
      const bool lit = block < lit_blocks;
      const Rgb fill = lit ? model.lit_fill : model.unlit_fill;
      const Rgb border = lit ? model.lit_border : model.unlit_border;
      // The border is checked at the block's left and right columns and its top and bottom rows,
      // for lit and unlit blocks alike.
      QCOMPARE(at(image, left, 5), qcolor(border));
      QCOMPARE(at(image, left + 9, 5), qcolor(border));
      QCOMPARE(at(image, left + 5, 0), qcolor(border));
      QCOMPARE(at(image, left + 5, kHeight - 1), qcolor(border));
      if (block == lit_blocks && strip > 0) {
        // In the partly lit block, pixels 1..strip at mid-height carry the lit fill and the next
        // pixel the unlit fill, while the top row keeps the border colour.
        for (int x = 1; x <= strip; ++x) QCOMPARE(at(image, left + x, 5), qcolor(model.lit_fill));
        QCOMPARE(at(image, left + strip + 1, 5), qcolor(model.unlit_fill));
        QCOMPARE(at(image, left + 1, 0), qcolor(border));  // the strip stays inside the border
      } else {
        QCOMPARE(at(image, left + 1, 5), qcolor(fill));
        QCOMPARE(at(image, left + 8, 5), qcolor(fill));
      }
      // Every block but the last is followed by a one-pixel gap in the background colour.
      if (block + 1 < kBlocks) QCOMPARE(at(image, left + 10, 5), qcolor(model.background));  // the gap
    }
  }

  void busy_bar_lights_the_block_at_its_position() {
    auto bar = make_bar();
    // Without set_mode(2) the bar stays in its busy mode, where position 7 lights only block 7
    // rather than blocks 0 to 7.
    bar->set_position(7);
    const QImage image = render(*bar);
    for (int block = 0; block < kBlocks; ++block)
      QCOMPARE(at(image, block * 11 + 5, 5), qcolor(block == 7 ? bar->model().lit_fill : bar->model().unlit_fill));
  }

  // In progress mode start() is ignored: running() stays false, no stepped signal comes within 250
  // ms, and the position is unchanged.
  void start_in_progress_mode_does_nothing() {
    auto bar = make_bar();
    bar->set_mode(2);
    bar->set_position(30);
    QSignalSpy steps(bar.get(), &CBusyProgressCtrl::stepped);
    bar->start();
    QVERIFY(!bar->running());
    QTest::qWait(250);
    QCOMPARE(steps.count(), 0);
    QCOMPARE(bar->model().position(), 30);
  }

  // The wait dialog's setting: 20 blocks, 50 ms, style 2 from -1.
  void animation_wraps_about_once_a_second() {
    auto bar = make_bar();
    bar->set_step_interval(50);
    bar->reset();
    bar->set_position(-1);
    bar->set_sweep_style(2);
    std::vector<std::pair<int, qint64>> seen;
    QElapsedTimer clock;
    clock.start();
    connect(bar.get(), &CBusyProgressCtrl::stepped, this, [&](int position) { seen.emplace_back(position, clock.elapsed()); });
    bar->start();
    QVERIFY(bar->running());
    // Starting from −1, the step made inside start() moves the bar to block 0 before the timer's
    // first tick.
    QCOMPARE(bar->model().position(), 0);  // the first step comes at once
    QTRY_VERIFY_WITH_TIMEOUT(std::count_if(seen.begin(), seen.end(), [](auto& s) { return s.first == 0; }) >= 3, 5000);
    bar->stop();
    QVERIFY(!bar->running());
    std::vector<qint64> zeros;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (seen[i].first == 0) zeros.push_back(seen[i].second);
      // Each step moves one block forward and wraps from 19 back to 0, so the positions seen form
      // an unbroken run modulo 20.
      if (i > 0) QCOMPARE(seen[i].first, (seen[i - 1].first + 1) % 20);
    }
    // Example: 20 steps of 50 ms make one turn of about 1000 ms. The turn is timed between the
    // second and third passes through 0, so the immediate first step does not shorten it. The
    // upper bound of 2500 ms leaves room for late timer events.
    const qint64 turn_ms = zeros[2] - zeros[1];
    QVERIFY2(turn_ms >= 950 && turn_ms < 2500, qPrintable(QString::number(turn_ms)));
    const auto count = seen.size();
    QTest::qWait(150);
    QCOMPARE(seen.size(), count);  // stopped means no further step
  }

  void size_change_lays_out_again_and_new_size_paints_fully() {
    auto bar = make_bar();
    bar->resize(440, kHeight);  // blocks of 21 pixels
    // Example: (440 − 20) / 20 = 21 pixels per block, so block 19 starts at 19 × 22 = 418, and x =
    // 428 lies inside it.
    QCOMPARE(bar->model().block_width(), (440.0 - 20) / 20);
    bar->set_position(19);
    const QImage image = render(*bar);
    QCOMPARE(image.size(), QSize(440, kHeight));
    QCOMPARE(at(image, 19 * 22 + 10, 5), qcolor(bar->model().lit_fill));
  }

  void system_colour_change_is_followed_only_when_asked() {
    auto bar = make_bar();
    const QPalette original = QApplication::palette();
    QPalette changed = original;
    changed.setColor(QPalette::Button, QColor(10, 120, 30));
    QApplication::setPalette(changed);
    QCoreApplication::processEvents();
    // While the bar follows the system colour, a palette change alone, with no call on the bar,
    // repaints the gap at x = 10.
    QCOMPARE(at(render(*bar), 10, 5), QColor(10, 120, 30));  // the gap after block 0
    QCOMPARE(qcolor(bar->model().background), QColor(10, 120, 30));

    bar->follow_system_colour(false);
    bar->set_background_colour(QColor(1, 2, 3));
    changed.setColor(QPalette::Button, QColor(200, 0, 0));
    QApplication::setPalette(changed);
    QCoreApplication::processEvents();
    QCOMPARE(at(render(*bar), 10, 5), QColor(1, 2, 3));  // the gap after block 0
    bar->follow_system_colour(true);
    // Turning following back on takes the palette's current Button colour at once, without waiting
    // for the next palette change.
    QCOMPARE(qcolor(bar->model().background), QColor(200, 0, 0));
    QApplication::setPalette(original);
  }

  void colour_operations_repaint() {
    auto bar = make_bar();
    bar->set_position(0);
    bar->set_lit_fill(QColor(255, 0, 0));
    bar->set_lit_border(QColor(0, 255, 0));
    bar->set_unlit_fill(QColor(0, 0, 255));
    bar->set_unlit_border(QColor(9, 9, 9));
    const QImage image = render(*bar);
    // At position 0 in busy mode only block 0 is lit: x = 5 is its fill and x = 0 its border,
    // while block 1 starts at x = 11 (unlit border) and has its fill at x = 16.
    QCOMPARE(at(image, 5, 5), QColor(255, 0, 0));
    QCOMPARE(at(image, 0, 5), QColor(0, 255, 0));
    QCOMPARE(at(image, 16, 5), QColor(0, 0, 255));
    QCOMPARE(at(image, 11, 5), QColor(9, 9, 9));
  }

  void created_as_child_window_with_its_text() {
    QWidget parent;
    // Example: a 110-pixel rectangle with the default 10 blocks gives (110 − 10) / 10 = 10 pixels
    // per block.
    CBusyProgressCtrl* bar = CBusyProgressCtrl::create(&parent, QRect(0, 0, 110, 10));
    QCOMPARE(bar->windowTitle(), QStringLiteral("BusyProgressCtrl"));
    QCOMPARE(bar->model().block_width(), 10.0);
  }
};

QTEST_MAIN(BusyBarTest)
#include "busy_bar_test.moc"
