#include "mem_dc.h"

namespace brenvik::ui {

CMemDC::CMemDC(QPainter& target, const QRect& area) : target_(target), area_(area), pixmap_(area.size()) {
  pixmap_.fill(Qt::black);  // a new bitmap's content is undefined; make it at least stable
  painter_.begin(&pixmap_);
  painter_.translate(-area_.topLeft());
  painter_.setFont(target.font());
  painter_.setPen(target.pen());
}

CMemDC::~CMemDC() {
  painter_.end();
  target_.drawPixmap(area_.topLeft(), pixmap_);
}

}  // namespace brenvik::ui
