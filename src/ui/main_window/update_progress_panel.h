#pragma once
#include <QWidget>
#include <vector>

#include "ui/main_window/update_progress.h"

class QLabel;

namespace brenvik::ui {

class CBusyProgressCtrl;

// The update's lines in its wait dialog: the overall count, then one line per camera uploading
// now (its address, the file, a bar filled as the file goes out). Plain text throughout.
class UpdateProgressPanel : public QWidget {
  Q_OBJECT

 public:
  // upload_rows: cameras uploading at once (0: the count alone, as while validating).
  explicit UpdateProgressPanel(int upload_rows, QWidget* parent = nullptr);

  // Height in dialog units.
  static int height_units(int upload_rows);

  void show_validation(int begun, int total);
  void show_run(const RunProgress& progress);

  QString overall_text() const;
  int upload_rows() const { return static_cast<int>(rows_.size()); }
  int visible_rows() const;
  QString row_text(int row) const;
  // The bar's position, 0 to 100.
  int row_percent(int row) const;

 private:
  struct Row {
    QLabel* label = nullptr;
    CBusyProgressCtrl* bar = nullptr;
  };
  QLabel* overall_;
  std::vector<Row> rows_;
};

}  // namespace brenvik::ui
