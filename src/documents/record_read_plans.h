#pragma once
// The read routine of each array and the fields behind its columns, built
// at the array's first read through a cache and kept for its later reads:
// building them costs a good share of a small document's whole read.
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "definitions/arrays/row_procedure_texts.h"

namespace vantorel {

class ArrayDefinition;
class FieldDefinition;

struct RecordReadPlans {
  struct Plan {
    RowRoutines routines;
    std::vector<FieldDefinition*> fields;
    bool valid = false;
    std::u16string unmatched;  // the column that names no field, if any
  };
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
