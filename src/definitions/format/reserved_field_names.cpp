/*
 * Gives a field its kind and id from its name and join number when it has no id of its own. The
 * four fixed key names are tried first and bring their ids along; foreign-key, join and itb fields
 * draw from the caller's counter instead. That counter is the only state kept between calls, so
 * the order in which fields are classified decides their ids.
 */
#include "definitions/format/reserved_field_names.h"

#include <limits>

#include "foundation/text/ascii.h"

namespace vantorel {
namespace {

struct KeyName {
  std::string_view name;
  ReservedFieldKind kind;
  std::uint32_t id;
};

constexpr KeyName kKeyNames[] = {
    {"pdk", ReservedFieldKind::kDocumentKey, 0},
    {"psk", ReservedFieldKind::kRowKey, 1},
    {"tak", ReservedFieldKind::kOwnerRowKey, 2},
    {"tdk", ReservedFieldKind::kTopDocumentKey, 3},
};

constexpr std::string_view kItbPrefix = "itb_";

// The whole text as an unsigned 32-bit decimal.
bool ReadUnsignedDecimal(std::string_view text, std::int64_t& value) {
  if (text.empty()) return false;
  std::int64_t result = 0;
  for (const char c : text) {
    if (!NSquemot::IsAsciiDigit(c)) return false;
    result = result * 10 + (c - '0');
    // Tested after each digit, so the 64-bit result cannot overflow however long the text is:
    // 4294967295 passes, 4294967296 fails.
    if (result > std::numeric_limits<std::uint32_t>::max()) return false;
  }
  value = result;
  return true;
}

}  // namespace

bool MatchesForeignKeyPattern(std::string_view name) {
  // The length test protects the indexed reads and demands at least one digit: "fsk" fails, "fsk1"
  // passes.
  if (name.size() < 4 || name[0] != 'f' || name[2] != 'k') return false;
  if (name[1] != 's' && name[1] != '|' && name[1] != 'd') return false;
  for (const char c : name.substr(3)) {
    if (!NSquemot::IsAsciiDigit(c)) return false;
  }
  return true;
}

std::uint32_t CounterFieldIds::Take() {
  const std::uint32_t id = kFirstCounterFieldId + taken_;
  // A refusal leaves the count alone, so later calls are refused too.
  if (id >= kFirstOrdinaryFieldId) return 0;
  ++taken_;
  return id;
}

ReservedFieldOutcome ClassifyFieldWithoutId(std::string_view name, std::int64_t join_number, CounterFieldIds& counter,
                                            ReservedField& field) {
  for (const KeyName& key : kKeyNames) {
    if (name == key.name) {
      field = {key.kind, key.id, 0};
      return ReservedFieldOutcome::kAccepted;
    }
  }
  // Filled aside so that `field` keeps its old content when the name is refused.
  ReservedField found;
  if (MatchesForeignKeyPattern(name)) {
    found.kind = name[1] == 'd' ? ReservedFieldKind::kForeignDocumentKey : ReservedFieldKind::kForeignRowKey;
  } else if (join_number != 0) {
    found.kind = name.ends_with("_size") ? ReservedFieldKind::kJoinSize : ReservedFieldKind::kJoin;
    found.join_number = join_number;
  } else if (name.starts_with(kItbPrefix)) {
    // Read before an id is taken, so a bad number uses up none.
    if (!ReadUnsignedDecimal(name.substr(kItbPrefix.size()), found.join_number)) {
      return ReservedFieldOutcome::kInvalidItbNumber;
    }
    found.kind = ReservedFieldKind::kItb;
  } else {
    return ReservedFieldOutcome::kNotReserved;
  }
  found.id = counter.Take();
  if (found.id == 0) return ReservedFieldOutcome::kCountersUsedUp;
  field = found;
  return ReservedFieldOutcome::kAccepted;
}

}  // namespace vantorel
