// Grants that follow a new routine or view, in both dialects.
#include "database/sync/schema_grants.h"

#include <gtest/gtest.h>

#include "database/sync/role_account_lookup.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// Checks the GRANT and REVOKE texts for routines and views, and the cases where no grant may be
// produced. A view grant names a role by number, which an installed lookup turns into an account;
// here roles 1 and 3 have one and role 2 has none. The lookup is global state, so the fixture
// installs it before each test and removes it afterwards.
const char16_t* AccountsOneToThree(uint16_t role) {
  switch (role) {
    case 1:
      return u"r00001";
    case 3:
      return u"r00003";
    default:
      return nullptr;
  }
}

class SchemaGrants : public ::testing::Test {
 protected:
  void SetUp() override { InstallRoleAccountLookup(AccountsOneToThree); }
  void TearDown() override { InstallRoleAccountLookup(nullptr); }
};

// The marker keeps a missing grant apart from an empty text.
std::string Utf8OrNone(const std::optional<std::u16string>& text) { return text ? NSquemot::ToUtf8(*text) : "<none>"; }

TEST_F(SchemaGrants, SqlServerTextsAsWritten) {
  EXPECT_EQ(NSquemot::ToUtf8(ProcedureGrantSqlServer(u"prsave")), "GRANT EXECUTE ON prsave TO public");
  EXPECT_EQ(Utf8OrNone(ViewGrantSqlServer(u"v_doc", kPublicGrantRole)), "GRANT SELECT ON v_doc TO public");
  EXPECT_EQ(Utf8OrNone(ViewGrantSqlServer(u"v_doc", 3)), "GRANT SELECT ON v_doc TO r00003");
  EXPECT_EQ(Utf8OrNone(ViewGrantSqlServer(u"v_doc", kNoGrantRole)), "<none>");
  // A role without an account gets no grant rather than one to a null name.
  EXPECT_EQ(Utf8OrNone(ViewGrantSqlServer(u"v_doc", 2)), "<none>");
  InstallRoleAccountLookup(nullptr);
  // Role 1 had an account until the lookup was removed.
  EXPECT_EQ(Utf8OrNone(ViewGrantSqlServer(u"v_doc", 1)), "<none>");
}

TEST_F(SchemaGrants, PostgresRevokesFromPublicAndGrantsToTheGroup) {
  EXPECT_EQ(NSquemot::ToUtf8(RoutineRevokePostgres(SqlObjectKind::kFunction, u"public.readroles", u"")),
            "REVOKE EXECUTE ON FUNCTION public.readroles() FROM PUBLIC");
  // The default is dropped from the signature, and the group is quoted because of its hyphen;
  // vt_logins needs no quotes.
  EXPECT_EQ(NSquemot::ToUtf8(RoutineGrantPostgres(SqlObjectKind::kProcedure, u"prsave",
                                                  u"IN a bigint, INOUT s integer DEFAULT 0", u"vt-login")),
            "GRANT EXECUTE ON PROCEDURE prsave(IN a bigint, INOUT s integer) TO \"vt-login\"");
  EXPECT_EQ(Utf8OrNone(ViewGrantPostgres(u"v_doc", kPublicGrantRole, u"vt_logins")),
            "GRANT SELECT ON v_doc TO vt_logins");
  // The public role stands for the group here. With no group there is no grant, and no fallback to
  // PUBLIC.
  EXPECT_EQ(Utf8OrNone(ViewGrantPostgres(u"v_doc", kPublicGrantRole, u"")), "<none>");
  EXPECT_EQ(Utf8OrNone(ViewGrantPostgres(u"v_doc", 1, u"vt_logins")), "GRANT SELECT ON v_doc TO r00001");
  EXPECT_EQ(Utf8OrNone(ViewGrantPostgres(u"v_doc", 2, u"vt_logins")), "<none>");
  EXPECT_EQ(Utf8OrNone(ViewGrantPostgres(u"v_doc", kNoGrantRole, u"vt_logins")), "<none>");
}

}  // namespace
}  // namespace vantorel
