/*
 * Checks how the parts of a role account record are made: the name from a role number, the
 * password as read back from its column, and a newly generated password. The first two are
 * compared with fixed cases, the generated ones by the bounds and spread of a large sample.
 */
#include "server_core/core_database/role_account_record.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vantorel {
namespace {

TEST(RoleAccountRecordTest, NameIsLetterRAndFiveDigits) {
  // 65535 is the largest role number a uint16_t holds and still fits five digits.
  const std::pair<uint16_t, std::u16string> cases[] = {
      {1, u"r00001"}, {3, u"r00003"}, {81, u"r00081"}, {12345, u"r12345"}, {65535, u"r65535"}};
  for (const auto& [role, expected] : cases) {
    char16_t name[kRoleAccountNameSize];
    // The buffer starts full of x, so a missing terminator shows up in the comparison.
    std::fill(std::begin(name), std::end(name), u'x');
    FormatRoleAccountName(role, name);
    EXPECT_EQ(std::u16string(name), expected);
  }
}

// The password column is fixed-width: what comes back is padded with blanks.
TEST(RoleAccountRecordTest, StoredPasswordKeepsItsRealLength) {
  struct Case {
    std::u16string stored;
    std::u16string password;
  };
  // The text ends at the first blank, so "longer than sixteen" gives "longer"; without a blank it
  // is cut to 16 characters.
  const Case cases[] = {
      {u"ab              ", u"ab"},
      {u"exactly16chars!!", u"exactly16chars!!"},
      {u"longer than sixteen", u"longer"},
      {u"seventeen_chars_x", u"seventeen_chars_"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    const RoleAccount record = MakeStoredRoleAccount(u"r00002", c.stored);
    EXPECT_EQ(std::u16string(record.password), c.password);
    EXPECT_EQ(record.password_length, c.password.size());
    EXPECT_EQ(std::u16string(record.name), u"r00002");
  }
}

TEST(RoleAccountRecordTest, PasswordsKeepTheAlphabetAndLengthsAndUseAllOfThem) {
  std::set<char16_t> characters;
  std::set<int> lengths;
  for (int i = 0; i < 10000; ++i) {
    RoleAccount record = {};
    MakeRoleAccountPassword(record);
    const std::u16string password(record.password);
    ASSERT_EQ(password.size(), record.password_length);
    ASSERT_GE(password.size(), 8u);
    ASSERT_LE(password.size(), 16u);
    for (char16_t c : password) {
      ASSERT_GE(c, 40);
      ASSERT_LE(c, 126);
      ASSERT_NE(c, u'\\');
      // The quote is code 39, just below the lower bound of 40.
      ASSERT_NE(c, u'\'');
    }
    characters.insert(password.begin(), password.end());
    lengths.insert(static_cast<int>(password.size()));
  }
  // Codes 40 to 126 are 87, less the backslash 86; lengths 8 to 16 are 9.
  EXPECT_EQ(characters.size(), 86u) << "every code from 40 to 126 but the backslash";
  EXPECT_EQ(lengths.size(), 9u);
}

}  // namespace
}  // namespace vantorel
