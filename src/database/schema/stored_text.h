#pragma once
// The whole text a snapshot keeps for a routine, view or column default,
// put back together from its 4000-character rows.
#include <cstdint>
#include <string>

namespace vantorel {

class ColumnBufferSet;

// The text that starts at `first_row` of a text-rows or column-rows set and
// continues over the rows its continuation count names.
std::u16string StoredText(const ColumnBufferSet& rows, uint32_t first_row);

}  // namespace vantorel
