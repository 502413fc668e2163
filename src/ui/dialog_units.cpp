/*
 * Converts dialog units to pixels from the dialog font's metrics: an average character width taken
 * over the 52 letters, and the font's line height.
 */
#include "dialog_units.h"

#include <QFontMetrics>

namespace brenvik::ui {

QFont dialog_font() {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  return font;
}

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  // the platform's average: the 52 letters, rounded up
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // Dividing the total by 26 gives twice the average, and (n + 1) / 2 rounds it: 312 pixels gives
  // 12, then 6.
  average_width_ = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
  height_ = metrics.height();
}

int DialogUnits::x(int units) const { return units * average_width_ / 4; }
int DialogUnits::y(int units) const { return units * height_ / 8; }
QRect DialogUnits::rect(int left, int top, int width, int height) const {
  return QRect(x(left), y(top), x(width), y(height));
}
int DialogUnits::from_original_pixels(int pixels) const {
  constexpr int kOriginalAverageWidth = 6;
  // Adding 6 over a divisor of 12 rounds pixels x width / 6 to the nearest whole number: 10 pixels
  // at width 7 give (140 + 6) / 12 = 12.
  return (2 * pixels * average_width_ + kOriginalAverageWidth) / (2 * kOriginalAverageWidth);
}

QSize DialogUnits::size(int width, int height) const { return QSize(x(width), y(height)); }

}  // namespace brenvik::ui
