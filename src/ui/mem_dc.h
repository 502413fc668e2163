#pragma once
#include <QPainter>
#include <QPixmap>
#include <QRect>

namespace brenvik::ui {

// One paint's off-screen image: draw through painter(), and the finished image goes to the target
// in one copy when this is destroyed, so the target never shows a half-drawn state.
class CMemDC {
 public:
  CMemDC(QPainter& target, const QRect& area);
  ~CMemDC();
  CMemDC(const CMemDC&) = delete;
  CMemDC& operator=(const CMemDC&) = delete;

  // Draws in the target's coordinates.
  QPainter& painter() { return painter_; }

 private:
  QPainter& target_;
  QRect area_;
  QPixmap pixmap_;
  QPainter painter_;
};

}  // namespace brenvik::ui
