/*
 * Keeps a segmented busy bar's state as plain numbers. Setters change mode, sweep style and span,
 * step() moves the position, and paint_plan() turns the state into block rectangles. In busy mode
 * one block sweeps back and forth, forward or backward. In progress mode and in the extended span,
 * the lit length is proportional to the position.
 */
#include "common/busy_bar_model.h"

#include <algorithm>
#include <cmath>

namespace brenvik {

BusyBarModel::BusyBarModel(int block_count, int position)
    : block_count_(block_count), position_(position), extended_span_(5 * block_count) {}

bool BusyBarModel::set_mode(int mode) {
  // only the two known modes: any other value would leave the bar in a mode no rule handles
  if (mode != 1 && mode != 2) return false;
  mode_ = mode;
  if (mode == 2) direction_ = 1;
  return true;
}

void BusyBarModel::set_sweep_style(int style) {
  sweep_style_ = style;
  if (!busy()) return;
  if (style == 2) direction_ = 1;
  if (style == 4) direction_ = -1;
}

void BusyBarModel::set_sweep_span(int span) {
  if (!busy()) return;
  sweep_span_ = span;
  // before the reset, which starts a backward sweep at the end of the new span
  if (span == 2) extended_span_ = span_multiplier_ * block_count_;
  reset();
}

void BusyBarModel::set_span_multiplier(int factor) {
  span_multiplier_ = factor;
  // Reapplied through set_sweep_span, so the new factor only takes effect in busy mode.
  set_sweep_span(sweep_span_);
}

void BusyBarModel::layout(int window_width, int window_height) {
  if (client_width_ <= 0 || client_height_ <= 0) {
    client_width_ = window_width;
    client_height_ = window_height;
  }
  if (block_count_ <= 0) {
    block_width_ = block_height_ = 0;
    return;
  }
  // For a 110-pixel client, 10 blocks and a gap of 1: (110 - 10) / 10 = 10 pixels per block.
  block_width_ = static_cast<double>(client_width_ - block_count_ * gap_) / block_count_;
  block_height_ = client_height_;
}

void BusyBarModel::reset() {
  direction_ = 1;
  position_ = 0;
  if (busy() && sweep_style_ == 4) {
    position_ = sweep_span_ == 2 ? extended_span_ : block_count_;
    direction_ = -1;
  }
}

int BusyBarModel::travel_length() const {
  if (sweep_span_ == 1) return block_count_;
  if (sweep_span_ == 2) return extended_span_;
  return 0;
}

void BusyBarModel::step() {
  if (busy()) {
    const int n = travel_length();
    switch (sweep_style_) {
      case 1:
        // Bounce: with 10 blocks, position 9 turns the direction to -1 and the step lands on 8.
        if (position_ >= n - 1) direction_ = -1;
        if (position_ <= 0) direction_ = 1;
        break;
      case 2:
        // Wrap forward: from n - 1 the position becomes -1, so the step below lands on 0.
        if (position_ == n - 1) position_ = -1;
        break;
      case 4:
        // Wrap backward: from 0 the position becomes n, so the step below lands on n - 1.
        if (position_ == 0) position_ = n;
        break;
      default: break;
    }
  }
  position_ += direction_;
}

std::vector<BlockPaint> BusyBarModel::paint_plan() const {
  std::vector<BlockPaint> blocks;
  if (block_count_ <= 0) return blocks;
  const bool proportional = !busy() || sweep_span_ == 2;
  double fill = 0;
  if (proportional) {
    const int span = busy() ? extended_span_ : upper_ - lower_;
    // an empty range lights nothing instead of dividing by zero
    if (span > 0) fill = static_cast<double>(position_) / span * block_count_;
  }
  const double whole = std::floor(fill);
  blocks.reserve(static_cast<std::size_t>(block_count_));
  double x = 0;
  for (int i = 0; i < block_count_; ++i, x += gap_ + block_width_) {
    BlockPaint block;
    block.left = static_cast<int>(x);
    block.right = static_cast<int>(x + block_width_);
    block.bottom = static_cast<int>(block_height_);
    if (!proportional) {
      block.lit = i == position_;
    } else {
      block.lit = i < whole;
      if (i == whole) block.strip_width = std::max(0, static_cast<int>((fill - whole) * block_width_));
    }
    blocks.push_back(block);
  }
  return blocks;
}

}  // namespace brenvik
