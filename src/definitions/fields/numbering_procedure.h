#pragma once
// The numbering procedure pp_<n> of a key or identity field whose numbers
// the server hands out itself: it answers the highest (for a negative step
// the lowest) number in use and, unless the field is gappy, how many
// numbers of the grid below it are free and which, so that freed numbers
// are handed out again.
//
// On SQL Server the procedure answers one set (gappy, or no gap) or three.
// On PostgreSQL it is a procedure with three cursors that always opens all
// of them and says in its set count how many count, so both forms have one
// call. The free numbers are computed set-based in the result order from
// the gaps between the distinct numbers in use, so a bounded read costs only
// what it reads and a duplicated value never makes a used number look free.
#include <cstdint>
#include <string>
#include <string_view>

#include "database/routines/routine_descriptor.h"

namespace vantorel {

struct NumberingInputs {
  uint32_t number = 0;         // n of pp_<n>: the node id for a primary key, else the field id
  std::u16string_view column;  // the field's column
  std::u16string_view table;   // the table of the field's node
  int64_t start = 1;
  int16_t step = 1;  // never 0
  bool gappy = false;
};

// "pp_" + n.
std::u16string NumberingProcedureName(uint32_t number);
// The T-SQL text.
std::u16string SqlServerNumberingText(const NumberingInputs& inputs);
// The PostgreSQL routine: no parameters, three sets (the number in use, the
// count of free numbers, the free numbers), a set count that varies. At
// most `free_limit` free numbers are read (0: all).
RoutineDescriptor NumberingRoutine(uint32_t number, uint32_t free_limit = 0);
// The PostgreSQL CREATE text of the twin.
std::u16string PostgresNumberingText(const NumberingInputs& inputs);

}  // namespace vantorel
