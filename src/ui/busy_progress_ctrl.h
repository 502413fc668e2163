#pragma once
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include "common/busy_bar_model.h"

class QPainter;

namespace brenvik::ui {

// A bar of equal blocks: one lit block travels along it (busy mode) or it fills from the left
// (progress mode). The stepping runs on a timer of the GUI thread, since widgets are GUI-thread only.
class CBusyProgressCtrl : public QWidget {
  Q_OBJECT

 public:
  explicit CBusyProgressCtrl(int block_count = 10, int position = 0, QWidget* parent = nullptr);
  ~CBusyProgressCtrl() override;

  // The control made as a child window of its own at geometry, with its window text.
  static CBusyProgressCtrl* create(QWidget* parent, const QRect& geometry, int block_count = 10, int position = 0);

  const BusyBarModel& model() const { return model_; }
  bool running() const { return running_; }

 public slots:
  void set_block_count(int count);                // 1
  void set_position(int position);                // 2
  void set_gap(int pixels);                       // 3
  void set_step_interval(int milliseconds);       // 4
  void set_range(int lower, int upper);           // 5
  void set_mode(int mode);                        // 6
  void start();                                   // 7
  void stop();                                    // 8
  void step();                                    // 9
  void set_sweep_style(int style);                // 10
  void set_sweep_span(int span);                  // 11
  void set_span_multiplier(int factor);           // 12
  void set_background_colour(const QColor& colour);  // 13
  void set_unlit_fill(const QColor& colour);      // 14
  void set_unlit_border(const QColor& colour);    // 15
  void set_lit_fill(const QColor& colour);        // 16
  void set_lit_border(const QColor& colour);      // 17
  void recalculate_layout();                      // 18
  void reset();                                   // 19
  void follow_system_colour(bool on);             // 20

 signals:
  void stepped(int position);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

  virtual void paint_background(QPainter& painter, const QRect& area);
  virtual void paint_unlit_block(QPainter& painter, const QRect& block);
  virtual void paint_lit_block(QPainter& painter, const QRect& block);
  virtual void paint_partial_block(QPainter& painter, const QRect& strip);

 private:
  void take_system_colour();

  BusyBarModel model_;
  QTimer timer_;
  bool running_ = false;
  QPixmap buffer_;  // null until the first paint after construction or a size change
};

}  // namespace brenvik::ui
