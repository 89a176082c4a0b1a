/*
 * Runs scripted calls against a UniquePdkList and compares the filtered text, the batch number and
 * the bytes behind the text after each one. A filter takes items held by other calls out of the
 * text in place and answers a batch number, which must be released before those items can be kept
 * again. Each script ends by releasing its batches, after which the list must hold no types.
 */
#include "services/unique_pdk_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantorel {
namespace {

constexpr char kSentinel = 'Z';

// One call on the list: a filter of `input` that must leave `output` and
// register something or not, or (with `release` set) the release of the
// batch that filter step number `release` answered (-2: of a batch that
// was never taken).
struct Step {
  std::string input;
  std::string output;
  bool registers = false;
  // Filter steps leave it at -1. The release of a batch names its step by position, counted from 0
  // and including release steps.
  int release = -1;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

Step Release(int step) { return Step{{}, {}, false, step}; }

// Runs the filter over `input` laid out as a caller holds it: the bytes, a
// NUL when `terminated`, then a sentinel byte that no call may touch.
uint32_t FilterChecked(UniquePdkList& list, const Step& step, bool terminated, const char* name) {
  // Without the NUL the sentinel directly follows the text, so a read or write that relies on a
  // terminator meets 'Z' and shows up in the checks below.
  std::vector<char> text(step.input.begin(), step.input.end());
  if (terminated) text.push_back('\0');
  text.push_back(kSentinel);
  auto length = static_cast<uint32_t>(step.input.size());
  const uint32_t batch = list.Filter(text.data(), length);
  EXPECT_EQ(std::string(text.data(), length), step.output) << name << ": " << step.input;
  // The filter moves the terminator along with the shortened text, so the NUL is looked for at the
  // new length.
  if (terminated) EXPECT_EQ(text[length], '\0') << name;
  EXPECT_EQ(text.back(), kSentinel) << name;
  EXPECT_EQ(batch != 0, step.registers) << name << ": " << step.input;
  return batch;
}

std::string List(const std::string& items) { return "<pdk-list>" + items + "</pdk-list>"; }

TEST(UniquePdkList, FiltersItemsOtherCallsHold) {
  const std::string a1 = R"(<item pdk="1" type="a"/>)";
  const std::string a2 = R"(<item pdk="2" type="a"/>)";
  const std::string b1 = R"(<item pdk="1" type="b"/>)";
  // Keys are signed 64-bit numbers: 9223372036854775808 is one above the largest and is left
  // alone, while -9223372036854775808 is the smallest and registers. The rows on items that do not
  // end show the walk stopping there: what stood before is filtered, the rest is kept unread, so
  // key 2 stays free until the next step takes it.
  const Case cases[] = {
      {"held by a running call, free again after its release",
       {{List(a1), List(a1), true},
        {List(a1 + a2), List(a2), true},
        {List(a1 + a2), List(""), false},
        Release(0),
        {List(a1 + a2), List(a1), true}}},
      {"listed twice: the first stays",
       {{List(a1 + R"(<item pdk="1" type="a">x</item>)" + a2 + a1), List(a1 + a2), true}}},
      {"without a pdk-list, or without its end, or without items: unchanged",
       {{"<doc>" + a1 + "</doc>", "<doc>" + a1 + "</doc>", false},
        {"<pdk-list>" + a1, "<pdk-list>" + a1, false},
        {"</pdk-list><pdk-list>" + a1, "</pdk-list><pdk-list>" + a1, false},
        {List(""), List(""), false},
        {List(a1), List(a1), true}}},
      {"same key, another type", {{List(a1 + b1), List(a1 + b1), true}, {List(b1), List(""), false}}},
      {"no type, no number, a number past 64 bits, a type without its quote: kept, not registered",
       {{List(R"(<item pdk="1"/><item pdk="x" type="a"/><item pdk="9223372036854775808" type="a"/>)"
              R"(<item pdk="1" type="a/>)") +
             "\"",
         List(R"(<item pdk="1"/><item pdk="x" type="a"/><item pdk="9223372036854775808" type="a"/>)"
              R"(<item pdk="1" type="a/>)") +
             "\"",
         false},
        {List(a1), List(a1), true}}},
      {"the lowest key",
       {{List(R"(<item pdk="-9223372036854775808" type="a"/>)"), List(R"(<item pdk="-9223372036854775808" type="a"/>)"),
         true},
        {List(R"(<item type="a" pdk="-9223372036854775808"></item>)"), List(""), false}}},
      {"items before the pdk-list count too", {{a1 + List(a1 + a2), a1 + List(a2), true}}},
      {"self-closing and end-tag items",
       {{List(R"(<item pdk="1" type="a">t<b/>u</item>)"), List(R"(<item pdk="1" type="a">t<b/>u</item>)"), true},
        {List(R"(x<item pdk="1" type="a" />y<item pdk="1" type="a"><c/></item>z)" + a2), List("xyz" + a2), true}}},
      {"an item that does not end stops the walk",
       {{List(a1 + R"(<item pdk="2" type="a">open)"), List(a1 + R"(<item pdk="2" type="a">open)"), true},
        {List(a2 + a1 + R"(<item pdk="3" type="a")"), List(a2 + R"(<item pdk="3" type="a")"), true},
        {List(a2), List(""), false}}},
      {"releasing 0 or a batch without items changes nothing",
       {{List(a1), List(a1), true},
        {List(""), List(""), false},
        Release(1),
        Step{{}, {}, false, -2},
        {List(a1), List(""), false}}},
  };
  for (bool terminated : {true, false}) {
    for (const Case& test : cases) {
      UniquePdkList list;
      std::vector<uint32_t> batches;
      for (const Step& step : test.steps) {
        if (step.release >= 0) {
          list.Release(batches[static_cast<size_t>(step.release)]);
          // A release step adds 0 so that positions in `batches` keep matching positions in the
          // script.
          batches.push_back(0);
        } else if (step.release == -2) {
          list.Release(0x7777);  // a number no call of this list took
          batches.push_back(0);
        } else {
          batches.push_back(FilterChecked(list, step, terminated, test.name));
        }
      }
      // Batches released by the script come up here a second time, along with zeros. Neither may
      // disturb the list.
      for (uint32_t batch : batches) list.Release(batch);
      EXPECT_EQ(list.TypeCount(), 0U) << test.name;
    }
  }
}

TEST(UniquePdkList, BatchNumbersSkipZero) {
  UniquePdkList list;
  std::string first = List(R"(<item pdk="1" type="a"/>)");
  auto length = static_cast<uint32_t>(first.size());
  EXPECT_EQ(list.Filter(first.data(), length), 1U);
  list.Release(1);
  // From the highest 32-bit value the next number would wrap to 0, which means "nothing
  // registered", so the list must go on to 1.
  list.SetCounterForTesting(0xFFFFFFFFU);
  length = static_cast<uint32_t>(first.size());
  EXPECT_EQ(list.Filter(first.data(), length), 1U);
  length = static_cast<uint32_t>(first.size());
  // The item is still held by batch 1, so nothing is kept and the answer is 0.
  EXPECT_EQ(list.Filter(first.data(), length), 0U);  // held
  list.Release(1);
  EXPECT_EQ(list.TypeCount(), 0U);
}

}  // namespace
}  // namespace vantorel
