#pragma once
#include <QHeaderView>
#include <QImage>

namespace brenvik::ui {

// The list header in the program's own look: a 16-pixel strip drawn from three small pictures,
// titles centred on it, painted off screen and copied in one step, background never erased.
class CSkinHeaderCtrl : public QHeaderView {
  Q_OBJECT

 public:
  explicit CSkinHeaderCtrl(QWidget* parent = nullptr);

  static QImage left_picture();    // 130
  static QImage middle_picture();  // 131
  static QImage right_picture();   // 132
  static QColor background_colour();
  static QFont title_font();
  static constexpr int picture_height = 16;
  // The title as drawn in width pixels: cut with an ellipsis when it does not fit.
  static QString shown_title(const QFontMetrics& metrics, const QString& title, int width);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Items are painted by paintEvent; this per-item hook draws nothing, as the owner-draw one did.
  void paintSection(QPainter* painter, const QRect& rect, int logical_index) const override;
};

}  // namespace brenvik::ui
