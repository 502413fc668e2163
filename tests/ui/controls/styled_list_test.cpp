/*
 * Checks the styled list control and its skinned header. It covers CMemDC's delayed copy, the
 * header's three built-in pictures, header painting and title cutting, cell text cutting, row
 * colours with and without focus, and the per-row cell records kept in step as columns and rows
 * change. It also checks how resolve_style chooses between cell, row and column records.
 * ListWindow builds the shared list of three centred columns and three rows, plus a line edit that
 * can take focus away from the list. Most checks grab a widget into RGB32 and read pixels at spots
 * where no text is drawn.
 */
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>
#include <QtTest>

#include "ui/list_ctrl_styled.h"
#include "ui/ls_item.h"
#include "ui/mem_dc.h"
#include "ui/skin_header_ctrl.h"

using namespace brenvik::ui;
using brenvik::Rgb;

namespace {

QColor grey(int level) { return QColor(level, level, level); }

// Both colours are given to the list by ListWindow: kTextBackground for rows that are not selected
// and kSelectionBackground for selected ones, so tests can tell the states apart by pixel.
const QColor kTextBackground(217, 245, 245);
const QColor kSelectionBackground(160, 210, 210);

// The port scan's list: three centred columns and three rows, inside a window with a second focus target.
struct ListWindow {
  QWidget window;
  CListCtrlStyled* list;
  QLineEdit* other;

  explicit ListWindow(int width = 420) {
    auto* layout = new QVBoxLayout(&window);
    list = new CListCtrlStyled(&window);
    other = new QLineEdit(&window);
    layout->addWidget(list);
    layout->addWidget(other);
    window.resize(width, 200);
    list->set_extended_style(kLvsExGridLines | kLvsExFullRowSelect | kLvsExFlatScrollBars);
    list->set_text_background_colour(kTextBackground);
    list->set_selection_background(kSelectionBackground);
    list->set_selection_text_colour(Qt::black);
    // Widths 40, 100 and 200 put "Item" at x 0..39, "Port" at 40..139 and "Status" at 140..339.
    // The header's columns therefore end at 340, which the header test relies on.
    list->insert_column(0, "Item", kLvcfmtCenter, 40);
    list->insert_column(1, "Port", kLvcfmtCenter, 100);
    list->insert_column(2, "Status", kLvcfmtCenter, 200);
    for (int row = 0; row < 3; ++row) {
      // Each row gets its number in column 0 and "HTTP (80)" in column 1; column 2 stays empty
      // until a test writes to it.
      list->insert_row(row, QString::number(row + 1));
      list->set_item_text(row, 1, "HTTP (80)");
    }
    window.show();
  }
};

QImage grab(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The colour at a spot of a cell where no text is drawn: its right end.
QColor cell_background(CListCtrlStyled* list, int row, int column) {
  const QRect rect = list->visualRect(list->model()->index(row, column));
  // Three pixels in from the cell's right edge at mid-height is clear of centred text, so the
  // pixel shows only the cell's background.
  return grab(list->viewport()).pixelColor(rect.right() - 3, rect.center().y());
}

// Scans the rectangle including its right and bottom edges and stops at the first match; the
// rectangle must lie inside the image.
bool has_colour_in(const QImage& image, const QRect& rect, const QColor& colour) {
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      if (image.pixelColor(x, y) == colour) return true;
  return false;
}

// style is a set of kLs flags telling which of the given colours and font flags the record
// applies; a colour whose flag is not set is ignored.
std::unique_ptr<iLS_item> coloured(unsigned style, Rgb text, Rgb background) {
  auto item = std::make_unique<iLS_item>();
  item->style = style;
  item->text_colour = text;
  item->background_colour = background;
  return item;
}

}  // namespace

// Lets Rgb be used as a QTest data column in precedence_data.
Q_DECLARE_METATYPE(brenvik::Rgb)

class StyledListTest : public QObject {
  Q_OBJECT

 private slots:
  // Drawing on the memory painter uses the target's coordinates. It reaches the target only when
  // CMemDC is destroyed, and it copies only its own rectangle, x 5..14 by y 2..7, so pixels at x 4
  // and x 15 stay white.
  void memory_dc_copies_only_when_it_closes() {
    QImage target(20, 10, QImage::Format_RGB32);
    target.fill(Qt::white);
    QPainter painter(&target);
    {
      CMemDC memory(painter, QRect(5, 2, 10, 6));
      memory.painter().fillRect(QRect(5, 2, 10, 6), Qt::red);  // target coordinates
      QCOMPARE(target.pixelColor(7, 4), QColor(Qt::white));
    }
    painter.end();
    QCOMPARE(target.pixelColor(7, 4), QColor(Qt::red));
    QCOMPARE(target.pixelColor(14, 7), QColor(Qt::red));
    QCOMPARE(target.pixelColor(4, 4), QColor(Qt::white));
    QCOMPARE(target.pixelColor(15, 4), QColor(Qt::white));
  }

  // The pictures are compared with fixed grey levels: the 1×16 middle picture row by row, and the
  // 2×16 left and right pictures at single spots.
  void pictures_follow_the_table() {
    const QImage middle = CSkinHeaderCtrl::middle_picture();
    QCOMPARE(middle.size(), QSize(1, 16));
    const int rows[] = {90, 255, 255, 255, 255, 255, 255, 247, 239, 231, 231, 222, 214, 206, 206, 90};
    for (int y = 0; y < 16; ++y) QCOMPARE(middle.pixelColor(0, y), grey(rows[y]));
    const QImage left = CSkinHeaderCtrl::left_picture();
    QCOMPARE(left.size(), QSize(2, 16));
    QCOMPARE(left.pixelColor(0, 8), grey(91));
    QCOMPARE(left.pixelColor(1, 0), grey(92));
    QCOMPARE(left.pixelColor(1, 3), grey(255));
    QCOMPARE(left.pixelColor(1, 14), QColor(207, 206, 204));
    QCOMPARE(left.pixelColor(1, 15), QColor(88, 92, 95));
    const QImage right = CSkinHeaderCtrl::right_picture();
    QCOMPARE(right.pixelColor(0, 0), grey(90));
    QCOMPARE(right.pixelColor(0, 5), grey(255));
    QCOMPARE(right.pixelColor(0, 13), grey(247));
    QCOMPARE(right.pixelColor(0, 15), grey(239));
    QCOMPARE(right.pixelColor(1, 7), grey(90));
  }

  void header_paints_pictures_and_the_strip_past_the_last_column() {
    ListWindow list_window;
    CSkinHeaderCtrl* header = list_window.list->skin_header();
    // With WA_OpaquePaintEvent set, Qt does not clear the viewport before painting, so the header
    // has to paint every pixel itself, including the stretch past the last column.
    QVERIFY(header->viewport()->testAttribute(Qt::WA_OpaquePaintEvent));  // no background erase
    const QImage image = grab(header->viewport());
    QVERIFY(image.height() >= 16);
    // first column's left edge
    QCOMPARE(image.pixelColor(0, 8), grey(91));
    QCOMPARE(image.pixelColor(1, 3), grey(255));
    // right edge of column "Item" (0..39) and the separator of "Port" at 39..40
    QCOMPARE(image.pixelColor(41, 11), grey(222));
    QCOMPARE(image.pixelColor(39, 8), grey(90));
    QCOMPARE(image.pixelColor(40, 8), grey(90));
    // past the last column (ends at 340): the middle picture, then the background below 16 pixels
    const int past = 340 + 20;
    QVERIFY(image.width() > past);
    const int rows[] = {90, 255, 255, 255, 255, 255, 255, 247, 239, 231, 231, 222, 214, 206, 206, 90};
    for (int y = 0; y < 16; ++y) QCOMPARE(image.pixelColor(past, y), grey(rows[y]));
    // Below the 16 rows the pictures cover, the header shows its background colour; this is
    // checked only when the header is taller than 16 pixels.
    if (image.height() > 16) QCOMPARE(image.pixelColor(past, 16), CSkinHeaderCtrl::background_colour());
  }

  void header_titles_are_centred_and_a_long_one_ends_in_an_ellipsis() {
    ListWindow list_window;
    CListCtrlStyled* list = list_window.list;
    CSkinHeaderCtrl* header = list->skin_header();
    const QFontMetrics metrics(CSkinHeaderCtrl::title_font());
    const QString long_title = "A status column title far too long for forty pixels";
    // shown_title returns a title unchanged when it fits the width, and otherwise a shortened one
    // ending in U+2026 that fits the width.
    QCOMPARE(CSkinHeaderCtrl::shown_title(metrics, "Item", 36), QString("Item"));
    const QString shown = CSkinHeaderCtrl::shown_title(metrics, long_title, 36);
    QVERIFY(shown.endsWith(QChar(0x2026)));
    QVERIFY(metrics.horizontalAdvance(shown) <= 36);

    list->horizontalHeaderItem(0)->setText(long_title);
    const QImage image = grab(header->viewport());
    // text is black ink on the light strip, inside the column only
    QVERIFY(has_colour_in(image, QRect(2, 2, 36, 12), Qt::black));
    for (int x = 38; x < 44; ++x)
      for (int y = 0; y < 16; ++y) QVERIFY(image.pixelColor(x, y) != QColor(Qt::black));
    // "Port" sits in the middle of its column: no ink near either end
    QVERIFY(has_colour_in(image, QRect(60, 2, 60, 12), Qt::black));
    QVERIFY(!has_colour_in(image, QRect(43, 2, 10, 12), Qt::black));
    QVERIFY(!has_colour_in(image, QRect(127, 2, 10, 12), Qt::black));
  }

  // A cell's text is shown whole when it fits, else cut and ended with "..." within the width; it
  // is never dropped.
  void cell_text_that_does_not_fit_ends_in_three_dots() {
    const QFontMetrics metrics(QApplication::font());
    const QString text = "warehouse-loading-dock-east-017";
    const int whole = metrics.horizontalAdvance(text);
    struct Case {
      int width;
      QString shown;  // empty: a cut text
    };
    // The whole text is kept at its exact width and when wider. One pixel less, or half the width,
    // must cut it. Widths 1 and 0 still give "...", so the text is never dropped, and these two
    // rows skip the width check.
    const Case cases[] = {{whole, text}, {whole + 10, text}, {whole - 1, {}}, {whole / 2, {}}, {1, "..."}, {0, "..."}};
    for (const Case& c : cases) {
      const QString shown = CListCtrlStyled::shown_text(metrics, text, c.width);
      if (!c.shown.isEmpty()) {
        QCOMPARE(shown, c.shown);
        continue;
      }
      // A cut text keeps at least one character of the original, ends in "...", starts with the
      // same characters as the original and fits the width.
      QVERIFY2(shown.endsWith("...") && shown.size() > 3, qPrintable(shown));
      QVERIFY(text.startsWith(shown.chopped(3)));
      QVERIFY(metrics.horizontalAdvance(shown) <= c.width);
    }
  }

  // Full-row selection colours every column of row 1 with the selection background. Moving focus
  // to the line edit leaves that colour in place rather than changing it.
  void unselected_and_selected_rows_in_list_and_selection_colours() {
    ListWindow list_window;
    CListCtrlStyled* list = list_window.list;
    list->selectRow(1);
    list->setFocus();
    QApplication::setActiveWindow(&list_window.window);
    QTRY_VERIFY(list->hasFocus());
    for (int column = 0; column < 3; ++column) {
      QCOMPARE(cell_background(list, 0, column), kTextBackground);
      QCOMPARE(cell_background(list, 1, column), kSelectionBackground);
    }
    const QRect text_cell = list->visualRect(list->model()->index(1, 1));
    // Text in the selected row is drawn in the black set by set_selection_text_colour.
    QVERIFY(has_colour_in(grab(list->viewport()), text_cell, Qt::black));

    list_window.other->setFocus();
    QTRY_VERIFY(!list->hasFocus());
    for (int column = 0; column < 3; ++column) {
      QCOMPARE(cell_background(list, 1, column), kSelectionBackground);
      QCOMPARE(cell_background(list, 2, column), kTextBackground);
    }
  }

  // Painting must not touch the selection: a grab and a forced repaint emit no selectionChanged.
  void selection_model_sees_no_change_while_rows_are_drawn() {
    ListWindow list_window;
    CListCtrlStyled* list = list_window.list;
    list->selectRow(2);
    QSignalSpy changes(list->selectionModel(), &QItemSelectionModel::selectionChanged);
    grab(list->viewport());
    list->viewport()->repaint();
    QCOMPARE(changes.count(), 0);
  }

  void list_text_colour_and_set_records_are_drawn() {
    ListWindow list_window;
    CListCtrlStyled* list = list_window.list;
    list->set_text_colour(QColor(200, 0, 0));
    QVERIFY(has_colour_in(grab(list->viewport()), list->visualRect(list->model()->index(0, 1)), QColor(200, 0, 0)));
    // cells[k] holds the record for column k + 1, so cells[1] colours column 2 and leaves column 1
    // on the list's text background.
    list->row_record(0)->cells[1] = coloured(kLsBackgroundColour, {}, {1, 2, 3});
    QCOMPARE(cell_background(list, 0, 2), QColor(1, 2, 3));
    QCOMPARE(cell_background(list, 0, 1), kTextBackground);
  }

  void inserting_a_column_gives_every_row_an_empty_cell_record() {
    ListWindow list_window;
    CListCtrlStyled* list = list_window.list;
    list->set_item_text(0, 2, "Connect OK");
    iLS_item* status_record = list->row_record(0)->cells[1].get();
    QCOMPARE(list->insert_column(1, "New", kLvcfmtLeft, 50), 1);
    QCOMPARE(list->columnCount(), 4);
    QCOMPARE(list->column_record_count(), 4);
    // No column record exists until one is set, including the one for the new column.
    for (int column = 0; column < 4; ++column) QVERIFY(list->column_record(column) == nullptr);
    for (int row = 0; row < 3; ++row) {
      QCOMPARE(list->row_record(row)->cells.size(), std::size_t{3});
      // After inserting at column 1 the row has three cell records, one per column after the
      // first, and the new column's record, cells[0], starts with style 0.
      QCOMPARE(list->row_record(row)->cells[0]->style, 0u);
      QCOMPARE(list->item_text(row, 0), QString::number(row + 1));
      QCOMPARE(list->item_text(row, 2), QString("HTTP (80)"));
    }
    QCOMPARE(list->item_text(0, 3), QString("Connect OK"));
    // The record created by set_item_text(0, 2, …) moved to cells[2] with its column, as the same
    // object rather than a new one.
    QCOMPARE(list->row_record(0)->cells[2].get(), status_record);  // moved along with its column
    QCOMPARE(list->columnWidth(1), 50);
    // A negative position is refused with −1 and no column is added.
    QCOMPARE(list->insert_column(-1, "Bad"), -1);

    // a row inserted now has one record per further column, and keeps the caller's data
    QCOMPARE(list->insert_row(kLvifText | kLvifParam, 9, "4", 0, 0, 0, 77), 3);
    QCOMPARE(list->row_record(3)->cells.size(), std::size_t{3});
    QCOMPARE(list->item_data(3), std::intptr_t{77});
    QVERIFY(list->row_record(3)->user_data_given);
    QCOMPARE(list->item_data(0), std::intptr_t{0});
    QVERIFY(!list->row_record(0)->user_data_given);

    // Deleting row 0 moves the later rows up and drops its record too. delete_all_rows empties
    // rows and records alike, after which delete_row reports false.
    QVERIFY(list->delete_row(0));
    QCOMPARE(list->item_text(0, 0), QString("2"));
    QCOMPARE(list->row_record_count(), 3);
    list->delete_all_rows();
    QCOMPARE(list->row_record_count(), 0);
    QCOMPARE(list->rowCount(), 0);
    QVERIFY(!list->delete_row(0));
  }

  void precedence_data() {
    QTest::addColumn<int>("case_number");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<Rgb>("text");
    QTest::addColumn<Rgb>("background");
    QTest::addColumn<unsigned>("font");
    const Rgb base_text{0, 0, 0}, base_bk{255, 255, 255};
    // Each source gets its own grey, so the expected colour shows which record won; the base
    // colours are black text on white.
    const Rgb cell_c{1, 1, 1}, row_c{2, 2, 2}, column_c{3, 3, 3}, selected_c{4, 4, 4};
    QTest::newRow("no records: the base colours") << 0 << false << base_text << base_bk << 0u;
    // Text comes from the cell and background from the row, since the cell sets no background.
    // Only Bold is kept: font flags come from the nearest record that sets any, so the column's
    // Italic is not added.
    QTest::newRow("cell over row over column") << 1 << false << cell_c << row_c << unsigned{kLsBold};
    QTest::newRow("row over column") << 2 << false << row_c << column_c << unsigned{kLsItalic};
    // kLsNoRowInherit on the cell skips the row, including its Bold, so the background falls
    // through to the column.
    QTest::newRow("cell stops the row") << 3 << false << cell_c << column_c << 0u;
    // kLsNoColumnInherit on the cell skips the column, so text stays at the base colour while the
    // row still gives the background.
    QTest::newRow("cell stops the column") << 4 << false << base_text << row_c << 0u;
    // The same flag on the row record has the same effect: the column's text colour is ignored.
    QTest::newRow("row stops the column") << 5 << false << base_text << row_c << 0u;
    // When selected, only a record's selected_style counts, so the row's and column's normal
    // backgrounds are ignored and the base background stays.
    QTest::newRow("selected: only the selected-state styles count") << 6 << true << selected_c << base_bk << 0u;
  }

  void precedence() {
    QFETCH(int, case_number);
    QFETCH(bool, selected);
    QFETCH(Rgb, text);
    QFETCH(Rgb, background);
    QFETCH(unsigned, font);
    const Rgb cell_c{1, 1, 1}, row_c{2, 2, 2}, column_c{3, 3, 3}, selected_c{4, 4, 4};
    std::unique_ptr<iLS_item> cell, row, column;
    switch (case_number) {
      case 1:
        cell = coloured(kLsTextColour | kLsBold, cell_c, {});
        row = coloured(kLsTextColour | kLsBackgroundColour, row_c, row_c);
        column = coloured(kLsTextColour | kLsBackgroundColour | kLsItalic, column_c, column_c);
        break;
      case 2:
        row = coloured(kLsTextColour | kLsItalic, row_c, {});
        column = coloured(kLsTextColour | kLsBackgroundColour | kLsBold, column_c, column_c);
        break;
      case 3:
        cell = coloured(kLsTextColour | kLsNoRowInherit, cell_c, {});
        row = coloured(kLsBackgroundColour | kLsBold, row_c, row_c);
        column = coloured(kLsBackgroundColour, column_c, column_c);
        break;
      case 4:
        cell = coloured(kLsNoColumnInherit, {}, {});
        row = coloured(kLsBackgroundColour, row_c, row_c);
        column = coloured(kLsTextColour | kLsBackgroundColour, column_c, column_c);
        break;
      case 5:
        row = coloured(kLsBackgroundColour | kLsNoColumnInherit, row_c, row_c);
        column = coloured(kLsTextColour, column_c, column_c);
        break;
      case 6:
        row = coloured(kLsTextColour | kLsBackgroundColour, row_c, row_c);
        row->selected_style = coloured(kLsTextColour, selected_c, {});
        column = coloured(kLsBackgroundColour, column_c, column_c);
        break;
      default: break;
    }
    // Base text black and base background white are passed first; any of the three records may be
    // null, as in case 0.
    const ResolvedStyle style = resolve_style({0, 0, 0}, {255, 255, 255}, cell.get(), row.get(), column.get(), selected);
    QVERIFY(style.text == text);
    QVERIFY(style.background == background);
    QCOMPARE(style.font_flags, font);
  }
};

QTEST_MAIN(StyledListTest)
#include "styled_list_test.moc"
