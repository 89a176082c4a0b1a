/*
 * Allocates the arrays a row layout calls for and puts them in a state that reads as "nothing
 * fetched yet". Create works through the groups in turn, the common name arrays first, then text,
 * second name and column attributes, and gives up at the first allocation that fails. The helpers
 * report failure as false instead of throwing.
 */
#include "database/schema/column_buffer_set.h"

#include <sqlext.h>

#include <algorithm>
#include <new>

namespace vantorel {
namespace {

// One array of `rows` entries; false when it cannot be had.
template <typename T>
bool Obtain(std::unique_ptr<T[]>& array, uint32_t rows) {
  // The elements are left uninitialised, so names and texts hold garbage until a fetch writes
  // them. Their indicators start at SQL_NULL_DATA, which makes the row accessors return an empty
  // view without looking at the cell.
  array.reset(new (std::nothrow) T[rows]);
  return array != nullptr;
}

template <typename T>
bool ObtainFilled(std::unique_ptr<T[]>& array, uint32_t rows, T value) {
  if (!Obtain(array, rows)) return false;
  std::fill_n(array.get(), rows, value);
  return true;
}

bool ObtainIndicator(std::unique_ptr<SQLLEN[]>& array, uint32_t rows) {
  return ObtainFilled<SQLLEN>(array, rows, SQL_NULL_DATA);
}

}  // namespace

std::unique_ptr<ColumnBufferSet> ColumnBufferSet::Create(RowLayout layout, uint32_t rows) {
  std::unique_ptr<ColumnBufferSet> set(new (std::nothrow) ColumnBufferSet(layout));
  if (!set) return nullptr;
  set->rows = rows;
  // SQL_ROW_NOROW marks a row as not delivered until the fetch overwrites its status.
  bool ok = ObtainFilled<SQLUSMALLINT>(set->row_status, rows, SQL_ROW_NOROW) && Obtain(set->name, rows) &&
            ObtainIndicator(set->name_length, rows) && ObtainFilled<uint8_t>(set->mark, rows, 0);
  // Column rows pass through here as well, because HasText is true for them; their text is the
  // column default. At 8002 bytes a row, this is the largest array: 100 rows take 800,200 bytes.
  if (ok && set->HasText()) {
    ok = Obtain(set->text, rows) && ObtainIndicator(set->text_length, rows) &&
         ObtainFilled<uint8_t>(set->continuation, rows, 0);
  }
  if (ok && layout == RowLayout::kNamePairRows) {
    ok = Obtain(set->second_name, rows) && ObtainIndicator(set->second_name_length, rows);
  }
  if (ok && layout == RowLayout::kColumnRows) {
    ok = Obtain(set->column_name, rows) && ObtainIndicator(set->column_name_length, rows) &&
         Obtain(set->third_name, rows) && ObtainIndicator(set->third_name_length, rows) &&
         ObtainFilled<uint8_t>(set->type_code, rows, 0) && ObtainIndicator(set->type_code_indicator, rows) &&
         ObtainFilled<int32_t>(set->length, rows, 0) && ObtainIndicator(set->length_indicator, rows) &&
         ObtainFilled<uint8_t>(set->scale, rows, 0) && ObtainIndicator(set->scale_indicator, rows) &&
         ObtainFilled<uint8_t>(set->precision, rows, 0) && ObtainIndicator(set->precision_indicator, rows) &&
         ObtainFilled<uint8_t>(set->nullable, rows, 0) && ObtainIndicator(set->nullable_indicator, rows) &&
         ObtainFilled<uint8_t>(set->identity, rows, 0) && ObtainIndicator(set->identity_indicator, rows) &&
         ObtainFilled<uint8_t>(set->has_default, rows, 0) && ObtainIndicator(set->has_default_indicator, rows);
  }
  // Dropping the set releases the arrays obtained so far, so a caller never sees a partly built
  // one.
  if (!ok) return nullptr;
  return set;
}

}  // namespace vantorel
