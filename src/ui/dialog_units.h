#pragma once
#include <QFont>
#include <QRect>
#include <QWidget>

namespace brenvik::ui {

// The dialogs' 8-point font: "MS Sans Serif" where it exists, the platform's sans-serif otherwise.
QFont dialog_font();

// Converts dialog units of the dialog font to pixels (x: units x average width / 4, y: units x height / 8).
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font = dialog_font());
  int x(int units) const;
  int y(int units) const;
  QRect rect(int left, int top, int width, int height) const;
  QSize size(int width, int height) const;
  // Pixels laid out for the original platform's 8-point dialog font, scaled by this font's average
  // character width against that font's (6 pixels), rounded.
  int from_original_pixels(int pixels) const;

 private:
  int average_width_;
  int height_;
};

}  // namespace brenvik::ui
