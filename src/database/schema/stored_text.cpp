/*
 * Joins the rows of one text: a continuation count of 2 at row 5 takes rows 5 to 7, or fewer if
 * the set ends sooner.
 */
#include "database/schema/stored_text.h"

#include "database/schema/column_buffer_set.h"

namespace vantorel {

std::u16string StoredText(const ColumnBufferSet& rows, uint32_t first_row) {
  std::u16string text;
  if (!rows.HasText() || first_row >= rows.rows) return text;
  uint32_t last = first_row + rows.continuation[first_row];
  if (last >= rows.rows) last = rows.rows - 1;
  for (uint32_t row = first_row; row <= last; ++row) text += rows.Text(row);
  return text;
}

}  // namespace vantorel
