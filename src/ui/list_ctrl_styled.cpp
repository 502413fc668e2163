/*
 * Implements a styled report list on a QTableWidget: each row owns a style record whose cells
 * vector holds the records of columns 1 and up, and each column may own a record too. The delegate
 * paints every cell by asking cell_style, which passes these records to resolve_style with the
 * list's own colours, or its selection colours, as the base. insert_column, insert_row and
 * delete_row keep row_records_, column_records_ and column_formats_ in step with the table's rows
 * and columns, so rows and columns are meant to change through them. The delegate and text_rect
 * both place text through text_rect_of, and shown_text cuts it to fit.
 */
#include "list_ctrl_styled.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "skin_header_ctrl.h"

namespace brenvik::ui {
namespace {

// Drops the alpha channel and narrows each 0 to 255 channel to a byte.
Rgb to_rgb(const QColor& colour) {
  return {static_cast<std::uint8_t>(colour.red()), static_cast<std::uint8_t>(colour.green()),
          static_cast<std::uint8_t>(colour.blue())};
}
QColor to_qcolor(Rgb rgb) { return QColor(rgb.red, rgb.green, rgb.blue); }

// Space between a check box and the text behind it, and around any other cell's text.
constexpr int kCheckTextGap = 2;
// For a 100-pixel-wide cell without a check box this leaves x 6 to 93 for text.
constexpr int kTextMargin = 6;

// Where the item view's click handling looks for a cell's check box.
QRect check_box_rect(const QStyleOptionViewItem& cell_option) {
  // Works on a copy with HasCheckIndicator forced on, so the style reports the indicator's place
  // even for a bare option such as the one text_rect builds.
  QStyleOptionViewItem option(cell_option);
  option.features |= QStyleOptionViewItem::HasCheckIndicator;
  const QWidget* widget = option.widget;
  // Falls back to the application style when the option names no widget.
  const QStyle* style = widget ? widget->style() : QApplication::style();
  return style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, widget);
}

// A flagged item whose CheckStateRole was never set counts as not checkable, so it draws no box
// and keeps the plain text margins.
bool checkable(const QModelIndex& index) {
  return (index.flags() & Qt::ItemIsUserCheckable) && index.data(Qt::CheckStateRole).isValid();
}

// Without a check box the text is inset 6 pixels on each side. With one, text starts one pixel
// past the indicator's right edge plus the 2-pixel gap and ends 2 pixels short of the cell's right
// edge: an indicator ending at x 20 puts the text's left edge at 23.
QRect text_rect_of(const QStyleOptionViewItem& option, bool with_check_box) {
  if (!with_check_box) return option.rect.adjusted(kTextMargin, 0, -kTextMargin, 0);
  QRect rect = option.rect.adjusted(0, 0, -kCheckTextGap, 0);
  rect.setLeft(check_box_rect(option).right() + 1 + kCheckTextGap);
  return rect;
}

// Draws every cell from its resolved style, a checkable cell with its check box in front. The
// selected state is taken out of the option before anything is drawn, so the platform draws no
// highlight of its own and the selection model sees no change.
class StyledDelegate : public QStyledItemDelegate {
 public:
  // The delegate is parented to the list, so the stored pointer stays valid for the delegate's
  // whole life; it is used for styles and column formats.
  explicit StyledDelegate(CListCtrlStyled* list) : QStyledItemDelegate(list), list_(list) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The selected flag only chooses selection colours through cell_style; the background is
    // filled here rather than by the style's item drawing.
    const bool selected = option.state & QStyle::State_Selected;
    const ResolvedStyle style = list_->cell_style(index.row(), index.column(), selected);
    QFont font = option.font;
    // Flags only switch attributes on, so a style without a flag keeps whatever the view's font
    // already has.
    if (style.font_flags & kLsBold) font.setBold(true);
    if (style.font_flags & kLsItalic) font.setItalic(true);
    if (style.font_flags & kLsUnderline) font.setUnderline(true);
    if (style.font_flags & kLsStrikeOut) font.setStrikeOut(true);

    // Saving and restoring keeps this cell's font and pen from carrying over to the next cell
    // painted.
    painter->save();
    // The fill covers the whole cell, check box area included, and the box is then drawn on top of
    // it.
    painter->fillRect(option.rect, to_qcolor(style.background));
    const bool with_check_box = checkable(index);
    if (with_check_box) {
      QStyleOptionViewItem indicator(option);
      indicator.rect = check_box_rect(option);
      // Focus is taken off the indicator so no focus frame is drawn around the box itself.
      indicator.state &= ~QStyle::State_HasFocus;
      // Only Qt::Checked maps to State_On; any other value, partial included, draws an empty box.
      indicator.state |= index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
      const QWidget* widget = option.widget;
      (widget ? widget->style() : QApplication::style())
          ->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &indicator, painter, widget);
    }
    painter->setFont(font);
    painter->setPen(to_qcolor(style.text));
    Qt::Alignment alignment = Qt::AlignVCenter;
    switch (list_->column_format(index.column())) {
      case kLvcfmtCenter: alignment |= Qt::AlignHCenter; break;
      case kLvcfmtRight: alignment |= Qt::AlignRight; break;
      default: alignment |= Qt::AlignLeft; break;
    }
    const QRect text_rect = text_rect_of(option, with_check_box);
    const QString text = index.data(Qt::DisplayRole).toString();
    // The text is cut to the text rectangle's width, so an overlong entry ends in "..." inside the
    // margins.
    painter->drawText(text_rect, alignment | Qt::TextSingleLine,
                      CListCtrlStyled::shown_text(QFontMetrics(font), text, text_rect.width()));
    painter->restore();
  }

 private:
  CListCtrlStyled* list_;
};

}  // namespace

// The starting colours come from the application's active palette, so the list looks like a
// standard one until a setter is called.
CListCtrlStyled::CListCtrlStyled(QWidget* parent) : QTableWidget(parent), header_(new CSkinHeaderCtrl(this)) {
  const QPalette palette = QApplication::palette();
  text_colour_ = palette.color(QPalette::Active, QPalette::Text);
  text_background_ = palette.color(QPalette::Active, QPalette::Base);
  selection_background_ = palette.color(QPalette::Active, QPalette::Highlight);
  selection_text_ = palette.color(QPalette::Active, QPalette::HighlightedText);

  setHorizontalHeader(header_);
  // Header sections neither stretch, react to clicks nor highlight along with the selection.
  header_->setStretchLastSection(false);
  header_->setSectionsClickable(false);
  header_->setHighlightSections(false);
  verticalHeader()->hide();
  // Rows are one line of the list's font plus 3 pixels: a 13-pixel line gives 16-pixel rows.
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 3);
  // Cells can't be edited in place; text changes only through set_item_text or the items
  // themselves.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setWordWrap(false);
  setShowGrid(false);
  // the list is one stop of the dialog's Tab order, as a list view is; arrows move within it
  setTabKeyNavigation(false);
  setItemDelegate(new StyledDelegate(this));
}

// Removes the rows one by one, last first, so each row record goes together with its table row.
CListCtrlStyled::~CListCtrlStyled() { delete_all_rows(); }

void CListCtrlStyled::keyPressEvent(QKeyEvent* event) {
  // Space ticks the current row's check box, whichever cell of the row is current
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
    const QModelIndex current = currentIndex();
    QTableWidgetItem* first = current.isValid() ? item(current.row(), 0) : nullptr;
    if (first != nullptr && (first->flags() & Qt::ItemIsUserCheckable) && (first->flags() & Qt::ItemIsEnabled)) {
      first->setCheckState(first->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
      // Accepting and returning keeps QTableWidget from also acting on this Space.
      event->accept();
      return;
    }
  }
  QTableWidget::keyPressEvent(event);
}

// Only grid lines and full-row select change the view here; every other bit is just kept for
// extended_style().
void CListCtrlStyled::set_extended_style(unsigned styles) {
  extended_style_ = styles;
  setShowGrid(styles & kLvsExGridLines);
  setSelectionBehavior((styles & kLvsExFullRowSelect) ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
}

void CListCtrlStyled::set_text_colour(const QColor& colour) {
  // Each colour setter repaints the viewport because the delegate reads the colours only at paint
  // time.
  text_colour_ = colour;
  viewport()->update();
}
void CListCtrlStyled::set_text_background_colour(const QColor& colour) {
  text_background_ = colour;
  viewport()->update();
}
void CListCtrlStyled::set_selection_background(const QColor& colour) {
  selection_background_ = colour;
  viewport()->update();
}
void CListCtrlStyled::set_selection_text_colour(const QColor& colour) {
  selection_text_ = colour;
  viewport()->update();
}

int CListCtrlStyled::insert_column(int index, const QString& text, int format, int width, int sub_item) {
  (void)sub_item;  // sub-items are always the column's position here
  // A negative index is refused; one past the end is clamped to append, so index 7 in a 3-column
  // list becomes 3.
  if (index < 0) return -1;
  index = std::min(index, columnCount());
  insertColumn(index);
  setHorizontalHeaderItem(index, new QTableWidgetItem(text));
  if (width != -1) setColumnWidth(index, width);
  // The format is inserted at the same position, keeping column_formats_ indexed like the table's
  // columns.
  column_formats_.insert(column_formats_.begin() + index, format);
  // The vector is first brought to the old column count, padding with nulls or cutting extra
  // entries, so that after the insertion it has exactly one entry per column.
  column_records_.resize(static_cast<std::size_t>(columnCount() - 1));
  column_records_.insert(column_records_.begin() + index, nullptr);
  // the first column keeps its style in the row record itself
  for (auto& row : row_records_) {
    // Column c's cell record is cells[c - 1], so inserting at 3 puts the new record at cells[2],
    // while inserting at 0 or 1 puts it at cells[0] because the row record itself stays with
    // column 0. The position is clamped so a short cells vector simply gets the record appended.
    const auto position = static_cast<std::size_t>(std::max(index - 1, 0));
    row->cells.insert(row->cells.begin() + static_cast<std::ptrdiff_t>(std::min(position, row->cells.size())),
                      std::make_unique<iLS_item>());
  }
  return index;
}

int CListCtrlStyled::insert_row(int index, const QString& text) {
  return insert_row(kLvifText, index, text, 0, 0, 0, 0);
}

int CListCtrlStyled::insert_row(unsigned mask, int index, const QString& text, unsigned state, unsigned state_mask,
                                int image, std::intptr_t item_data) {
  (void)image;  // the list has no image list
  if (index < 0) return -1;
  index = std::min(index, rowCount());
  auto record = std::make_unique<iLS_item>();
  // One cell record for each column after the first, matching cell_style's cells[column - 1]
  // lookup.
  for (int column = 1; column < columnCount(); ++column) record->cells.push_back(std::make_unique<iLS_item>());
  // user_data_given marks data passed explicitly, including an explicit 0.
  if (mask & kLvifParam) {
    record->user_data = item_data;
    record->user_data_given = true;
  }
  insertRow(index);
  row_records_.insert(row_records_.begin() + index, std::move(record));
  // Every column gets an item, so item() finds one for each cell of the row, as set_item_text and
  // the Space handling expect.
  for (int column = 0; column < columnCount(); ++column) setItem(index, column, new QTableWidgetItem());
  if (mask & kLvifText) item(index, 0)->setText(text);
  // The row is selected only when the mask has kLvifState and both state_mask and state carry the
  // selected bit.
  if ((mask & kLvifState) && (state_mask & kLvisSelected) && (state & kLvisSelected)) selectRow(index);
  return index;
}

bool CListCtrlStyled::delete_row(int index) {
  if (index < 0 || index >= rowCount()) return false;
  // An out-of-range index returns false before anything changes; otherwise the record and the
  // table row go together.
  row_records_.erase(row_records_.begin() + index);
  removeRow(index);
  return true;
}

void CListCtrlStyled::delete_all_rows() {
  while (rowCount() > 0) delete_row(rowCount() - 1);
}

bool CListCtrlStyled::set_item_text(int row, int column, const QString& text) {
  // Returns false when the row or column is outside the table or the cell has no item.
  QTableWidgetItem* cell = item(row, column);
  if (cell == nullptr) return false;
  cell->setText(text);
  return true;
}

QString CListCtrlStyled::item_text(int row, int column) const {
  const QTableWidgetItem* cell = item(row, column);
  return cell != nullptr ? cell->text() : QString();
}

std::intptr_t CListCtrlStyled::item_data(int row) const {
  const iLS_item* record = row_record(row);
  // Rows out of range and rows inserted without kLvifParam both read as 0.
  return record != nullptr && record->user_data_given ? record->user_data : 0;
}

iLS_item* CListCtrlStyled::row_record(int row) {
  if (row < 0 || row >= static_cast<int>(row_records_.size())) return nullptr;
  return row_records_[static_cast<std::size_t>(row)].get();
}

const iLS_item* CListCtrlStyled::row_record(int row) const {
  // The non-const overload only reads, so the const one reuses it.
  return const_cast<CListCtrlStyled*>(this)->row_record(row);
}

const iLS_item* CListCtrlStyled::column_record(int column) const {
  if (column < 0 || column >= static_cast<int>(column_records_.size())) return nullptr;
  return column_records_[static_cast<std::size_t>(column)].get();
}

void CListCtrlStyled::set_column_record(int column, std::unique_ptr<iLS_item> record) {
  // Out-of-range columns are ignored; a null record clears the column's style.
  if (column < 0 || column >= static_cast<int>(column_records_.size())) return;
  column_records_[static_cast<std::size_t>(column)] = std::move(record);
  viewport()->update();
}

// If "Camera 12" is too wide, one character at a time is chopped from the end until it fits with
// "..." appended. A width too small even for "..." empties the text and returns "..." alone.
QString CListCtrlStyled::shown_text(const QFontMetrics& metrics, const QString& text, int width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  const QString dots = QStringLiteral("...");
  QString shown = text;
  while (!shown.isEmpty() && metrics.horizontalAdvance(shown + dots) > width) shown.chop(1);
  return shown + dots;
}

// Builds a bare option from the viewport and the cell's visual rectangle, then uses the same
// text_rect_of layout as the delegate; a missing item gives an empty rectangle.
QRect CListCtrlStyled::text_rect(int row, int column) const {
  const QTableWidgetItem* cell = item(row, column);
  if (cell == nullptr) return {};
  QStyleOptionViewItem option;
  option.initFrom(viewport());
  option.widget = this;
  option.rect = visualItemRect(cell);
  return text_rect_of(option, checkable(indexFromItem(cell)));
}

int CListCtrlStyled::column_format(int column) const {
  // the list view left-aligns its first column whatever format it was given
  if (column == 0) return kLvcfmtLeft;
  // Columns without a stored format are left-aligned.
  if (column < 0 || column >= static_cast<int>(column_formats_.size())) return kLvcfmtLeft;
  return column_formats_[static_cast<std::size_t>(column)];
}

ResolvedStyle CListCtrlStyled::cell_style(int row, int column, bool selected) const {
  // The row record serves as column 0's style; columns 1 and up use cells[column - 1] when the row
  // has one, and are otherwise styled from the row and column records alone.
  const iLS_item* row_style = row_record(row);
  const iLS_item* cell = nullptr;
  if (row_style != nullptr && column >= 1 && static_cast<std::size_t>(column - 1) < row_style->cells.size())
    cell = row_style->cells[static_cast<std::size_t>(column - 1)].get();
  const Rgb text = to_rgb(selected ? selection_text_ : text_colour_);
  const Rgb background = to_rgb(selected ? selection_background_ : text_background_);
  return resolve_style(text, background, cell, row_style, column_record(column), selected);
}

}  // namespace brenvik::ui
