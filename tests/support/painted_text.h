#pragma once
// The texts a widget paints, caught where they reach the paint engine: each string with its
// baseline start in the widget's coordinates and the font it was drawn in.
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QRectF>
#include <QTransform>
#include <QWidget>
#include <memory>
#include <vector>

namespace brenvik::test {

struct PaintedText {
  QString text;
  QPointF baseline;  // start of the baseline
  QFont font;
  // Where the glyphs' advance runs, one line high.
  QRectF extent() const {
    const QFontMetricsF metrics(font);
    return QRectF(baseline.x(), baseline.y() - metrics.ascent(), metrics.horizontalAdvance(text), metrics.height());
  }
};

class TextRecorder : public QPaintDevice {
 public:
  explicit TextRecorder(const QWidget& like)
      : size_(like.size()), dpi_x_(like.logicalDpiX()), dpi_y_(like.logicalDpiY()) {}
  QPaintEngine* paintEngine() const override { return &engine_; }
  const std::vector<PaintedText>& texts() const { return engine_.texts; }

  // Paints the widget into a fresh recording and returns what it drew.
  static std::vector<PaintedText> record(QWidget& widget) {
    TextRecorder recorder(widget);
    widget.render(&recorder, QPoint(), QRegion(), QWidget::DrawChildren);
    return recorder.texts();
  }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth: return size_.width();
      case PdmHeight: return size_.height();
      case PdmDpiX:
      case PdmPhysicalDpiX: return dpi_x_;
      case PdmDpiY:
      case PdmPhysicalDpiY: return dpi_y_;
      case PdmDepth: return 32;
      case PdmNumColors: return 0x7fffffff;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
      default: break;
    }
    return QPaintDevice::metric(metric);
  }

 private:
  struct Engine : QPaintEngine {
    Engine() : QPaintEngine(AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState& state) override {
      if (state.state() & DirtyTransform) transform = state.transform();
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    // the defaults of these two call each other, and shapes are of no interest here
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPath(const QPainterPath&) override {}
    void drawTextItem(const QPointF& point, const QTextItem& item) override {
      texts.push_back({item.text(), transform.map(point), item.font()});
    }
    Type type() const override { return User; }
    QTransform transform;
    std::vector<PaintedText> texts;
  };

  QSize size_;
  int dpi_x_;
  int dpi_y_;
  mutable Engine engine_;
};

}  // namespace brenvik::test
