/*
 * Tests how a field name is sorted into a reserved kind and given its id. The first test feeds
 * single names to the foreign-key matcher. The other two send names through ClassifyFieldWithoutId
 * together with a CounterFieldIds object that the caller owns and that keeps its position between
 * calls. The id expected for a counter field therefore depends on the calls made before it with
 * the same counter.
 */
#include "definitions/format/reserved_field_names.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorel {
namespace {

// A match is f, then d, s or |, then k, then digits up to the end of the name, in lower case only.
// "f|k7" matches; "fdk" has no digit, "fdk7a" has a tail and "xfdk7" a wrong start.
TEST(ReservedFieldNames, ForeignKeyPattern) {
  const struct {
    const char* name;
    bool matches;
  } cases[] = {
      {"fdk7", true},   {"fsk12", true},  {"f|k7", true},   {"fdk0", true},   {"fdk", false},  {"fsk", false},
      {"fdk7a", false}, {"xfdk7", false}, {"fxk7", false},  {"FDK7", false},  {"fDk7", false}, {"fdkk7", false},
      {"fdk 7", false}, {"fdk-7", false}, {"fdk7 ", false}, {"fd|k7", false}, {"", false},     {"f|k", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesForeignKeyPattern(c.name), c.matches) << c.name;
}

// One array element: the fixed ids, then counter ids from 10 in order of
// appearance for foreign-key, join and itb fields.
TEST(ReservedFieldNames, ClassifiesInTheFormatsOrder) {
  // The rows fix the order of the tests. Fixed names win over a join (psk with join 5 stays a row
  // key with id 1), the foreign-key pattern comes next (fsk2 with join 3), then a join, and itb_
  // last.
  const struct {
    const char* name;
    std::int64_t join;
    ReservedFieldOutcome outcome;
    ReservedFieldKind kind;
    std::uint32_t id;
    // Join kinds expect the join value here and kItb the number after itb_, which may reach
    // 4294967295; keys expect 0.
    std::int64_t join_number;
  } cases[] = {
      {"pdk", 0, ReservedFieldOutcome::kAccepted, ReservedFieldKind::kDocumentKey, 0, 0},
      {"psk", 5, ReservedFieldOutcome::kAccepted, ReservedFieldKind::kRowKey, 1, 0},
      {"tak", 0, ReservedFieldOutcome::kAccepted, ReservedFieldKind::kOwnerRowKey, 2, 0},
      {"tdk", 0, ReservedFieldOutcome::kAccepted, ReservedFieldKind::kTopDocumentKey, 3, 0},
      {"fdk7", 0, ReservedFieldOutcome::kAccepted, ReservedFieldKind::kForeignDocumentKey, 10, 0},
      {"f|k7", 0, ReservedFieldOutcome::kAccepted, ReservedFieldKind::kForeignRowKey, 11, 0},
      {"fsk2", 3, ReservedFieldOutcome::kAccepted, ReservedFieldKind::kForeignRowKey, 12, 0},
      {"sum_total", 2, ReservedFieldOutcome::kAccepted, ReservedFieldKind::kJoin, 13, 2},
      {"items_size", 2, ReservedFieldOutcome::kAccepted, ReservedFieldKind::kJoinSize, 14, 2},
      {"fdk", 4, ReservedFieldOutcome::kAccepted, ReservedFieldKind::kJoin, 15, 4},    // not a foreign key, but joined
      {"itb_4", 7, ReservedFieldOutcome::kAccepted, ReservedFieldKind::kJoin, 16, 7},  // join= comes first
      {"itb_12", 0, ReservedFieldOutcome::kAccepted, ReservedFieldKind::kItb, 17, 12},
      {"itb_4294967295", 0, ReservedFieldOutcome::kAccepted, ReservedFieldKind::kItb, 18, 4294967295},
      {"fdk", 0, ReservedFieldOutcome::kNotReserved, {}, 0, 0},
      {"name", 0, ReservedFieldOutcome::kNotReserved, {}, 0, 0},
      {"pdk2", 0, ReservedFieldOutcome::kNotReserved, {}, 0, 0},
      {"itb_", 0, ReservedFieldOutcome::kInvalidItbNumber, {}, 0, 0},
      {"itb_x", 0, ReservedFieldOutcome::kInvalidItbNumber, {}, 0, 0},
      {"itb_-1", 0, ReservedFieldOutcome::kInvalidItbNumber, {}, 0, 0},
      {"itb_ 1", 0, ReservedFieldOutcome::kInvalidItbNumber, {}, 0, 0},
      {"itb_4294967296", 0, ReservedFieldOutcome::kInvalidItbNumber, {}, 0, 0},
      {"fdk8", 0, ReservedFieldOutcome::kAccepted, ReservedFieldKind::kForeignDocumentKey, 19, 0},
  };
  // One counter serves the whole table, so inserting or moving an accepted counter row shifts the
  // ids after it. Fixed keys and refused names take no id: itb_4294967295 gets 18, and fdk8 after
  // the refused rows gets 19.
  CounterFieldIds counter;
  for (const auto& c : cases) {
    // Both numbers start at 999, which no row expects, so the 0 expected as a key's join number
    // proves that the call wrote it.
    ReservedField field{ReservedFieldKind::kTopDocumentKey, 999, 999};
    // Stops at the first wrong outcome, because the counter ids of later rows would no longer line
    // up.
    ASSERT_EQ(ClassifyFieldWithoutId(c.name, c.join, counter, field), c.outcome) << c.name;
    if (c.outcome != ReservedFieldOutcome::kAccepted) {
      EXPECT_EQ(field.id, 999u) << c.name;  // a refused field leaves the answer alone
      continue;
    }
    EXPECT_EQ(field.kind, c.kind) << c.name;
    EXPECT_EQ(field.id, c.id) << c.name;
    EXPECT_EQ(field.join_number, c.join_number) << c.name;
  }
}

// The counter ids stay below the ids of ordinary fields: the 90th counter
// field of an array gets 99, the 91st would get 100 and is refused. Each
// array element has its own counter.
TEST(ReservedFieldNames, CounterIdsEndBeforeOrdinaryIds) {
  CounterFieldIds counter;
  ReservedField field;
  for (int i = 0; i < 90; ++i) {
    ASSERT_EQ(ClassifyFieldWithoutId("fdk" + std::to_string(i), 0, counter, field), ReservedFieldOutcome::kAccepted);
    EXPECT_EQ(field.id, 10u + static_cast<std::uint32_t>(i));
  }
  EXPECT_EQ(field.id, 99u);
  // An exhausted counter refuses foreign-key and join names alike.
  EXPECT_EQ(ClassifyFieldWithoutId("fdk90", 0, counter, field), ReservedFieldOutcome::kCountersUsedUp);
  EXPECT_EQ(ClassifyFieldWithoutId("sum_x", 1, counter, field), ReservedFieldOutcome::kCountersUsedUp);
  EXPECT_EQ(ClassifyFieldWithoutId("pdk", 0, counter, field), ReservedFieldOutcome::kAccepted);  // needs no counter
  EXPECT_EQ(field.id, 0u);

  CounterFieldIds next_array;
  ASSERT_EQ(ClassifyFieldWithoutId("fdk1", 0, next_array, field), ReservedFieldOutcome::kAccepted);
  EXPECT_EQ(field.id, 10u);
}

}  // namespace
}  // namespace vantorel
