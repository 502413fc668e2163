/*
 * Resolves one cell's colours and font flags from up to three style records, cell, row and column.
 * Each attribute comes from the nearest record that sets it, and otherwise from the base colours,
 * with no font flags.
 */
#include "ls_item.h"

#include <array>

namespace brenvik::ui {

ResolvedStyle resolve_style(Rgb base_text, Rgb base_background, const iLS_item* cell, const iLS_item* row,
                            const iLS_item* column, bool selected) {
  const auto effective = [selected](const iLS_item* record) -> const iLS_item* {
    if (record == nullptr) return nullptr;
    // When selected, a record's selected_style replaces it; a record without one counts as absent,
    // so the base selection colours apply.
    return selected ? record->selected_style.get() : record;
  };
  const iLS_item* own_cell = effective(cell);
  const iLS_item* own_row = effective(row);
  const iLS_item* own_column = effective(column);
  // the nearest record decides whether the outer ones count
  const iLS_item* nearest = own_cell != nullptr ? own_cell : own_row;
  const unsigned stops = nearest != nullptr ? nearest->style : 0u;
  // A cell's kLsNoRowInherit drops the row. kLsNoColumnInherit on the cell, or on the row when
  // there is no cell, drops the column, as does the row's own stop.
  if (own_cell != nullptr && (stops & kLsNoRowInherit)) own_row = nullptr;
  if (stops & kLsNoColumnInherit) own_column = nullptr;
  if (own_row != nullptr && (own_row->style & kLsNoColumnInherit)) own_column = nullptr;

  ResolvedStyle result{base_text, base_background, 0};
  bool text_set = false, background_set = false, font_set = false;
  for (const iLS_item* record : std::array{own_cell, own_row, own_column}) {
    if (record == nullptr) continue;
    if (!text_set && (record->style & kLsTextColour)) {
      result.text = record->text_colour;
      text_set = true;
    }
    if (!background_set && (record->style & kLsBackgroundColour)) {
      result.background = record->background_colour;
      background_set = true;
    }
    // Font flags are taken as one group: a cell with only kLsBold draws bold and not italic, even
    // when its row sets italic.
    if (!font_set && (record->style & kLsFontMask)) {
      result.font_flags = record->style & kLsFontMask;
      font_set = true;
    }
  }
  return result;
}

}  // namespace brenvik::ui
