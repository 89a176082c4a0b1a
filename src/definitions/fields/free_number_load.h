#pragma once
// The reload of a number allocator from its numbering procedure pp_<n>:
// the number in use sets the counter, and unless the procedure finds no gap
// the free numbers (at most the instance's limit) fill the free list.
#include <cstdint>
#include <string_view>

#include "definitions/fields/key_sequence.h"
#include "foundation/log/general_log.h"

namespace vantorel {

class Database;

// What the load names: the procedure's number, and for the log line of
// the free count the node's table, the field and its id; `limit` is the
// most free numbers kept (0: all).
struct FreeNumberSource {
  uint32_t number = 0;
  std::u16string_view table;
  std::u16string_view field;
  uint32_t field_id = 0;
  uint32_t limit = 0;
};

// Runs pp_<n> on `database` and reloads `sequence`; false, logged by the
// connection, on a database failure or when the answer has the wrong shape.
// The sequence keeps what was read before a failure.
[[nodiscard]] bool LoadFreeNumbers(KeySequence& sequence, const FreeNumberSource& source, NSquemot::GeneralLog& log,
                                   Database& database);

}  // namespace vantorel
