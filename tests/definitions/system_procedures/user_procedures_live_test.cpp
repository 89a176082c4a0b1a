// The users, passwords and logon procedures on the live server, called
// through their descriptors as the user manager, the bootstrap and the
// connection classes call them.
#include <gtest/gtest.h>

#include <algorithm>

#include "database/logon/logon_routine_bodies.h"
#include "database/logon/logon_routines.h"
#include "definitions/system_procedures/user_procedures.h"
#include "system_procedure_live_fixture.h"

namespace vantorel {
namespace {

using test_support::CallResult;
using test_support::Row;
using test_support::RowSet;
using test_support::UsersShape;
using test_support::Value;

class LiveUserProcedures : public test_support::LiveSystemProcedures {
 protected:
  // Key and login of every row of a set.
  static std::vector<std::string> KeysAndNames(const RowSet& rows) {
    // A NULL column is written as the word NULL, and a row of "3" and "carl" becomes "3:carl".
    // at() throws on a row with fewer than two columns instead of reading past its end.
    std::vector<std::string> out;
    for (const Row& row : rows) out.push_back(row.at(0).value_or("NULL") + ":" + row.at(1).value_or("NULL"));
    return out;
  }

  // prgetusers with users kept as `shape`: the active named users in key
  // order, and the highest message id.
  void CheckUserList(UsersShape shape) {
    Build(shape, false);
    const bool rows = shape == UsersShape::kArrayRows;
    // The table, key and deletion flag must be those that Build creates for the same shape:
    // rt_users_usr with psk and __deleted__, or rt_users with pdk and xc_del.
    const std::u16string table = rows ? u"rt_users_usr" : u"rt_users";
    const std::u16string key = rows ? u"psk" : u"pdk";
    const std::u16string gone = rows ? u"__deleted__" : u"xc_del";
    // Key 3 goes in before key 1, so the expected order can't come from the order of insertion
    // alone. Row 2 is deleted and row 5 has a NULL login; neither may be listed.
    Run(db_, (u"INSERT INTO " + table + u" (" + key + u", login, " + gone +
              u") VALUES (3, 'carl', false), (1, 'anna', false), (2, 'dora', true), (4, '', false), (5, NULL, false)")
                 .c_str());
    // Only the documents' table has xc_arch. The archived eve must be left out, while finn, whose
    // xc_arch and xc_del are both NULL, counts as active and is expected as a third user.
    if (!rows) Run(db_, u"INSERT INTO rt_users (pdk, login, xc_arch) VALUES (6, 'eve', true), (7, 'finn', NULL)");
    CallResult result = CallMain(UserListRoutine(rows), {});
    ASSERT_TRUE(result.ok) << test_support::Joined(log_);
    ASSERT_EQ(result.sets.size(), 3U);
    // With no messages yet the first set still has one row, holding NULL, so a caller can read a
    // row from it in either case.
    EXPECT_EQ(result.sets[0], (RowSet{{std::nullopt}}));
    const std::vector<std::string> expected =
        rows ? std::vector<std::string>{"1:anna", "3:carl"} : std::vector<std::string>{"1:anna", "3:carl", "7:finn"};
    // The second set announces the number of rows that the third one delivers.
    EXPECT_EQ(result.sets[1], (RowSet{{std::to_string(expected.size())}}));
    EXPECT_EQ(KeysAndNames(result.sets[2]), expected);
    EXPECT_EQ(result.sets[2].at(0).size(), 43U);

    Run(db_, u"INSERT INTO messages (id, sender, recipient, type, submit) VALUES (41, 1, 3, 1, LOCALTIMESTAMP)");
    result = CallMain(UserListRoutine(rows), {});
    ASSERT_TRUE(result.ok) << test_support::Joined(log_);
    EXPECT_EQ(result.sets.at(0), (RowSet{{"41"}}));
  }
};

TEST_F(LiveUserProcedures, UserListOfDocuments) { CheckUserList(UsersShape::kDocuments); }

TEST_F(LiveUserProcedures, UserListOfArrayRows) { CheckUserList(UsersShape::kArrayRows); }

TEST_F(LiveUserProcedures, SingleUserAnswersItsRowWithTheDocumentKeyForArrayRows) {
  Build(UsersShape::kArrayRows, false);
  // psk and pdk differ on purpose: the call below passes 8, so it finds the row only if the search
  // goes by psk. The row is marked deleted and is still answered, unlike in the user list.
  Run(db_,
      u"INSERT INTO rt_users_usr (psk, pdk, login, __role__, __lang__, __deleted__) VALUES (8, 1, 'anna', 3, 'cs', "
      u"true)");
  const CallResult result = CallMain(SingleUserRoutine(true), {"8"});
  ASSERT_TRUE(result.ok) << test_support::Joined(log_);
  ASSERT_EQ(result.sets.size(), 1U);
  ASSERT_EQ(result.sets[0].size(), 1U);
  const Row& row = result.sets[0][0];
  ASSERT_EQ(row.size(), 21U);
  EXPECT_EQ(row[0], Value("anna"));
  EXPECT_EQ(row[1], Value("3"));
  EXPECT_EQ(row[19], Value("cs"));
  EXPECT_EQ(row[20], Value("1"));
  // An unknown key gives a set without rows; at(0) would throw if no set came at all.
  EXPECT_TRUE(CallMain(SingleUserRoutine(true), {"9"}).sets.at(0).empty());
}

TEST_F(LiveUserProcedures, AdditionalRolesAreCountedAndListedOncePerUserAndRole) {
  Build(UsersShape::kDocuments, true);
  // User 1 has role 5 twice, row 4 has no role and row 5 is deleted. What remains to be listed is
  // role 5 for user 1 and role 6 for user 3, whose row is inserted first but expected last.
  Run(db_,
      u"INSERT INTO rt_users_roles (psk, tak, addrole, __deleted__) VALUES (1, 3, 6, false), (2, 1, 5, false), "
      u"(3, 1, 5, false), (4, 2, NULL, false), (5, 2, 7, true)");
  const CallResult result = CallMain(AddRolesRoutine(), {});
  ASSERT_TRUE(result.ok) << test_support::Joined(log_);
  ASSERT_EQ(result.sets.size(), 2U);
  // The count includes the duplicate: rows 1, 2 and 3 make 3, while the list below has two
  // entries. It is therefore an upper bound for the rows that follow, not their exact number.
  EXPECT_EQ(result.sets[0], (RowSet{{"3"}}));
  EXPECT_EQ(result.sets[1], (RowSet{{"1", "5"}, {"3", "6"}}));
}

TEST_F(LiveUserProcedures, StoredDigestIsTheKeyZeroDigestWhenItHasOne) {
  Build();
  EXPECT_TRUE(CallMain(StoredDigestRoutine(), {}).sets.at(0).empty());
  Run(db_, u"INSERT INTO rt_users (pdk, login, secret) VALUES (0, 'system', ''), (1, 'anna', 'AB12')");
  // User 0 as inserted gives no row, and the digest of user 1 is not answered in its place.
  EXPECT_TRUE(CallMain(StoredDigestRoutine(), {}).sets.at(0).empty());
  Run(db_, u"UPDATE rt_users SET secret = 'CD34' WHERE pdk = 0");
  EXPECT_EQ(CallMain(StoredDigestRoutine(), {}).sets.at(0), (RowSet{{"CD34"}}));
}

TEST_F(LiveUserProcedures, PasswordsChangeAndReadOnMainAndArchive) {
  Build();
  Run(db_,
      u"INSERT INTO rt_users (pdk, login, secret, xc_del) VALUES (1, 'anna', 'OLD', true), (2, 'bob', NULL, false)");
  // The archive holds two rows of document 1, told apart by __histid__.
  Run(archive_,
      u"INSERT INTO rt_users (__histid__, pdk, login, secret) VALUES (10, 1, 'anna', 'OLD'), (11, 1, 'anna', 'X')");
  // Longer than the digest column takes: cut to the digest width as SQL
  // Server cuts a VarChar parameter.
  const std::string long_digest(130, 'F');
  CallResult result = CallMain(ChangePasswordRoutine(), {"1", long_digest});
  ASSERT_TRUE(result.ok) << test_support::Joined(log_);
  EXPECT_EQ(result.status, 0);
  result = CallMain(PasswordListRoutine(false), {});
  ASSERT_TRUE(result.ok) << test_support::Joined(log_);
  // Every row, deleted ones too.
  RowSet passwords = result.sets.at(0);
  // The order of the rows is not part of what is tested, so they are sorted, as text, before the
  // comparison.
  std::sort(passwords.begin(), passwords.end());
  EXPECT_EQ(passwords, (RowSet{{"1", std::string(128, 'F')}, {"2", std::nullopt}}));

  // The key is the __histid__ here, not the pdk: 11 changes that one row, and row 10 of the same
  // document keeps its digest.
  result = CallArchive(ChangePasswordRoutine(), {"11", "NEW"});
  ASSERT_TRUE(result.ok) << test_support::Joined(log_);
  result = CallArchive(ArchivePasswordListRoutine(), {});
  ASSERT_TRUE(result.ok) << test_support::Joined(log_);
  passwords = result.sets.at(0);
  std::sort(passwords.begin(), passwords.end());
  EXPECT_EQ(passwords, (RowSet{{"10", "OLD"}, {"11", "NEW"}}));
}

TEST_F(LiveUserProcedures, LogonsRegisterOnceAndGoOnlyWithTheirToken) {
  Build();
  const RoutineDescriptor& add = AddLogonRoutine(kDialectPostgreSql);
  const RoutineDescriptor& remove = RemoveLogonRoutine(kDialectPostgreSql);
  // The arguments are the token, the user and the connection's number, which is stored as lid.
  CallResult result = CallMain(add, {"4711", "3", "12345"});
  ASSERT_TRUE(result.ok) << test_support::Joined(log_);
  EXPECT_EQ(result.status, 0);
  result = CallMain(add, {"999", "4", "12345"});
  ASSERT_TRUE(result.ok) << test_support::Joined(log_);
  // A number already registered is refused through the status while the call itself succeeds, so a
  // caller has to look at both. The row of user 3 stays as it was.
  EXPECT_EQ(result.status, -1);
  EXPECT_EQ(QueryInt(db_, u"SELECT uid::integer FROM tbllogons WHERE lid = 12345"), 3);

  // The order is reversed against adding: first the number, then the token. A wrong token is no
  // error, it just removes nothing.
  result = CallMain(remove, {"12345", "999"});
  ASSERT_TRUE(result.ok) << test_support::Joined(log_);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tbllogons"), 1);
  result = CallMain(remove, {"12345", "4711"});
  ASSERT_TRUE(result.ok) << test_support::Joined(log_);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tbllogons"), 0);

  // The connection's own row goes with prdellogon and its token.
  const long backend = QueryInt(db_, u"SELECT pg_backend_pid()");
  ASSERT_TRUE(CallMain(add, {"77", "5", std::to_string(backend)}).ok) << test_support::Joined(log_);
  ASSERT_TRUE(CallMain(add, {"78", "6", "23456"}).ok) << test_support::Joined(log_);
  // Token 78 exists, but under 23456 and not under this connection, so both rows stay. Token 77
  // then removes the connection's own row.
  ASSERT_TRUE(CallMain(RemoveOwnLogonRoutine(), {"78"}).ok);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tbllogons"), 2);
  ASSERT_TRUE(CallMain(RemoveOwnLogonRoutine(), {"77"}).ok);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tbllogons"), 1);
  ASSERT_TRUE(CallMain(RemoveAllLogonsRoutine(), {}).ok);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tbllogons"), 0);
}

TEST_F(LiveUserProcedures, OnlyTheInstanceLoginExecutesSystemProceduresAndASecondPassQueuesNothing) {
  Build();
  // Taken before the second Pass, which overwrites main_texts_ with what it queued itself, here
  // nothing.
  const long created = static_cast<long>(test_support::CreatedNames(main_texts_).size());
  EXPECT_FALSE(Pass()) << test_support::U8(main_texts_.empty() ? u"" : main_texts_.front());
  const std::u16string role = Scoped(u"role");
  (void)admin_.ExecDirect(nullptr, (u"DROP ROLE IF EXISTS " + role).c_str());
  ASSERT_TRUE(admin_.ResetStatement(nullptr, false));
  Run(admin_, (u"CREATE ROLE " + role + u" LOGIN").c_str());
  const std::u16string routines =
      u"FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = 'public' AND p.proname LIKE "
      u"'pr%'";
  EXPECT_EQ(QueryInt(db_, (u"SELECT count(*)::integer " + routines).c_str()), created);
  // The new role was granted nothing, so a right to execute could only reach it through PUBLIC,
  // which PostgreSQL gives EXECUTE on new functions by default. Zero shows that this default was
  // withdrawn for each procedure.
  EXPECT_EQ(QueryInt(db_, (u"SELECT count(*)::integer " + routines + u" AND has_function_privilege('" + role +
                           u"', p.oid, 'EXECUTE')")
                              .c_str()),
            0);
  // The counterpart: the login that installed the procedures can still execute all of them.
  EXPECT_EQ(QueryInt(db_, (u"SELECT count(*)::integer " + routines +
                           u" AND has_function_privilege(current_user, p.oid, 'EXECUTE')")
                              .c_str()),
            created);
  // A role belongs to the whole server and not to one database, so it would outlive the test's
  // databases.
  Run(admin_, (u"DROP ROLE " + role).c_str());
}

}  // namespace
}  // namespace vantorel
