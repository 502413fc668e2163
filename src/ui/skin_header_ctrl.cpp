/*
 * Paints a horizontal header entirely itself. Each paint fills the viewport with the background
 * colour and tiles the middle picture across it; then each visible section gets its edge pictures,
 * middle tiles between them and a centred, elided title. All drawing goes to a CMemDC, whose
 * destruction at the end of paintEvent copies the result to the viewport.
 */
#include "skin_header_ctrl.h"

#include <QAbstractItemModel>
#include <QPainter>
#include <QPaintEvent>
#include <array>

#include "mem_dc.h"

namespace brenvik::ui {
namespace {

QRgb grey(int level) { return qRgb(level, level, level); }

// One grey level per row of the 16-pixel middle picture, top to bottom.
constexpr std::array<int, 16> kMiddleColumn = {90, 255, 255, 255, 255, 255, 255, 247, 239, 231, 231, 222, 214, 206, 206, 90};

}  // namespace

QImage CSkinHeaderCtrl::left_picture() {
  QImage image(2, picture_height, QImage::Format_RGB32);
  // Column 0 is one colour over all rows; column 1 carries the per-row shading.
  for (int y = 0; y < picture_height; ++y) image.setPixel(0, y, qRgb(91, 91, 91));
  image.setPixel(1, 0, grey(92));
  for (int y = 1; y <= 6; ++y) image.setPixel(1, y, grey(255));
  // white fading to (207, 206, 204) over rows 7 to 14
  for (int y = 7; y <= 14; ++y) {
    // t runs from 0.125 at row 7 to 1 at row 14; row 7 gives qRound of 249, 248.875 and 248.625,
    // that is (249, 249, 249).
    const double t = (y - 6) / 8.0;
    image.setPixel(1, y, qRgb(qRound(255 - t * 48), qRound(255 - t * 49), qRound(255 - t * 51)));
  }
  image.setPixel(1, 15, qRgb(88, 92, 95));
  return image;
}

QImage CSkinHeaderCtrl::middle_picture() {
  QImage image(1, picture_height, QImage::Format_RGB32);
  for (int y = 0; y < picture_height; ++y) image.setPixel(0, y, grey(kMiddleColumn[static_cast<std::size_t>(y)]));
  return image;
}

QImage CSkinHeaderCtrl::right_picture() {
  QImage image(2, picture_height, QImage::Format_RGB32);
  for (int y = 0; y < picture_height; ++y) {
    int level = 255;
    if (y == 0) level = 90;
    else if (y >= 12 && y <= 14) level = 247;
    else if (y == 15) level = 239;
    image.setPixel(0, y, grey(level));
    image.setPixel(1, y, grey(90));
  }
  return image;
}

QColor CSkinHeaderCtrl::background_colour() { return QColor(76, 85, 118); }

QFont CSkinHeaderCtrl::title_font() {
  // the raster face of height 8 comes out at its smallest size, 8 points
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  return font;
}

CSkinHeaderCtrl::CSkinHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);  // no background erase: the paint covers all
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setDefaultAlignment(Qt::AlignCenter);
}

QSize CSkinHeaderCtrl::sizeHint() const {
  QSize size = QHeaderView::sizeHint();
  // The height is one more than the picture, or the title font's height plus 4 if that is larger:
  // a 13-pixel font gives 17, a 15-pixel font gives 19.
  size.setHeight(std::max(picture_height + 1, QFontMetrics(title_font()).height() + 4));
  return size;
}

QString CSkinHeaderCtrl::shown_title(const QFontMetrics& metrics, const QString& title, int width) {
  // Titles longer than 255 characters are cut first, then elided to the width.
  return metrics.elidedText(title.left(255), Qt::ElideRight, width);
}

void CSkinHeaderCtrl::paintSection(QPainter*, const QRect&, int) const {}

void CSkinHeaderCtrl::paintEvent(QPaintEvent*) {
  QPainter target(viewport());
  const QRect client = viewport()->rect();
  CMemDC memory(target, client);
  QPainter& painter = memory.painter();
  const QImage left = left_picture();
  const QImage middle = middle_picture();
  const QImage right = right_picture();

  painter.fillRect(client, background_colour());
  const auto tile_middle = [&](int x, int columns) {
    for (int i = 0; i < columns; ++i) painter.drawImage(x + i, client.top(), middle);
  };
  tile_middle(client.left() + 2, client.width());

  painter.setFont(title_font());
  painter.setPen(Qt::black);
  const int items = count();
  // The section at visual position 0 gets the left picture; every other section starts with a
  // divider.
  const int first_visual = items > 0 ? logicalIndex(0) : -1;
  for (int item = 0; item < items; ++item) {
    if (isSectionHidden(item)) continue;
    // The loop runs over logical indices, but the position comes from sectionViewportPosition, so
    // moved or scrolled sections land where they are shown.
    const QRect rect(sectionViewportPosition(item), client.top(), sectionSize(item), client.height());
    if (item == first_visual) {
      painter.drawImage(rect.left(), rect.top(), left);
    } else {
      // Example for a section at x 100, width 60: the divider covers 99-100, the middle picture
      // sits at 101, tiles cover 102-157 and the right picture covers 158-159.
      painter.fillRect(QRect(rect.left() - 1, rect.top(), 2, picture_height), QColor(90, 90, 90));
      painter.drawImage(rect.left() + 1, rect.top(), middle);
    }
    tile_middle(rect.left() + 2, rect.width() - 4);
    painter.drawImage(rect.left() + rect.width() - 2, rect.top(), right);
    // Calls the virtual hook, which draws nothing here, so a subclass override can draw over the
    // section before its title.
    paintSection(&painter, rect, item);

    const QString title = model() ? model()->headerData(item, orientation(), Qt::DisplayRole).toString().left(255)
                                  : QString();
    const QRect text_rect = rect.adjusted(2, 2, -2, -2);
    const QString shown = shown_title(painter.fontMetrics(), title, text_rect.width());
    painter.drawText(text_rect, Qt::AlignCenter | Qt::TextSingleLine, shown);
  }
}

}  // namespace brenvik::ui
