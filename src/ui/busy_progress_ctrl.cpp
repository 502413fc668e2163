/*
 * A Qt widget that draws a BusyBarModel. Setters pass values to the model and then either relayout
 * (count, gap, size) or only repaint (position, colours). A GUI-thread QTimer calls step(), which
 * advances the model, repaints and emits stepped. Painting goes to an off-screen pixmap the size
 * of the widget: the background first, then each block of the model's paint plan, lit or unlit
 * with a one-pixel border, plus a partly filled strip inside the border when the plan asks for
 * one. The background colour can follow the application palette's button colour.
 */
#include "busy_progress_ctrl.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPalette>

namespace brenvik::ui {
namespace {

QColor to_qcolor(Rgb rgb) { return QColor(rgb.red, rgb.green, rgb.blue); }
// Alpha is dropped in both directions; the model holds only red, green and blue.
Rgb to_rgb(const QColor& colour) {
  return {static_cast<std::uint8_t>(colour.red()), static_cast<std::uint8_t>(colour.green()),
          static_cast<std::uint8_t>(colour.blue())};
}

// A rectangle with a one-pixel border inside its edges, the way the platform's Rectangle draws it.
void bordered_block(QPainter& painter, const QRect& block, Rgb border, Rgb fill) {
  if (block.isEmpty()) return;
  painter.fillRect(block, to_qcolor(border));
  // The fill is inset by one pixel on each side, which leaves the border. A block 2 pixels wide or
  // high has an empty inset, so it shows only the border colour.
  painter.fillRect(block.adjusted(1, 1, -1, -1), to_qcolor(fill));
}

}  // namespace

CBusyProgressCtrl::CBusyProgressCtrl(int block_count, int position, QWidget* parent)
    : QWidget(parent), model_(block_count, position) {
  setAttribute(Qt::WA_OpaquePaintEvent);  // every pixel comes from the buffer
  take_system_colour();
  connect(&timer_, &QTimer::timeout, this, &CBusyProgressCtrl::step);
  // Laid out at the construction size; a later resize or create() lays it out again.
  recalculate_layout();
}

CBusyProgressCtrl::~CBusyProgressCtrl() { stop(); }

CBusyProgressCtrl* CBusyProgressCtrl::create(QWidget* parent, const QRect& geometry, int block_count, int position) {
  auto* control = new CBusyProgressCtrl(block_count, position, parent);
  control->setWindowTitle(QStringLiteral("BusyProgressCtrl"));
  control->setGeometry(geometry);
  // Lays out for the new geometry before the first show.
  control->recalculate_layout();
  control->show();
  return control;
}

void CBusyProgressCtrl::set_block_count(int count) {
  model_.set_block_count(count);
  recalculate_layout();
}

void CBusyProgressCtrl::set_position(int position) {
  model_.set_position(position);
  update();
}

void CBusyProgressCtrl::set_gap(int pixels) {
  model_.set_gap(pixels);
  recalculate_layout();
}

void CBusyProgressCtrl::set_step_interval(int milliseconds) {
  model_.set_step_interval(milliseconds);
  // A stopped timer takes the new interval at the next start(), which reads it from the model.
  if (timer_.isActive()) timer_.setInterval(milliseconds);
}

void CBusyProgressCtrl::set_range(int lower, int upper) { model_.set_range(lower, upper); }

void CBusyProgressCtrl::set_mode(int mode) {
  // The timer stops before the mode changes, so start() has to be called again.
  stop();
  model_.set_mode(mode);
}

void CBusyProgressCtrl::start() {
  // A model that is not busy is never stepped by the timer.
  if (!model_.busy()) return;
  stop();
  running_ = true;
  // the stepping thread stepped first and then slept one interval
  step();
  timer_.start(model_.step_interval_ms());
}

void CBusyProgressCtrl::stop() {
  running_ = false;
  timer_.stop();
}

void CBusyProgressCtrl::step() {
  model_.step();
  update();
  // Listeners get the position after the step.
  emit stepped(model_.position());
}

void CBusyProgressCtrl::set_sweep_style(int style) { model_.set_sweep_style(style); }
void CBusyProgressCtrl::set_sweep_span(int span) { model_.set_sweep_span(span); }
void CBusyProgressCtrl::set_span_multiplier(int factor) { model_.set_span_multiplier(factor); }

void CBusyProgressCtrl::set_background_colour(const QColor& colour) {
  model_.background = to_rgb(colour);
  update();
}
void CBusyProgressCtrl::set_unlit_fill(const QColor& colour) {
  model_.unlit_fill = to_rgb(colour);
  update();
}
void CBusyProgressCtrl::set_unlit_border(const QColor& colour) {
  model_.unlit_border = to_rgb(colour);
  update();
}
void CBusyProgressCtrl::set_lit_fill(const QColor& colour) {
  model_.lit_fill = to_rgb(colour);
  update();
}
void CBusyProgressCtrl::set_lit_border(const QColor& colour) {
  model_.lit_border = to_rgb(colour);
  update();
}

void CBusyProgressCtrl::recalculate_layout() {
  // the client rectangle is the widget's; a hidden widget gets its resize event only when shown
  model_.set_client_size(width(), height());
  model_.layout(width(), height());
  update();
}

void CBusyProgressCtrl::reset() {
  model_.reset();
  update();
}

void CBusyProgressCtrl::follow_system_colour(bool on) {
  model_.set_follow_system_colour(on);
  if (on) take_system_colour();
  update();
}

void CBusyProgressCtrl::take_system_colour() {
  // Always the Active group's Button colour, whatever the widget's current focus state.
  model_.background = to_rgb(QApplication::palette().color(QPalette::Active, QPalette::Button));
}

void CBusyProgressCtrl::paintEvent(QPaintEvent*) {
  // A new pixmap is made only when none exists or the widget size changed. Otherwise the old one
  // is painted over completely, with the background covering every pixel first.
  if (buffer_.isNull() || buffer_.size() != size()) buffer_ = QPixmap(size());
  {
    // The painter on the buffer ends at the closing brace, before the buffer itself is drawn onto
    // the widget.
    QPainter painter(&buffer_);
    paint_background(painter, rect());
    for (const BlockPaint& block : model_.paint_plan()) {
      // The plan's right and bottom are exclusive, while QRect's corner points are inclusive,
      // hence the minus one. Left 10 and right 30 give a rect from x 10 to 29, 20 pixels wide.
      const QRect area(QPoint(block.left, block.top), QPoint(block.right - 1, block.bottom - 1));
      if (block.lit)
        paint_lit_block(painter, area);
      else
        paint_unlit_block(painter, area);
      if (block.strip_width > 0) {
        // inside the border, never past the block's right edge minus one
        const int right = std::min(block.left + 1 + block.strip_width, block.right - 1);
        // Example: left 10, right 30 and strip_width 25 give right = min(36, 29) = 29. The strip
        // then covers x 11 to 28 and y from top+1 to bottom-2, clear of the one-pixel border on
        // every side.
        paint_partial_block(painter, QRect(QPoint(block.left + 1, block.top + 1), QPoint(right - 1, block.bottom - 2)));
      }
    }
  }
  // The bar is drawn in one go, so the widget never shows a half-painted bar.
  QPainter(this).drawPixmap(0, 0, buffer_);
}

void CBusyProgressCtrl::paint_background(QPainter& painter, const QRect& area) {
  painter.fillRect(area, to_qcolor(model_.background));
}

void CBusyProgressCtrl::paint_unlit_block(QPainter& painter, const QRect& block) {
  bordered_block(painter, block, model_.unlit_border, model_.unlit_fill);
}

void CBusyProgressCtrl::paint_lit_block(QPainter& painter, const QRect& block) {
  bordered_block(painter, block, model_.lit_border, model_.lit_fill);
}

void CBusyProgressCtrl::paint_partial_block(QPainter& painter, const QRect& strip) {
  if (!strip.isEmpty()) painter.fillRect(strip, to_qcolor(model_.lit_fill));
}

void CBusyProgressCtrl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Dropping the pixmap makes the next paintEvent create one of the new size.
  buffer_ = QPixmap();
  // lay the blocks out for the new size, or they would keep the old widths
  recalculate_layout();
}

void CBusyProgressCtrl::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Acts only with follow_system_colour on; otherwise a colour set by set_background_colour is
  // kept.
  if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) &&
      model_.follow_system_colour()) {
    take_system_colour();
    update();
  }
}

}  // namespace brenvik::ui
