/*
 * Draws the camera icon with antialiasing on a transparent square, all shapes placed on a 32-unit
 * grid scaled to the size asked for. app_icon collects the same drawing at 16, 32 and 48 pixels.
 */
#include "ui/main_window/app_icon.h"

#include <QPainter>
#include <QPixmap>

namespace brenvik::ui {

namespace {
QPixmap camera_picture(int size) {
  QPixmap picture(size, size);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  // A 16-pixel picture gives a unit of 0.5, a 48-pixel one 1.5.
  const qreal unit = size / 32.0;
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(60, 70, 80));
  painter.drawRoundedRect(QRectF(2 * unit, 9 * unit, 28 * unit, 18 * unit), 3 * unit, 3 * unit);
  painter.drawRect(QRectF(10 * unit, 5 * unit, 12 * unit, 5 * unit));
  painter.setBrush(QColor(217, 245, 245));
  painter.drawEllipse(QPointF(16 * unit, 18 * unit), 7 * unit, 7 * unit);
  painter.setBrush(QColor(40, 90, 120));
  painter.drawEllipse(QPointF(16 * unit, 18 * unit), 4 * unit, 4 * unit);
  return picture;
}
}  // namespace

QPixmap app_icon_picture(int size) { return camera_picture(size); }

QIcon app_icon() {
  QIcon icon;
  for (int size : {16, 32, 48}) icon.addPixmap(camera_picture(size));
  return icon;
}

}  // namespace brenvik::ui
