// The per-user decisions (role pick, impersonation list) and the in-place
// writes of one entry.
#include "users/user_entry.h"

#include <gtest/gtest.h>

#include "user_fakes.h"
#include "users/user_table.h"

namespace vantorel {
namespace {

using test_support::BuiltTable;
using test_support::FakeMailSync;
using test_support::FakeWebServer;

// A list handed to PickRole and the role it must answer for a user whose own role is 3 and who
// also holds 5 and 9. A list that matches nothing expects 3.
struct PickCase {
  std::u16string list;
  uint16_t picked;
};

class PickRoleTest : public ::testing::TestWithParam<PickCase> {};

TEST_P(PickRoleTest, AnswersTheFirstHeldRoleElseTheOwn) {
  // Role 3 with the additional roles 5 and 9.
  const auto table = BuiltTable({{1, u"u", 3}}, 10, {1, 1}, {5, 9});
  // The UTF-16 string and the QString form have to agree, so every case runs through both.
  EXPECT_EQ(table->FindByKey(1)->PickRole(GetParam().list), GetParam().picked);
  EXPECT_EQ(table->FindByKey(1)->PickRole(QString::fromStdU16String(GetParam().list)), GetParam().picked);
}

// The first held role in list order wins, so "9,3" gives 9 although 3 is the user's own. An entry
// counts only as a plain number in range: "3x" is dropped and the 9 after it is taken, 65536 is
// passed over for the 5 behind it, and a sign spoils the entry, so "+5" falls back to 3. Empty
// entries, blanks around a number and leading zeros do no harm.
INSTANTIATE_TEST_SUITE_P(Lists, PickRoleTest,
                         ::testing::Values(PickCase{u"7,3", 3}, PickCase{u"7", 3}, PickCase{u"", 3},
                                           PickCase{u"9,3", 9}, PickCase{u"x,5", 5}, PickCase{u"65536,5", 5},
                                           PickCase{u"65539", 3}, PickCase{u"3x,9", 9}, PickCase{u",,5", 5},
                                           PickCase{u" 5 ,3", 5}, PickCase{u"-5,3", 3}, PickCase{u"+5", 3},
                                           PickCase{u"000009", 9}));

// An impersonation list given to user 1, and the keys of the targets it must let through.
struct ImpersonationCase {
  std::u16string list;
  // Which of the targets (key: role, division) are admitted.
  std::vector<int64_t> admitted;
};

class MayImpersonateTest : public ::testing::TestWithParam<ImpersonationCase> {};

TEST_P(MayImpersonateTest, AdmitsExactlyTheListedTargets) {
  // The impersonator: key 1, role 1, division 20. Targets by key: 12 (role
  // 5, div 20), 14 (role 5, div 12), 17 (role 6, div 30), -4 (role 5, div
  // -3), 21 (role 2, div 20, additional role 5).
  const auto table = BuiltTable({{-4, u"m", 5, -3},
                                 {1, u"me", 1, 20, GetParam().list},
                                 {12, u"a", 5, 20},
                                 {14, u"b", 5, 12},
                                 {17, u"c", 6, 30},
                                 {21, u"d", 2, 20}},
                                10, {21}, {5});
  const UserEntry& me = *table->FindByKey(1);
  std::vector<int64_t> admitted;
  // The keys run in ascending order and the result is compared as a sequence, so an expected
  // vector has to list its keys in this order too.
  for (const int64_t key : {-4, 12, 14, 17, 21}) {
    if (me.MayImpersonate(*table->FindByKey(key))) admitted.push_back(key);
  }
  EXPECT_EQ(admitted, GetParam().admitted) << QString::fromStdU16String(GetParam().list).toStdString();
}

// An entry is a role, optionally with divisions, or U with user keys; D means the impersonator's
// own division, 20. The hyphen lists values and does not span a range: "u17-12" admits 12 and 17
// but not 14. One bad part spoils its whole entry, so "U12x-14" does not admit 14 either. 65541
// must not wrap around to role 5 (65541 - 65536).
INSTANTIATE_TEST_SUITE_P(
    Lists, MayImpersonateTest,
    ::testing::Values(
        // The documented examples.
        ImpersonationCase{u"U12-14; 5-D, 6", {12, 14, 17}}, ImpersonationCase{u"5-12-D", {12, 14}},
        ImpersonationCase{u"5D", {12}}, ImpersonationCase{u"5-D", {12}}, ImpersonationCase{u"5d", {12}},
        ImpersonationCase{u"5-d", {12}}, ImpersonationCase{u"U17", {17}}, ImpersonationCase{u"U-17", {17}},
        ImpersonationCase{u"u17-12", {12, 17}}, ImpersonationCase{u"", {}},
        // Negative keys and divisions, blanks after "-" and before entries.
        ImpersonationCase{u"U--4", {-4}}, ImpersonationCase{u"U12- -4", {-4, 12}}, ImpersonationCase{u"5--3", {-4}},
        ImpersonationCase{u"  6 ;\t5-12", {14, 17}}, ImpersonationCase{u"5", {-4, 12, 14}},
        // Additional roles do not count for the target.
        ImpersonationCase{u"2", {21}},
        // Malformed entries admit nobody; the others still do.
        ImpersonationCase{u"5x", {}}, ImpersonationCase{u"U12x-14", {}}, ImpersonationCase{u"5-", {}},
        ImpersonationCase{u"U", {}}, ImpersonationCase{u"U-", {}}, ImpersonationCase{u"X12,6", {17}},
        ImpersonationCase{u"65541", {}}, ImpersonationCase{u"5-99999999999999999999", {}},
        ImpersonationCase{u"U99999999999999999999", {}}, ImpersonationCase{u",;,6,", {17}},
        ImpersonationCase{u"5-D-x", {}}, ImpersonationCase{u"-5", {}}));

TEST(MayImpersonateTest, ReadsNoFurtherThanTheCell) {
  // A list that fills its whole column (40 units) ends at the cell's end.
  const std::u16string full = u"6,6,6,6,6,6,6,6,6,6,6,6,6,6,6,6,6,6,U12-";
  // Eighteen times "6," makes 36 units and "U12-" the last four, so no terminator fits into the
  // cell and only its width ends the list. The entry cut off there admits nobody, which refuses
  // user 12, while the leading 6 still admits user 17.
  ASSERT_EQ(full.size(), 40U);
  const auto table = BuiltTable({{1, u"me", 1, 20, full}, {12, u"a", 5, 20}, {17, u"c", 6, 30}});
  EXPECT_FALSE(table->FindByKey(1)->MayImpersonate(*table->FindByKey(12)));
  EXPECT_TRUE(table->FindByKey(1)->MayImpersonate(*table->FindByKey(17)));
}

TEST(UserEntryWriteTest, WritesStayInsideTheCellAndNeedTheWriteLock) {
  // Bob's login cell lies right behind anna's in the same column, so a write past her 16 units
  // would show up in his name.
  const auto table = BuiltTable({{1, u"anna"}, {2, u"bob"}});
  UserEntry& anna = *table->FindByKey(1);
  EXPECT_FALSE(anna.WriteText(UserText::kLoginName, u"x")) << "not write-locked";
  EXPECT_FALSE(anna.WriteDigestHex(u"00112233"));
  anna.LockWrite(nullptr, nullptr);
  // 16 units at most: the rest is cut and the next user's cell untouched.
  EXPECT_TRUE(anna.WriteText(UserText::kLoginName, u"abcdefghijklmnopqrstuvwxyz"));
  EXPECT_EQ(anna.login_name(), u"abcdefghijklmnop");
  EXPECT_EQ(table->FindByKey(2)->login_name(), u"bob");
  // A shorter text must also end the old content, or the name would read "an" followed by letters
  // left from the long one.
  EXPECT_TRUE(anna.WriteText(UserText::kLoginName, u"an"));
  EXPECT_EQ(anna.login_name(), u"an");
  EXPECT_FALSE(anna.WriteText(UserText::kPasswordText, u"secret")) << "no cell";
  // Role 0 is accepted as a value but reads back as 1.
  EXPECT_TRUE(anna.WriteNumber(UserNumber::kRole, 0));
  EXPECT_EQ(anna.role(), 1);
  EXPECT_TRUE(anna.WriteRight(kRightAdmin, true));
  EXPECT_TRUE(anna.HasRight(kRightAdmin));
  // The table has digests of 4 bytes, so exactly 8 hex digits in either case are taken. The
  // refusals below have 7 digits, 10 digits and a G.
  EXPECT_TRUE(anna.WriteDigestHex(u"00aBfF10"));
  EXPECT_EQ(std::vector<uint8_t>(anna.digest().begin(), anna.digest().end()),
            (std::vector<uint8_t>{0x00, 0xAB, 0xFF, 0x10}));
  EXPECT_FALSE(anna.WriteDigestHex(u"00aBfF1")) << "odd length";
  EXPECT_FALSE(anna.WriteDigestHex(u"00aBfF1001")) << "too long";
  EXPECT_FALSE(anna.WriteDigestHex(u"00aBfG10")) << "not hex";
  EXPECT_EQ(anna.digest()[1], 0xAB) << "a refused digest keeps the stored one";
  FakeWebServer web;
  EXPECT_TRUE(anna.WriteSmsAuth(u'1', &web));
  EXPECT_TRUE(anna.WriteSmsAuth(u'1', &web));
  EXPECT_EQ(web.Events(), (std::vector<std::string>{"close 1"})) << "only a change closes the sessions";
  EXPECT_TRUE(anna.UnlockWrite());
}

}  // namespace
}  // namespace vantorel
