// The busy bar's settings, step rules and paint plan, without the control that paints them.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "common/busy_bar_model.h"

namespace brenvik {
namespace {

// extended_span is block_count × span_multiplier, here 7 × 5 = 35.
TEST(BusyBarModel, SettingsAfterConstruction) {
  const BusyBarModel model(7, 3);
  EXPECT_EQ(model.block_count(), 7);
  EXPECT_EQ(model.position(), 3);
  EXPECT_EQ(model.direction(), 1);
  EXPECT_EQ(model.gap(), 1);
  EXPECT_EQ(model.block_width(), 0.0);
  EXPECT_EQ(model.block_height(), 0.0);
  EXPECT_EQ(model.step_interval_ms(), 100);
  EXPECT_EQ(model.mode(), 1);
  EXPECT_EQ(model.lower(), 0);
  EXPECT_EQ(model.upper(), 100);
  EXPECT_TRUE(model.follow_system_colour());
  EXPECT_EQ(model.sweep_style(), 1);
  EXPECT_EQ(model.sweep_span(), 1);
  EXPECT_EQ(model.span_multiplier(), 5);
  EXPECT_EQ(model.extended_span(), 35);
  EXPECT_EQ(model.unlit_fill, (Rgb{160, 190, 220}));
  EXPECT_EQ(model.unlit_border, (Rgb{50, 90, 135}));
  EXPECT_EQ(model.lit_fill, (Rgb{190, 220, 255}));
  EXPECT_EQ(model.lit_border, (Rgb{50, 90, 135}));
}

TEST(BusyBarModel, StepSequences) {
  struct Case {
    const char* label;
    int style;
    int span;
    int blocks;
    int start;  // position set after the reset; INT_MIN keeps the reset's
    std::vector<int> expected;
  };
  // Starting from -1, the first step lands on block 0: 20 forward steps cover 0 to 19, then the
  // next two wrap to 0 and 1.
  std::vector<int> forward;
  for (int i = 0; i < 20; ++i) forward.push_back(i);
  forward.insert(forward.end(), {0, 1});
  // Style 1 bounces and visits each end once. Style 4 starts from the end and wraps from 0 back to
  // the last position. With span 2 the bar travels over extended_span positions instead of the
  // blocks: 4 × 5 = 20 for style 2, and 2 × 5 = 10 for style 4.
  const Case cases[] = {
      {"style 2, 20 blocks, from -1 wraps to the first block", 2, 1, 20, -1, forward},
      {"style 1, 10 blocks goes 0..9..0 and each end once", 1, 1, 10, INT_MIN,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2}},
      {"style 4, 10 blocks runs backwards from the end and wraps", 4, 1, 10, INT_MIN,
       {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 8}},
      {"style 2 over the extended span of 4 blocks", 2, 2, 4, INT_MIN,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0}},
      {"style 4 over the extended span starts at its end", 4, 2, 2, INT_MIN, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9}},
      {"other spans travel nowhere: style 2 wraps at -1", 2, 3, 10, INT_MIN, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Style and span are set before reset, because reset places the position according to both.
    BusyBarModel model(c.blocks, 0);
    model.set_sweep_style(c.style);
    model.set_sweep_span(c.span);
    model.reset();
    if (c.start != INT_MIN) model.set_position(c.start);
    std::vector<int> seen;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      model.step();
      seen.push_back(model.position());
    }
    EXPECT_EQ(seen, c.expected);
  }
}

// An unknown mode is refused. A style change sets the direction only in mode 1, and a span change
// is accepted only in mode 1. In mode 2, reset goes to 0 with direction 1.
TEST(BusyBarModel, ModeStyleAndSpanRules) {
  BusyBarModel model(10, 0);
  EXPECT_FALSE(model.set_mode(3));  // an unknown mode is not taken
  EXPECT_EQ(model.mode(), 1);
  model.set_sweep_style(4);
  EXPECT_EQ(model.direction(), -1);
  EXPECT_TRUE(model.set_mode(2));
  EXPECT_EQ(model.direction(), 1);
  model.set_sweep_style(4);  // in progress mode the direction stays
  EXPECT_EQ(model.direction(), 1);
  EXPECT_EQ(model.sweep_style(), 4);
  model.set_sweep_span(2);  // only in busy mode
  EXPECT_EQ(model.sweep_span(), 1);
  model.set_position(40);
  model.reset();
  EXPECT_EQ(model.position(), 0);
  EXPECT_EQ(model.direction(), 1);
  model.step();
  EXPECT_EQ(model.position(), 1);  // progress mode steps by the direction too

  EXPECT_TRUE(model.set_mode(1));
  model.set_sweep_span(2);
  // Span 2 over 10 blocks gives 10 × 5 = 50. With style 4, the position moves to that end at once.
  EXPECT_EQ(model.extended_span(), 50);
  EXPECT_EQ(model.position(), 50);  // style 4 resets to the end of the span
  model.set_span_multiplier(3);
  // A new multiplier recomputes the span (10 × 3 = 30) and moves the position to its end again.
  EXPECT_EQ(model.extended_span(), 30);
  EXPECT_EQ(model.position(), 30);
  EXPECT_EQ(model.direction(), -1);
}

TEST(BusyBarModel, LayoutAndPlan) {
  BusyBarModel model(20, 0);
  model.layout(201, 14);
  // The width left after one gap per block, shared out: (201 − 20 × 1) / 20 = 181 / 20.
  EXPECT_EQ(model.block_width(), 181.0 / 20);
  EXPECT_EQ(model.block_height(), 14.0);
  model.set_client_size(0, 0);
  model.set_gap(3);
  model.layout(100, 10);
  // With a gap of 3: (100 − 20 × 3) / 20 = 2 pixels per block.
  EXPECT_EQ(model.block_width(), (100.0 - 60) / 20);
  const auto plan = model.paint_plan();
  ASSERT_EQ(plan.size(), std::size_t{20});
  EXPECT_EQ(plan[1].left, 5);   // 2 + 3
  EXPECT_EQ(plan[1].right, 7);  // edges cut to whole pixels
  EXPECT_EQ(plan[1].bottom, 10);
  // At position 0, block 0 is the only one lit.
  EXPECT_TRUE(plan[0].lit && !plan[1].lit);

  // divisions by nothing light nothing
  BusyBarModel empty(0, 0);
  empty.layout(100, 10);
  // With zero blocks, the plan is empty rather than divided by zero.
  EXPECT_TRUE(empty.paint_plan().empty());
  BusyBarModel flat(10, 5);
  flat.set_mode(2);
  flat.set_range(7, 7);
  flat.layout(110, 10);
  // When lower equals upper, the progress range is empty, so no block is lit and no strip has any
  // width.
  for (const BlockPaint& block : flat.paint_plan()) EXPECT_TRUE(!block.lit && block.strip_width == 0);
}

}  // namespace
}  // namespace brenvik
