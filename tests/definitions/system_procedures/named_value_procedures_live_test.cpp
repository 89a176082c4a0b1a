// The named-value procedures on the private PostgreSQL cluster, called as
// the server calls them.
#include <gtest/gtest.h>

#include <string>

#include "system_procedures/live_family_procedures.h"

namespace vantorel {
namespace {

using test_support::Answer;
using test_support::Arguments;
using test_support::Rows;

// Takes named values through adding, reading, changing and deleting, where a NULL name or id means
// that this filter does not apply. Add returns the new id, which the test then uses as a filter
// and as the expected answer of Ids. Change serves both the set and the delete procedure and
// returns their status. The one test depends on its order, since later counts build on the rows
// left by earlier steps.
class LiveNamedValues : public test_support::LiveFamilyProcedures {
 protected:
  std::optional<int64_t> Add(std::u16string_view name, int64_t value, bool flag, std::u16string_view text) {
    Arguments arguments;
    SQL_TIMESTAMP_STRUCT time{2026, 3, 4, 5, 6, 7, 0};
    // The second argument goes in as NULL and comes back holding the new id. BigIntAt(1) below
    // reads it by its position counted from zero, so the order of this chain matters.
    arguments.Text(name).BigInt(std::nullopt).BigInt(value).Bool(flag).Time(time).Text(text);
    const Answer answer = Call(AddNamedValueRoutine(), arguments);
    EXPECT_TRUE(answer.ok) << Joined(log_);
    EXPECT_EQ(answer.status, 0);
    return arguments.BigIntAt(1);
  }

  // The ids of the rows prgethash answers for the filter, in id order.
  std::vector<std::string> Ids(std::optional<std::u16string_view> name, std::optional<int64_t> id) {
    Arguments arguments;
    arguments.Text(name).BigInt(id);
    const Answer answer = Call(GetNamedValuesRoutine(), arguments);
    EXPECT_TRUE(answer.ok) << Joined(log_);
    std::vector<std::string> ids;
    // The marker matches no expected list, so a missing set shows up as a failed comparison and
    // not as an empty answer.
    if (answer.sets.size() != 1) return {"no set"};
    for (const auto& row : answer.sets[0]) ids.push_back(row.at(0));
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  int32_t Change(const RoutineDescriptor& routine, std::optional<std::u16string_view> name, std::optional<int64_t> id) {
    Arguments arguments;
    arguments.Text(name).BigInt(id);
    // The descriptors are told apart by address, which relies on the accessor handing out the same
    // object each time. Setting needs four values after the two filters; deleting takes the
    // filters alone.
    if (&routine == &SetNamedValuesRoutine()) {
      arguments.BigInt(42).Bool(std::nullopt).Time(std::nullopt).Text(u"set");
    }
    const Answer answer = Call(routine, arguments);
    EXPECT_TRUE(answer.ok) << Joined(log_);
    return answer.status;
  }
};

TEST_F(LiveNamedValues, AddReadSetAndDeleteWithNullFilters) {
  const std::optional<int64_t> a = Add(u"alpha", 1, true, u"one");
  const std::optional<int64_t> b = Add(u"alpha", 2, false, u"two");
  // The 300 characters are longer than the column allows, and the answer below holds 256 of them.
  const std::optional<int64_t> c = Add(u"beta", 3, true, std::u16string(300, u'z'));
  ASSERT_TRUE(a && b && c);
  EXPECT_LT(*a, *b);
  const std::string sa = std::to_string(*a), sb = std::to_string(*b), sc = std::to_string(*c);

  Arguments one;
  one.Text(std::nullopt).BigInt(*c);
  const Answer row = Call(GetNamedValuesRoutine(), one);
  ASSERT_TRUE(row.ok && row.sets.size() == 1 && row.sets[0].size() == 1);
  EXPECT_EQ(row.sets[0][0][1], "beta");
  EXPECT_EQ(row.sets[0][0][2], "3");
  EXPECT_EQ(row.sets[0][0][5].size(), 256U) << "the text value is cut to its width";

  struct Case {
    const char* what;
    std::optional<std::u16string_view> name;
    std::optional<int64_t> id;
    std::vector<std::string> expected;
  };
  // Two given filters must both hold: "alpha" with the id of the beta row finds nothing, though
  // each of them alone would find something.
  const Case cases[] = {
      {"both NULL: every row", std::nullopt, std::nullopt, {sa, sb, sc}},
      {"by name", u"alpha", std::nullopt, {sa, sb}},
      {"by name without case", u"ALPHA", std::nullopt, {sa, sb}},
      {"by id", std::nullopt, *b, {sb}},
      {"by both", u"alpha", *c, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(Ids(test.name, test.id), test.expected);
  }

  // The name matches in any case, so both alpha rows change and the beta row does not, which makes
  // 2.
  EXPECT_EQ(Change(SetNamedValuesRoutine(), u"Alpha", std::nullopt), 0);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tblhash WHERE intvalue = 42 AND strvalue = 'set'"), 2);
  EXPECT_EQ(Change(SetNamedValuesRoutine(), std::nullopt, std::nullopt), 0);
  // A NULL value is written and does not mean "leave as it is": the rows were added with a flag,
  // and all three now have none.
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tblhash WHERE intvalue = 42 AND bitvalue IS NULL"), 3)
      << "both NULL: every row";
  EXPECT_EQ(Change(DeleteNamedValuesRoutine(), std::nullopt, *a), 0);
  EXPECT_EQ(Ids(std::nullopt, std::nullopt), (std::vector<std::string>{sb, sc}));
  // As with reading, two NULL filters reach every row, so this call empties the table.
  EXPECT_EQ(Change(DeleteNamedValuesRoutine(), std::nullopt, std::nullopt), 0);
  EXPECT_EQ(Ids(std::nullopt, std::nullopt), std::vector<std::string>{});
}

}  // namespace
}  // namespace vantorel
