#pragma once
// The names that give a field without a positive xds-id its id and kind.
#include <cstdint>
#include <string_view>

#include "definitions/field_ids.h"

namespace vantorel {

enum class ReservedFieldKind : std::uint8_t {
  kDocumentKey,         // pdk, id 0
  kRowKey,              // psk, id 1
  kOwnerRowKey,         // tak, id 2
  kTopDocumentKey,      // tdk, id 3
  kForeignDocumentKey,  // fdk: the foreign-key pattern with "d" as second character
  kForeignRowKey,       // fsk: the foreign-key pattern otherwise
  kJoin,                // join= non-zero
  kJoinSize,            // join= non-zero and the name ends "_size"
  kItb,                 // "itb_" and a decimal number, the join number
};

inline constexpr std::uint32_t kFirstCounterFieldId = 10;

// "^f[s|d]k\d+$", case-sensitive; the character class admits "|" too, so
// "f|k7" is a foreign key.
bool MatchesForeignKeyPattern(std::string_view name);

// The ids from 10 given to foreign-key, join and itb fields in order of
// appearance; one sequence per array element.
class CounterFieldIds {
 public:
  // The next id, or 0 when it would reach the ids of ordinary fields: the
  // field that would get id 100 is refused (1000030 with its name).
  std::uint32_t Take();

 private:
  std::uint32_t taken_ = 0;
};

enum class ReservedFieldOutcome : std::uint8_t {
  kAccepted,
  kNotReserved,       // no reserved name: 1000030 with the field name
  kCountersUsedUp,    // the counter would reach 100: 1000030 with the field name
  kInvalidItbNumber,  // "itb_" without a valid unsigned number: 1000086 with the field name
};

struct ReservedField {
  ReservedFieldKind kind = ReservedFieldKind::kDocumentKey;
  std::uint32_t id = 0;
  // join= of a join or join-size field; the number after "itb_" of an itb field.
  std::int64_t join_number = 0;
};

// Classifies a field without a positive xds-id by its name, in the format's
// order: pdk, psk, tak, tdk, the foreign-key pattern, join= non-zero, "itb_".
// Counter ids are taken only for accepted fields that need one.
ReservedFieldOutcome ClassifyFieldWithoutId(std::string_view name, std::int64_t join_number, CounterFieldIds& counter,
                                            ReservedField& field);

}  // namespace vantorel
