#include "server_core/core_database/role_account_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/sync/role_account_lookup.h"
#include "server_core/core_database/role_account_record.h"

namespace vantorel {
namespace {

RoleAccount Account(uint16_t role_number, std::u16string_view password) {
  RoleAccount record = {};
  FormatRoleAccountName(role_number, record.name);
  const RoleAccount stored = MakeStoredRoleAccount(record.name, password);
  return stored;
}

std::vector<RoleAccount> Accounts(uint16_t count, std::u16string_view password = u"secret99") {
  std::vector<RoleAccount> records;
  for (uint16_t n = 1; n <= count; ++n) records.push_back(Account(n, password));
  return records;
}

TEST(RoleAccountTableTest, LookupAnswersRecordsOneToCountOnly) {
  RoleAccountTable table;
  EXPECT_EQ(table.Get(1), nullptr) << "an empty table holds no account";
  EXPECT_EQ(table.capacity(), 0u);
  table.Replace(Accounts(5));
  EXPECT_EQ(table.Get(0), nullptr);
  ASSERT_NE(table.Get(5), nullptr);
  EXPECT_EQ(std::u16string(table.Get(5)->name), u"r00005");
  EXPECT_EQ(std::u16string(table.Get(1)->name), u"r00001");
  EXPECT_EQ(table.Get(6), nullptr);
  EXPECT_EQ(table.Get(UINT16_MAX), nullptr);
}

// Growth by one account at a time, as the start-up of an instance adds them:
// the capacity is always above the count and a whole multiple of 81.
TEST(RoleAccountTableTest, CapacityGrowsInWholeChunksAboveTheCount) {
  struct Case {
    uint16_t loaded;
    uint16_t grown_to;
    uint32_t capacity_before;
    uint32_t capacity_after;
  };
  const Case cases[] = {{80, 81, 81, 162}, {81, 100, 162, 162}, {1, 80, 81, 81}, {161, 162, 162, 243}};
  for (const Case& c : cases) {
    RoleAccountTable table;
    table.Replace(Accounts(c.loaded));
    EXPECT_EQ(table.capacity(), c.capacity_before) << c.loaded;
    table.Grow(RoleAccountCapacityFor(c.grown_to));
    for (uint16_t n = c.loaded + 1; n <= c.grown_to; ++n) table.Append(Account(n, u"grownpwd"));
    EXPECT_EQ(table.count(), c.grown_to);
    EXPECT_EQ(table.capacity(), c.capacity_after) << c.loaded << " -> " << c.grown_to;
    EXPECT_EQ(std::u16string(table.Get(c.grown_to)->password), u"grownpwd");
    EXPECT_EQ(std::u16string(table.Get(c.loaded)->password), u"secret99");
  }
}

// A reload that finds an account changed in the database publishes a new
// record; whoever holds the old one keeps reading it whole.
TEST(RoleAccountTableTest, ChangedAccountGetsNewRecordAndOldOneStaysReadable) {
  RoleAccountTable table;
  table.Replace(Accounts(90));
  const RoleAccount* held_changed = table.Get(85);
  const RoleAccount* held_same = table.Get(3);
  std::vector<RoleAccount> reloaded = Accounts(120);
  reloaded[84] = Account(85, u"changed1");
  table.Replace(reloaded);

  EXPECT_EQ(std::u16string(held_changed->password), u"secret99");
  EXPECT_NE(table.Get(85), held_changed);
  EXPECT_EQ(std::u16string(table.Get(85)->password), u"changed1");
  EXPECT_EQ(table.Get(3), held_same) << "an unchanged account keeps its record";
  EXPECT_EQ(table.count(), 120);
  EXPECT_EQ(table.capacity(), 162u);
}

// Accounts that fall away in a reload (a core database made anew) are not
// shown again; accounts added afterwards get records of their own.
TEST(RoleAccountTableTest, ShrunkTableNeverRewritesARecordItHandedOut) {
  RoleAccountTable table;
  table.Replace(Accounts(10));
  const RoleAccount* held = table.Get(8);
  table.Replace(Accounts(5));
  EXPECT_EQ(table.Get(8), nullptr);
  for (uint16_t n = 6; n <= 10; ++n) table.Append(Account(n, u"newpass1"));
  EXPECT_EQ(std::u16string(held->password), u"secret99");
  EXPECT_EQ(std::u16string(table.Get(8)->password), u"newpass1");

  table.Clear();
  EXPECT_EQ(table.count(), 0);
  EXPECT_EQ(table.Get(1), nullptr);
  EXPECT_EQ(std::u16string(held->name), u"r00008");
}

TEST(RoleAccountTableTest, InstalledLookupAnswersTheProcessTableNames) {
  InstallProcessRoleAccountLookup();
  ProcessRoleAccounts().Replace(Accounts(3));
  ASSERT_NE(RoleAccountName(3), nullptr);
  EXPECT_EQ(RoleAccountName(3), GetRoleAccount(3)->name);
  EXPECT_EQ(std::u16string(RoleAccountName(2)), u"r00002");
  EXPECT_EQ(RoleAccountName(0), nullptr);
  EXPECT_EQ(RoleAccountName(4), nullptr);
  EXPECT_EQ(RoleAccountCount(), 3);
  EXPECT_EQ(RoleAccountCapacity(), 81u);
}

}  // namespace
}  // namespace vantorel
