#pragma once
#include <cstdint>
#include <vector>

// The busy bar's settings, layout and step rules, without any toolkit, so they can be tested alone
// and any front end can paint them.
namespace brenvik {

struct Rgb {
  std::uint8_t red = 0, green = 0, blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

enum class BusyMode { Busy = 1, Progress = 2 };

struct BlockPaint {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  bool lit = false;
  int strip_width = 0;  // partial strip in the lit fill, 0 for none
};

class BusyBarModel {
 public:
  explicit BusyBarModel(int block_count = 10, int position = 0);

  // settings, named as in the control's operations
  int block_count() const { return block_count_; }
  int direction() const { return direction_; }
  int position() const { return position_; }
  int gap() const { return gap_; }
  double block_width() const { return block_width_; }
  double block_height() const { return block_height_; }
  int step_interval_ms() const { return step_interval_ms_; }
  int mode() const { return mode_; }
  int lower() const { return lower_; }
  int upper() const { return upper_; }
  bool follow_system_colour() const { return follow_system_colour_; }
  int sweep_style() const { return sweep_style_; }
  int sweep_span() const { return sweep_span_; }
  int span_multiplier() const { return span_multiplier_; }
  int extended_span() const { return extended_span_; }
  bool busy() const { return mode_ == static_cast<int>(BusyMode::Busy); }

  Rgb background{240, 240, 240};
  Rgb unlit_fill{160, 190, 220};
  Rgb unlit_border{50, 90, 135};
  Rgb lit_fill{190, 220, 255};
  Rgb lit_border{50, 90, 135};

  void set_block_count(int count) { block_count_ = count; }
  void set_position(int position) { position_ = position; }
  void set_gap(int pixels) { gap_ = pixels; }
  void set_step_interval(int milliseconds) { step_interval_ms_ = milliseconds; }
  void set_range(int lower, int upper) {
    lower_ = lower;
    upper_ = upper;
  }
  // False when the mode was not taken.
  bool set_mode(int mode);
  void set_sweep_style(int style);
  void set_sweep_span(int span);
  void set_span_multiplier(int factor);
  void set_follow_system_colour(bool on) { follow_system_colour_ = on; }

  // Client size in pixels; an empty stored size is replaced by the window's.
  void layout(int window_width, int window_height);
  void set_client_size(int width, int height) {
    client_width_ = width;
    client_height_ = height;
  }
  int client_width() const { return client_width_; }
  int client_height() const { return client_height_; }
  void reset();
  void step();

  // What one paint draws over the background, block by block.
  std::vector<BlockPaint> paint_plan() const;

 private:
  int travel_length() const;

  int block_count_;
  int direction_ = 1;
  int position_;
  int client_width_ = 0, client_height_ = 0;
  int gap_ = 1;
  double block_height_ = 0, block_width_ = 0;
  int step_interval_ms_ = 100;
  int mode_ = 1;
  int lower_ = 0, upper_ = 100;
  bool follow_system_colour_ = true;
  int sweep_style_ = 1;
  int sweep_span_ = 1;
  int span_multiplier_ = 5;
  int extended_span_;
};

}  // namespace brenvik
