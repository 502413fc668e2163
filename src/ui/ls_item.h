#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "common/busy_bar_model.h"  // Rgb

namespace brenvik::ui {

// Style flags of a row, cell or column record.
enum LsStyle : unsigned {
  kLsBold = 1u << 0,
  kLsItalic = 1u << 1,
  kLsUnderline = 1u << 2,
  kLsStrikeOut = 1u << 3,
  kLsTextColour = 1u << 4,
  kLsBackgroundColour = 1u << 5,
  kLsNoRowInherit = 1u << 6,     // a cell that ignores its row's record
  kLsNoColumnInherit = 1u << 7,  // a cell or row that ignores the column's record
  kLsFontMask = kLsBold | kLsItalic | kLsUnderline | kLsStrikeOut,
};

// The style record of one row, one cell or one column.
struct iLS_item {  // NOLINT: the control's own name for it
  std::intptr_t user_data = 0;
  bool user_data_given = false;
  unsigned style = 0;
  Rgb text_colour;
  Rgb background_colour;
  std::vector<std::unique_ptr<iLS_item>> cells;  // a row's records for its further columns
  std::unique_ptr<iLS_item> selected_style;      // used instead while the row is selected
};

struct ResolvedStyle {
  Rgb text;
  Rgb background;
  unsigned font_flags = 0;
  friend bool operator==(const ResolvedStyle&, const ResolvedStyle&) = default;
};

// Colours and font of one cell (or of the row, with cell null). The base colours are the list's own,
// or the selection colours for a selected row; a record's colour replaces them, the cell's first,
// then the row's, then the column's, unless an inheritance stop says otherwise.
ResolvedStyle resolve_style(Rgb base_text, Rgb base_background, const iLS_item* cell, const iLS_item* row,
                            const iLS_item* column, bool selected);

}  // namespace brenvik::ui
