#pragma once
#include <QColor>
#include <QFontMetrics>
#include <QTableWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "ls_item.h"

namespace brenvik::ui {

class CSkinHeaderCtrl;

// Extended list styles and column formats, with the values of the list view they stand for.
enum ListExtendedStyle : unsigned {
  kLvsExGridLines = 0x0001,
  kLvsExFullRowSelect = 0x0020,
  kLvsExFlatScrollBars = 0x0100,  // accepted; scroll bars here are always the platform's
};
enum ColumnFormat : int { kLvcfmtLeft = 0, kLvcfmtRight = 1, kLvcfmtCenter = 2 };
// Insert row mask bits and the selected state.
enum RowMask : unsigned { kLvifText = 0x1, kLvifImage = 0x2, kLvifParam = 0x4, kLvifState = 0x8 };
inline constexpr unsigned kLvisSelected = 0x2;

// A report list whose rows, cells and columns take their colours and font attributes from style
// records, with selected rows in selection colours of its own (with or without focus) and the
// painted header. A user-checkable cell shows its check box in front of its text.
class CListCtrlStyled : public QTableWidget {
  Q_OBJECT

 public:
  explicit CListCtrlStyled(QWidget* parent = nullptr);
  ~CListCtrlStyled() override;

  void set_extended_style(unsigned styles);
  unsigned extended_style() const { return extended_style_; }
  void set_text_colour(const QColor& colour);
  void set_text_background_colour(const QColor& colour);
  QColor text_colour() const { return text_colour_; }
  QColor text_background_colour() const { return text_background_; }
  void set_selection_background(const QColor& colour);
  void set_selection_text_colour(const QColor& colour);
  QColor selection_background() const { return selection_background_; }
  QColor selection_text_colour() const { return selection_text_; }

  // Returns the new column's index or -1; width and sub_item -1 mean "not given".
  int insert_column(int index, const QString& text, int format = kLvcfmtLeft, int width = -1, int sub_item = -1);
  // Returns the new row's index or -1.
  int insert_row(int index, const QString& text);
  int insert_row(unsigned mask, int index, const QString& text, unsigned state, unsigned state_mask, int image,
                 std::intptr_t item_data);
  bool delete_row(int index);
  void delete_all_rows();
  bool set_item_text(int row, int column, const QString& text);
  QString item_text(int row, int column) const;
  std::intptr_t item_data(int row) const;

  // The style records; row_record(row)->cells[column - 1] is a cell's.
  iLS_item* row_record(int row);
  const iLS_item* row_record(int row) const;
  const iLS_item* column_record(int column) const;
  int column_record_count() const { return static_cast<int>(column_records_.size()); }
  int row_record_count() const { return static_cast<int>(row_records_.size()); }
  // Gives a column a style record of its own (none in this program, but the drawing honours it).
  void set_column_record(int column, std::unique_ptr<iLS_item> record);

  // What one cell is drawn with.
  ResolvedStyle cell_style(int row, int column, bool selected) const;
  // The format a column's cells are drawn in; the first column is always left-aligned.
  int column_format(int column) const;
  // Where a cell's text goes: behind its check box if it has one, within the cell's margins.
  QRect text_rect(int row, int column) const;
  // The text as drawn in width pixels: whole, or cut and ended with "..." when it does not fit.
  static QString shown_text(const QFontMetrics& metrics, const QString& text, int width);
  CSkinHeaderCtrl* skin_header() const { return header_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  CSkinHeaderCtrl* header_;
  unsigned extended_style_ = 0;
  std::vector<std::unique_ptr<iLS_item>> column_records_;
  std::vector<std::unique_ptr<iLS_item>> row_records_;  // in row order
  std::vector<int> column_formats_;
  QColor text_colour_;
  QColor text_background_;
  QColor selection_background_;
  QColor selection_text_;
};

}  // namespace brenvik::ui
