#pragma once
// The save routines of each array and, for each of their value parameters,
// the field behind it, what the save itself fills into it and the attached
// nodes that show it. Built at the array's first save through its document
// cache and kept for the later ones: the routine descriptors cost more to
// build than a row costs to bind.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "definitions/arrays/row_procedure_texts.h"

namespace vantorel {

class ArrayDefinition;
class FieldDefinition;
class NodeDefinition;

// What a save writes into a value before binding it.
enum class SaveStamp : uint8_t {
  kNone,
  kCreationDate,  // a new record: the local date of the save
  kCreationTime,  // a new record: the local time of day
  kChangeDate,
  kChangeTime,
  kAuthor,      // a new record: the saving user
  kLastAuthor,  // the saving user
  kRealAuthor,  // the impersonating user, or null
  kDivision,    // a new record: the saving user's division key, 0 without one
};

struct RecordSavePlans {
  struct Column {
    FieldDefinition* field = nullptr;
    SaveStamp stamp = SaveStamp::kNone;
    // The attached-document nodes showing the field, directly or through
    // other attached fields; a change of the value makes their change
    // stamps due.
    std::vector<const NodeDefinition*> showing;
  };
  struct Plan {
    RowRoutines routines;
    std::vector<Column> columns;  // in the routines' parameter order
    bool valid = false;
    std::u16string unmatched;  // the parameter that names no field, if any
  };
  // The plan of `array`; `valid` false when a value parameter names no
  // field of the array. Plans are never removed, so the answer stays valid.
  const Plan& Of(const ArrayDefinition& array);

 private:
  std::mutex mutex_;  // concurrent saves of one type
  std::unordered_map<const ArrayDefinition*, Plan> plans_;
};

}  // namespace vantorel
