#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QtTest>
#include <vector>

#include "ui/busy_bar_model.h"
#include "ui/busy_progress_ctrl.h"

using brenvik::ui::BlockPaint;
using brenvik::ui::BusyBarModel;
using brenvik::ui::CBusyProgressCtrl;
using brenvik::ui::Rgb;

namespace {

QColor qcolor(Rgb rgb) { return QColor(rgb.red, rgb.green, rgb.blue); }

// 20 blocks of exactly 10 pixels with 1-pixel gaps: block i spans x = 11 i .. 11 i + 9.
constexpr int kBlocks = 20;
constexpr int kWidth = 220;
constexpr int kHeight = 12;

std::unique_ptr<CBusyProgressCtrl> make_bar(int blocks = kBlocks) {
  auto bar = std::make_unique<CBusyProgressCtrl>(blocks, 0);
  bar->resize(kWidth, kHeight);
  bar->show();
  bar->set_block_count(blocks);
  return bar;
}

QImage render(CBusyProgressCtrl& bar) { return bar.grab().toImage().convertToFormat(QImage::Format_RGB32); }

QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

}  // namespace

class BusyBarTest : public QObject {
  Q_OBJECT

 private slots:
  void settings_after_construction() {
    const BusyBarModel model(7, 3);
    QCOMPARE(model.block_count(), 7);
    QCOMPARE(model.position(), 3);
    QCOMPARE(model.direction(), 1);
    QCOMPARE(model.gap(), 1);
    QCOMPARE(model.block_width(), 0.0);
    QCOMPARE(model.block_height(), 0.0);
    QCOMPARE(model.step_interval_ms(), 100);
    QCOMPARE(model.mode(), 1);
    QCOMPARE(model.lower(), 0);
    QCOMPARE(model.upper(), 100);
    QVERIFY(model.follow_system_colour());
    QCOMPARE(model.sweep_style(), 1);
    QCOMPARE(model.sweep_span(), 1);
    QCOMPARE(model.span_multiplier(), 5);
    QCOMPARE(model.extended_span(), 35);
    QVERIFY((model.unlit_fill == Rgb{160, 190, 220}));
    QVERIFY((model.unlit_border == Rgb{50, 90, 135}));
    QVERIFY((model.lit_fill == Rgb{190, 220, 255}));
    QVERIFY((model.lit_border == Rgb{50, 90, 135}));

    CBusyProgressCtrl bar;
    QCOMPARE(bar.model().block_count(), 10);
    QCOMPARE(bar.model().position(), 0);
    QVERIFY(!bar.running());
    QCOMPARE(qcolor(bar.model().background), QApplication::palette().color(QPalette::Button));
  }

  void step_sequences_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("span");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("start");  // position set after the reset; INT_MIN keeps the reset's
    QTest::addColumn<std::vector<int>>("expected");
    std::vector<int> forward;
    for (int i = 0; i < 20; ++i) forward.push_back(i);
    forward.insert(forward.end(), {0, 1});
    QTest::newRow("style 2, 20 blocks, from -1 wraps to the first block") << 2 << 1 << 20 << -1 << forward;
    QTest::newRow("style 1, 10 blocks goes 0..9..0 and each end once")
        << 1 << 1 << 10 << INT_MIN << std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
    QTest::newRow("style 4, 10 blocks runs backwards from the end and wraps")
        << 4 << 1 << 10 << INT_MIN << std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 8};
    QTest::newRow("style 2 over the extended span of 4 blocks")
        << 2 << 2 << 4 << INT_MIN << std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0};
    QTest::newRow("style 4 over the extended span starts at its end")
        << 4 << 2 << 2 << INT_MIN << std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9};
    QTest::newRow("other spans travel nowhere: style 2 wraps at -1")
        << 2 << 3 << 10 << INT_MIN << std::vector<int>{1, 2, 3};
  }

  void step_sequences() {
    QFETCH(int, style);
    QFETCH(int, span);
    QFETCH(int, blocks);
    QFETCH(int, start);
    QFETCH(std::vector<int>, expected);
    BusyBarModel model(blocks, 0);
    model.set_sweep_style(style);
    model.set_sweep_span(span);
    model.reset();
    if (start != INT_MIN) model.set_position(start);
    std::vector<int> seen;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      model.step();
      seen.push_back(model.position());
    }
    QCOMPARE(seen, expected);
  }

  void mode_style_and_span_rules() {
    BusyBarModel model(10, 0);
    QVERIFY(!model.set_mode(3));  // an unknown mode is not taken
    QCOMPARE(model.mode(), 1);
    model.set_sweep_style(4);
    QCOMPARE(model.direction(), -1);
    QVERIFY(model.set_mode(2));
    QCOMPARE(model.direction(), 1);
    model.set_sweep_style(4);  // in progress mode the direction stays
    QCOMPARE(model.direction(), 1);
    QCOMPARE(model.sweep_style(), 4);
    model.set_sweep_span(2);  // only in busy mode
    QCOMPARE(model.sweep_span(), 1);
    model.set_position(40);
    model.reset();
    QCOMPARE(model.position(), 0);
    QCOMPARE(model.direction(), 1);
    model.step();
    QCOMPARE(model.position(), 1);  // progress mode steps by the direction too

    QVERIFY(model.set_mode(1));
    model.set_sweep_span(2);
    QCOMPARE(model.extended_span(), 50);
    QCOMPARE(model.position(), 50);  // style 4 resets to the end of the span
    model.set_span_multiplier(3);
    QCOMPARE(model.extended_span(), 30);
    QCOMPARE(model.position(), 30);
    QCOMPARE(model.direction(), -1);
  }

  void layout_and_plan() {
    BusyBarModel model(20, 0);
    model.layout(201, 14);
    QCOMPARE(model.block_width(), 181.0 / 20);
    QCOMPARE(model.block_height(), 14.0);
    model.set_client_size(0, 0);
    model.set_gap(3);
    model.layout(100, 10);
    QCOMPARE(model.block_width(), (100.0 - 60) / 20);
    const auto plan = model.paint_plan();
    QCOMPARE(plan.size(), std::size_t{20});
    QCOMPARE(plan[1].left, 5);   // 2 + 3
    QCOMPARE(plan[1].right, 7);  // edges cut to whole pixels
    QCOMPARE(plan[1].bottom, 10);
    QVERIFY(plan[0].lit && !plan[1].lit);

    // divisions by nothing light nothing
    BusyBarModel empty(0, 0);
    empty.layout(100, 10);
    QVERIFY(empty.paint_plan().empty());
    BusyBarModel flat(10, 5);
    flat.set_mode(2);
    flat.set_range(7, 7);
    flat.layout(110, 10);
    for (const BlockPaint& block : flat.paint_plan()) QVERIFY(!block.lit && block.strip_width == 0);
  }

  void progress_blocks_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("lit_blocks");
    QTest::addColumn<int>("strip");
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
      QCOMPARE(at(image, left, 5), qcolor(border));
      QCOMPARE(at(image, left + 9, 5), qcolor(border));
      QCOMPARE(at(image, left + 5, 0), qcolor(border));
      QCOMPARE(at(image, left + 5, kHeight - 1), qcolor(border));
      if (block == lit_blocks && strip > 0) {
        for (int x = 1; x <= strip; ++x) QCOMPARE(at(image, left + x, 5), qcolor(model.lit_fill));
        QCOMPARE(at(image, left + strip + 1, 5), qcolor(model.unlit_fill));
        QCOMPARE(at(image, left + 1, 0), qcolor(border));  // the strip stays inside the border
      } else {
        QCOMPARE(at(image, left + 1, 5), qcolor(fill));
        QCOMPARE(at(image, left + 8, 5), qcolor(fill));
      }
      if (block + 1 < kBlocks) QCOMPARE(at(image, left + 10, 5), qcolor(model.background));  // the gap
    }
  }

  void busy_bar_lights_the_block_at_its_position() {
    auto bar = make_bar();
    bar->set_position(7);
    const QImage image = render(*bar);
    for (int block = 0; block < kBlocks; ++block)
      QCOMPARE(at(image, block * 11 + 5, 5), qcolor(block == 7 ? bar->model().lit_fill : bar->model().unlit_fill));
  }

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
    QCOMPARE(bar->model().position(), 0);  // the first step comes at once
    QTRY_VERIFY_WITH_TIMEOUT(std::count_if(seen.begin(), seen.end(), [](auto& s) { return s.first == 0; }) >= 3, 5000);
    bar->stop();
    QVERIFY(!bar->running());
    std::vector<qint64> zeros;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (seen[i].first == 0) zeros.push_back(seen[i].second);
      if (i > 0) QCOMPARE(seen[i].first, (seen[i - 1].first + 1) % 20);
    }
    const qint64 turn_ms = zeros[2] - zeros[1];
    QVERIFY2(turn_ms >= 950 && turn_ms < 2500, qPrintable(QString::number(turn_ms)));
    const auto count = seen.size();
    QTest::qWait(150);
    QCOMPARE(seen.size(), count);  // stopped means no further step
  }

  void size_change_lays_out_again_and_new_size_paints_fully() {
    auto bar = make_bar();
    bar->resize(440, kHeight);  // blocks of 21 pixels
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
    QCOMPARE(at(render(*bar), 10, 5), QColor(10, 120, 30));  // the gap after block 0
    QCOMPARE(qcolor(bar->model().background), QColor(10, 120, 30));

    bar->follow_system_colour(false);
    bar->set_background_colour(QColor(1, 2, 3));
    changed.setColor(QPalette::Button, QColor(200, 0, 0));
    QApplication::setPalette(changed);
    QCoreApplication::processEvents();
    QCOMPARE(at(render(*bar), 10, 5), QColor(1, 2, 3));  // the gap after block 0
    bar->follow_system_colour(true);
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
    QCOMPARE(at(image, 5, 5), QColor(255, 0, 0));
    QCOMPARE(at(image, 0, 5), QColor(0, 255, 0));
    QCOMPARE(at(image, 16, 5), QColor(0, 0, 255));
    QCOMPARE(at(image, 11, 5), QColor(9, 9, 9));
  }

  void created_as_child_window_with_its_text() {
    QWidget parent;
    CBusyProgressCtrl* bar = CBusyProgressCtrl::create(&parent, QRect(0, 0, 110, 10));
    QCOMPARE(bar->windowTitle(), QStringLiteral("BusyProgressCtrl"));
    QCOMPARE(bar->model().block_width(), 10.0);
  }
};

QTEST_MAIN(BusyBarTest)
#include "busy_bar_test.moc"
