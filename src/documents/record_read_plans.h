#pragma once
// The read routine of each array and the fields behind its columns, built
// at the array's first read through a cache and kept for its later reads:
// building them costs a good share of a small document's whole read.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "definitions/arrays/row_procedure_texts.h"

namespace vantorel {

class ArrayDefinition;
class FieldDefinition;

// How the rows of one array are read: its routines, the fields behind the
// result columns, and the layout of a row's value block.
struct RecordReadPlan {
  RowRoutines routines;
  std::vector<FieldDefinition*> fields;
  // A row's value block: the fields' values in column order, then the
  // buffer of each char-like or sized binary value at its offset (0 for a
  // value without one; a buffer never starts at 0).
  std::vector<std::size_t> buffer_offsets;
  std::size_t value_block_bytes = 0;
  // The columns in the order of their fields' addresses, the order a
  // record's value list keeps.
  std::vector<std::size_t> columns_by_field;
  // What a row's values add to its item's memory size, as they would one
  // by one.
  std::int64_t row_memory = 0;
  // The columns whose fields link documents, the only ones a row's links
  // are looked for in.
  std::vector<std::size_t> link_columns;
  bool valid = false;
  std::u16string unmatched;  // the column that names no field, if any
};

struct RecordReadPlans {
  using Plan = RecordReadPlan;
  // The plan of `array` for current (`history` false) or history reads;
  // `valid` false when the routine has no columns or a column names no
  // field. Plans are never removed, so the answer stays valid.
  const Plan& Of(const ArrayDefinition& array, bool history);
  static const RoutineDescriptor& Routine(const Plan& plan, bool history) {
    return history ? plan.routines.archive_read : plan.routines.main_read;
  }

 private:
  std::mutex mutex_;                                           // concurrent reads of one type
  std::unordered_map<const ArrayDefinition*, Plan> plans_[2];  // current, history
};

}  // namespace vantorel
