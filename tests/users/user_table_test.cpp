// Building the entries of a hand-filled user table: names trimmed and
// folded in place, the smaller key keeping a name filed twice, roles and
// additional roles as the load leaves them.
#include "users/user_table.h"

#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <set>

#include "user_fakes.h"
#include "users/login_name.h"

namespace vantorel {
namespace {

using test_support::BuiltTable;
using test_support::HandRow;

struct NameCase {
  const char* name;
  std::vector<HandRow> rows;
  std::u16string asked;
  std::optional<int64_t> found;  // key of the entry found by that name
};

class UserTableNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(UserTableNames, FindsTheFoldedTrimmedNameOfTheSmallestKey) {
  // Under the C locale towlower folds nothing beyond ASCII; the table's
  // folding must not depend on it.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "C");
  const NameCase& c = GetParam();
  const auto table = BuiltTable(c.rows);
  const UserEntry* entry = table->FindByLoginName(c.asked);
  if (c.found) {
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->key(), *c.found);
  } else {
    EXPECT_EQ(entry, nullptr);
  }
  // Every row is reachable by its key, filed under a name or not.
  EXPECT_EQ(table->entry_count(), c.rows.size());
  for (const HandRow& row : c.rows) EXPECT_NE(table->FindByKey(row.key), nullptr);
  std::setlocale(LC_ALL, previous.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UserTableNames,
    ::testing::Values(NameCase{"CaseOnlyDifference", {{3, u"Anna"}, {7, u"ANNA"}}, u"anna", 3},
                      NameCase{"CaseOnlyDifferenceAskedAsStored", {{3, u"Anna"}, {7, u"ANNA"}}, u"ANNA", std::nullopt},
                      NameCase{"TrailingBlanks", {{1, u"Bob  "}}, u"bob", 1},
                      NameCase{"TrailingBlanksNotPartOfTheName", {{1, u"Bob  "}}, u"bob  ", std::nullopt},
                      NameCase{"BlanksOnlyKeepTheFirst", {{1, u"   "}}, u" ", 1},
                      NameCase{"InnerBlankStays", {{1, u"Jan Novak "}}, u"jan novak", 1},
                      NameCase{"CzechLetters", {{1, u"ŽLUŤOUČKÝ"}}, u"žluťoučký", 1},
                      NameCase{"GreekAndCyrillic", {{1, u"ΑΘΗΝΑ"}, {2, u"МОСКВА"}}, u"москва", 2},
                      NameCase{"EmptyNameFiledEmpty", {{4, u""}}, u"", 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UserTableTest, FoldsLoginNamesAsTheWebServerFoldsTheRequestedName) {
  EXPECT_EQ(FoldedLoginName(u"ŽluŤOUČký ΑΘΗΝΑ Jan"), u"žluťoučký αθηνα jan");
  const auto table = BuiltTable({{1, u"Ärger"}});
  EXPECT_NE(table->FindByLoginName(FoldedLoginName(u"ÄRGER")), nullptr);
}

TEST(UserTableTest, RoleZeroActsAsRoleOneAndRolesAboveTheCountStay) {
  const auto table = BuiltTable({{1, u"a", 0}, {2, u"b", 11}}, 10);
  EXPECT_EQ(table->FindByKey(1)->role(), 1);
  EXPECT_EQ(table->FindByKey(1)->PickRole(u""), 1);
  ASSERT_NE(table->FindByKey(2), nullptr) << "present, only binding refuses it";
  EXPECT_EQ(table->FindByKey(2)->role(), 11);
}

TEST(UserTableTest, AdditionalRolesSkipMissingUsersBadRolesAndRepeats) {
  // Rows 2, 5 and 9; pairs ordered by key as prgetaddroles answers them.
  const auto table =
      BuiltTable({{2, u"a"}, {5, u"b"}, {9, u"c"}}, 4, {1, 2, 2, 2, 2, 5, 7, 9, 9, 12}, {3, 3, 3, 0, 9, 4, 2, 1, 2, 1});
  const auto roles = [&](int64_t key) {
    const auto& set = table->FindByKey(key)->additional_roles;
    return std::set<uint16_t>(set.begin(), set.end());
  };
  EXPECT_EQ(roles(2), (std::set<uint16_t>{3}));
  EXPECT_EQ(roles(5), (std::set<uint16_t>{4}));
  EXPECT_EQ(roles(9), (std::set<uint16_t>{1, 2}));
}

TEST(UserTableTest, ExcludedRowsGetNoEntry) {
  auto table = test_support::FillTable({{1, u"a"}, {2, u"b"}});
  table->ExcludeRow(0);
  table->BuildEntries(10, {}, {});
  EXPECT_EQ(table->FindByKey(1), nullptr);
  EXPECT_EQ(table->FindByLoginName(u"a"), nullptr);
  EXPECT_NE(table->FindByKey(2), nullptr);
}

TEST(UserTableTest, TheBlockHoldsEveryColumnOnceForEachUser) {
  // Per user: 4 x 8 bytes of numbers, 2 of role, 18 rights, 2 SMS units,
  // 4 digest bytes and the texts (L + 1 units each, the password text has
  // no cell); each array starts 8-byte aligned.
  const UserTextLengths lengths = test_support::HandLengths();
  std::size_t texts = 0;
  for (std::size_t c = 0; c < kUserTextCount; ++c) {
    if (c != static_cast<std::size_t>(UserText::kPasswordText)) texts += (std::size_t{lengths[c]} + 1) * 2;
  }
  const UserTable table(8, lengths, 4);
  EXPECT_EQ(table.block_size(), 8 * (4 * 8 + 2 + 18 + 4 + 4 + texts));
  const UserColumns& columns = table.columns();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(columns.divisions) % 8, 0U);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(columns.mail_profiles) % 8, 0U);
}

}  // namespace
}  // namespace vantorel
