// The number allocator of a key or identity field: takes after a load,
// registrations of outside values, the counter's last number, and the
// sequences that cannot be made.
#include "definitions/fields/key_sequence.h"

#include <gtest/gtest.h>

#include <list>
#include <optional>
#include <string>
#include <vector>

namespace vantorel {
namespace {

// Puts a number sequence into a known loaded state, takes from it or registers outside values, and
// compares the numbers handed out, the counter and the free list. Make turns a Loaded description
// into such a sequence, and the tables of cases run through it. The counter stands one step past
// the highest number in use, or at the start if nothing is in use or the highest lies before the
// start.
struct Loaded {
  int64_t start;
  int16_t step;
  bool gappy;
  std::optional<int64_t> in_use;
  std::vector<int64_t> free;  // in the order a load delivers them
};

// The step must not be zero, because then there is no sequence to move out of the optional. The
// check is an EXPECT since ASSERT needs a function that returns void.
KeySequence Make(const Loaded& state) {
  std::optional<KeySequence> made = KeySequence::Make(state.start, state.step);
  EXPECT_TRUE(made.has_value());
  KeySequence sequence = std::move(*made);
  sequence.gappy = state.gappy;
  KeySequence::Load load(sequence);
  load.Reset(state.in_use);
  for (int64_t value : state.free) load.AddFree(value);
  return sequence;
}

struct TakeCase {
  std::string name;
  Loaded state;
  std::vector<int64_t> takes;
};

class KeySequenceTakes : public ::testing::TestWithParam<TakeCase> {};

TEST_P(KeySequenceTakes, HandOutFreeNumbersFirstThenTheCounter) {
  KeySequence sequence = Make(GetParam().state);
  std::vector<int64_t> taken;
  // Takes as many numbers as the case lists, so a case can stop before or after the free list runs
  // out.
  for (size_t i = 0; i < GetParam().takes.size(); ++i) taken.push_back(sequence.TakeNumber());
  EXPECT_EQ(taken, GetParam().takes);
}

// Starting at 100 in steps of 10 with 130 in use, the counter stands at 140, so a free 120 goes
// out first and then 140 and 150. With a negative step, nearest to the start means highest: from 0
// downwards, -1 goes out before -2 and -5, then -7 follows the used -6.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeySequenceTakes,
    ::testing::Values(TakeCase{"FreeNumberThenPastTheHighest", {100, 10, false, 130, {120}}, {120, 140, 150}},
                      // A gappy field's load reads no free numbers; were one listed, it
                      // would still not be handed out.
                      TakeCase{"GappyNeverReusesAGap", {100, 10, true, 130, {120}}, {140, 150}},
                      TakeCase{"EmptyTableStartsAtTheStart", {100, 10, false, std::nullopt, {}}, {100, 110}},
                      TakeCase{"HighestBeforeTheStartStartsAtTheStart", {100, 10, false, 50, {}}, {100}},
                      // Free numbers arrive against the list's order and are handed out
                      // nearest to the start first.
                      TakeCase{"SeveralFreeInOrder", {1, 1, false, 10, {9, 7, 3}}, {3, 7, 9, 11}},
                      TakeCase{"NegativeStep", {0, -1, false, -3, {-2}}, {-2, -4, -5}},
                      TakeCase{"NegativeStepSeveralFree", {0, -1, false, -6, {-5, -2, -1}}, {-1, -2, -5, -7}}),
    [](const auto& info) { return info.param.name; });

struct RegisterCase {
  std::string name;
  Loaded state;
  bool unique;
  uint32_t limit;
  int64_t value;
  bool result;
  int64_t next;
  std::list<int64_t> free;
};

class KeySequenceRegistrations : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(KeySequenceRegistrations, RecordTheValueAndKeepTheGrid) {
  const RegisterCase& c = GetParam();
  KeySequence sequence = Make(c.state);
  EXPECT_EQ(sequence.RegisterNumber(c.value, c.unique, c.limit), c.result);
  EXPECT_EQ(sequence.NextForTest(), c.next);
  EXPECT_EQ(sequence.FreeForTest(), c.free);
}

// With the counter at 140, registering 170 frees the skipped 140, 150 and 160 and moves the
// counter to 180. Values off the grid or before the start change nothing and succeed. A used
// number such as 110 is refused when the field is unique and accepted otherwise. With a limit of
// 3, a far value adds just 2, 3 and 4 to the list, yet the counter still moves past the value.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeySequenceRegistrations,
    ::testing::Values(
        RegisterCase{"OffTheGrid", {100, 10, false, 130, {120}}, false, 10000, 145, true, 140, {120}},
        RegisterCase{"BeforeTheStart", {100, 10, false, 130, {120}}, true, 10000, 90, true, 140, {120}},
        RegisterCase{"BeyondTheCounterFreesTheSkipped",
                     {100, 10, false, 130, {120}},
                     false,
                     10000,
                     170,
                     true,
                     180,
                     {120, 140, 150, 160}},
        RegisterCase{"BeyondTheCounterOfAGappyField", {100, 10, true, 130, {}}, false, 10000, 170, true, 180, {}},
        RegisterCase{"AtTheCounter", {100, 10, false, 130, {}}, false, 10000, 140, true, 150, {}},
        RegisterCase{"AFreeNumberLeavesTheList", {100, 10, false, 130, {120}}, true, 10000, 120, true, 140, {}},
        RegisterCase{"UsedNumberOfAUniqueField", {100, 10, false, 130, {120}}, true, 10000, 110, false, 140, {120}},
        RegisterCase{"UsedNumberOfANonUniqueField", {100, 10, false, 130, {120}}, false, 10000, 110, true, 140, {120}},
        RegisterCase{
            "NegativeStepBeyondTheCounter", {0, -1, false, -3, {-2}}, false, 10000, -6, true, -7, {-2, -4, -5}},
        RegisterCase{"NegativeStepAboveTheStart", {0, -1, false, -3, {-2}}, true, 10000, 1, true, -4, {-2}},
        RegisterCase{"NegativeStepFreeNumber", {0, -1, false, -3, {-2}}, true, 10000, -2, true, -4, {}},
        // A far value frees only up to the limit; the rest stays a gap.
        RegisterCase{
            "FarValueIsCapped", {1, 1, false, 1, {}}, false, 3, 1000000000000000, true, 1000000000000001, {2, 3, 4}},
        RegisterCase{"NegativeStepFarValueIsCapped",
                     {0, -2, false, 0, {}},
                     false,
                     2,
                     -4000000000000000,
                     true,
                     -4000000000000002,
                     {-2, -4}}),
    [](const auto& info) { return info.param.name; });

TEST(KeySequence, FarRegistrationWithoutLimitStopsAtTheDefaultCap) {
  KeySequence sequence = Make({1, 1, false, std::nullopt, {}});
  // Limit 0 does not mean unlimited here: about 2^60 numbers are skipped, and listing them all
  // would exhaust memory.
  EXPECT_TRUE(sequence.RegisterNumber(int64_t{1} << 60, false, 0));
  EXPECT_EQ(sequence.FreeForTest().size(), KeySequence::kDefaultRegisterCap);
  EXPECT_EQ(sequence.NextForTest(), (int64_t{1} << 60) + 1);
}

TEST(KeySequence, LastNumberIsTheCounterLessOne) {
  struct Case {
    Loaded state;
    int64_t last;
  };
  // One is subtracted, not one step: a counter at 140 with step 10 gives 139 and not 130, and -4
  // gives -5.
  for (const Case& c : {Case{{100, 10, false, 130, {120}}, 139}, Case{{0, -1, false, -3, {}}, -5},
                        Case{{100, 10, false, std::nullopt, {}}, 99}}) {
    KeySequence sequence = Make(c.state);
    EXPECT_EQ(sequence.LastNumber(), c.last) << c.state.start << "/" << c.state.step;
  }
}

TEST(KeySequence, AReloadReplacesTheFreeListAndTheCounter) {
  KeySequence sequence = Make({100, 10, false, 130, {120}});
  {
    KeySequence::Load load(sequence);
    // The old 120 goes, and 200 in use makes 210 next once 150 has been taken.
    load.Reset(200);
    load.AddFree(150);
  }
  EXPECT_EQ(sequence.FreeForTest(), (std::list<int64_t>{150}));
  EXPECT_EQ(sequence.TakeNumber(), 150);
  EXPECT_EQ(sequence.TakeNumber(), 210);
}

TEST(KeySequence, StepZeroIsRefused) {
  EXPECT_FALSE(KeySequence::Make(1, 0).has_value());
  EXPECT_FALSE(KeySequence::Make(-5, 0).has_value());
  // A sequence made without arguments starts at 1 with step 1, so it does not have the refused
  // step either.
  const KeySequence key;
  EXPECT_EQ(key.start(), 1);
  EXPECT_EQ(key.step(), 1);
}

}  // namespace
}  // namespace vantorel
