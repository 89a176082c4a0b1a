// The web-authentication and OAuth-client procedures as the generator
// writes them: which are written for which definitions, in their order, the
// parameter blocks with the declared widths of the name columns, and the
// call texts of both dialects.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "definitions/system_procedures/oauth_client_procedures.h"
#include "definitions/system_procedures/web_authentication_procedures.h"
#include "foundation/text/utf.h"
#include "server_core/settings/server_settings.h"
#include "system_procedure_fixture.h"

namespace vantorel {
namespace {

using test_support::CreatedNames;
using test_support::CreateText;
using test_support::SystemProcedureModel;
using test_support::Texts;
using test_support::U8;
using test_support::UsersShape;

// The order of these names counts: the tests compare whole vectors, so this list must follow the
// order in which the generator creates the procedures.
const std::vector<std::string> kWebAuthentication = {
    "prtestsoap", "prgetnode", "prgetwebauth", "prtestwebauth", "prtestwebauthid", "prgetwebauthlogout", "prgetwebid"};
// In the expected order these two come after all the web-authentication names, since Without
// appends them there.
const std::vector<std::string> kOAuthClients = {"prgetoasvc", "prgetoausr"};

// The names of the two families among the created ones, in order.
std::vector<std::string> FamilyNames(const Texts& texts) {
  // The set serves only to test membership. The order of the result comes from CreatedNames, so a
  // procedure generated out of turn shows up as a mismatch.
  std::set<std::string> family(kWebAuthentication.begin(), kWebAuthentication.end());
  family.insert(kOAuthClients.begin(), kOAuthClients.end());
  std::vector<std::string> names;
  for (const std::string& name : CreatedNames(texts)) {
    if (family.count(name) != 0) names.push_back(name);
  }
  return names;
}

// Builds the expected list for a model that lacks one procedure: both families in order, minus the
// given name. Without("prgetnode") gives eight names, from prtestsoap and prgetwebauth to
// prgetoausr. A name found in neither list removes nothing.
std::vector<std::string> Without(const std::string& left_out) {
  std::vector<std::string> names = kWebAuthentication;
  names.insert(names.end(), kOAuthClients.begin(), kOAuthClients.end());
  // The remove and erase pair keeps the remaining names in their relative order, which the vector
  // comparison relies on.
  names.erase(std::remove(names.begin(), names.end(), left_out), names.end());
  return names;
}

// Each case takes away one column or one binding and expects exactly one procedure to disappear. A
// missing column costs only prgetnode and a missing binding only prgetoausr; prgetoasvc stays in
// every case, as it does not depend on the user-side bindings.
TEST(AccessProcedures, NodeLookUpNeedsItsFourColumnsAndTheUserSideItsFiveBindings) {
  struct Case {
    const char* name;
    const char16_t* left_out_column;  // of rt_xactrgs
    int binding;                      // -1: all five bound
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"everything", u"", -1, Without("")},
      {"no mtch_prndid", u"mtch_prndid", -1, Without("prgetnode")},
      {"no mtch_rqrpdk", u"mtch_rqrpdk", -1, Without("prgetnode")},
      {"no sttn_unusid", u"sttn_unusid", -1, Without("prgetnode")},
      {"no sttn_unrlid", u"sttn_unrlid", -1, Without("prgetnode")},
      {"no identity array", u"", 0, Without("prgetoausr")},
      {"no oauth_profile", u"", 1, Without("prgetoausr")},
      {"no oauth_negative", u"", 2, Without("prgetoausr")},
      {"no scope array", u"", 3, Without("prgetoausr")},
      {"no oauth_scope", u"", 4, Without("prgetoausr")},
  };
  for (const Case& c : cases) {
    for (uint8_t dialect : {kDialectSqlServer, kDialectPostgreSql}) {
      SCOPED_TRACE(std::string(c.name) + " dialect " + std::to_string(dialect));
      // The model is built anew for each case and dialect, because the switch below alters its
      // references and a cleared binding must not leak into the next run.
      SystemProcedureModel model(UsersShape::kDocuments, true, false);
      test_support::AddAccessTypes(model.test(), c.left_out_column);
      DefinitionReferences& references = model.test().context().references();
      // The binding is cleared after the types are added and before Generate runs, so the
      // generator meets the gap. The value -1 reaches the default branch and leaves all five
      // bound.
      switch (c.binding) {
        case 0:
          references.Array(ReferencedArray::kOAuthIdentityArea) = nullptr;
          break;
        case 1:
          references.Field(ReferencedField::kOAuthProfile) = nullptr;
          break;
        case 2:
          references.Field(ReferencedField::kOAuthNegative) = nullptr;
          break;
        case 3:
          references.Array(ReferencedArray::kOAuthScopeArea) = nullptr;
          break;
        case 4:
          references.Field(ReferencedField::kOAuthScope) = nullptr;
          break;
        default:
          break;
      }
      // The predicate must agree with the generated list: it is true only for the cases with
      // binding -1, including those that lack a column of rt_xactrgs.
      EXPECT_EQ(HasOAuthUserBindings(model.test().context()), c.binding < 0);
      ASSERT_TRUE(model.Generate(dialect));
      // Leaving out a procedure is a normal result, so the generation must still report success.
      EXPECT_TRUE(model.main_ok);
      EXPECT_EQ(FamilyNames(model.MainProcedures()), c.expected);
      // A procedure that cannot be written is just not created; no drop may be queued for it.
      EXPECT_TRUE(model.MainDrops().empty());
    }
  }
}

// Without the built-in tables (which the definition load requires) the
// families write nothing rather than a text naming missing columns.
TEST(AccessProcedures, ModelWithoutTheBuiltInTablesGetsNone) {
  for (uint8_t dialect : {kDialectSqlServer, kDialectPostgreSql}) {
    // The constructor arguments equal those of the test above, but AddAccessTypes is not called,
    // which is what leaves the model without the tables.
    SystemProcedureModel model(UsersShape::kDocuments, true, false);
    ASSERT_TRUE(model.Generate(dialect));
    EXPECT_TRUE(model.main_ok);
    EXPECT_TRUE(FamilyNames(model.MainProcedures()).empty()) << int(dialect);
  }
}

// "{V}" is VarChar or NVarChar.
const std::map<std::string, std::string> kBlocks = {
    {"prtestsoap", "\n@name\t{V}(80),\n@role\tSmallInt,\n@uid\tBigInt"},
    {"prgetnode", "\n@nid\tBigInt"},
    {"prgetwebauth", "\n@name\t{V}(100),\n@svc\t{V}(60)"},
    {"prtestwebauth", "\n@name\t{V}(100),\n@svc\t{V}(60),\n@role\tSmallInt,\n@uid\tBigInt"},
    {"prtestwebauthid", "\n@id\tBigInt,\n@svc\t{V}(60),\n@role\tSmallInt,\n@uid\tBigInt"},
    {"prgetwebauthlogout", "\n@name\t{V}(100)"},
    {"prgetwebid", "\n@name\t{V}(100)"},
    {"prgetoasvc", "\n@name\t{V}(120)"},
    {"prgetoausr", "\n@name\t{V}(120),\n@uid\tBigInt"},
};

// Runs for SQL Server only, since kBlocks holds T-SQL parameter syntax. Changing a declared column
// width or a parameter's order means changing kBlocks too.
TEST(AccessProcedures, NameParametersTakeTheDeclaredWidths) {
  for (bool unicode : {false, true}) {
    SystemProcedureModel model;
    // The flag has to be set before Generate, because the type names are fixed when the texts are
    // written.
    model.settings().SetFlag(flag::unicodedb, unicode);
    ASSERT_TRUE(model.Generate(kDialectSqlServer));
    for (const auto& [name, block] : kBlocks) {
      const std::u16string text = CreateText(model.MainProcedures(), NSquemot::ToUtf16(name));
      ASSERT_FALSE(text.empty()) << name;
      std::string expected = block;
      // Searching from the start after each replacement is enough, as neither type name contains
      // the placeholder. With unicode on, the block of prgetwebauth ends up with NVarChar(100) for
      // @name and NVarChar(60) for @svc.
      for (std::size_t at = expected.find("{V}"); at != std::string::npos; at = expected.find("{V}")) {
        expected.replace(at, 3, unicode ? "NVarChar" : "VarChar");
      }
      EXPECT_EQ(U8(test_support::ParameterBlock(text)), expected) << name << " unicode " << unicode;
    }
  }
}

// The question marks match the parameter counts in kBlocks, for example four for prtestwebauth. On
// PostgreSQL the web-authentication routines are selected from as functions, while the two OAuth
// ones are called as procedures with two trailing NULLs after the bound parameters: prgetoausr has
// two marks, then two NULLs.
TEST(AccessProcedures, CallTextsOfBothDialects) {
  struct Case {
    const RoutineDescriptor& routine;
    const char* sql_server;
    const char* postgres;
  };
  const Case cases[] = {
      {ActionRegistrationAccessRoutine(), "{call prtestsoap(?,?,?)}", "SELECT * FROM prtestsoap(?,?,?)"},
      {RegistrationNodeRoutine(), "{call prgetnode(?)}", "SELECT * FROM prgetnode(?)"},
      {WebAuthenticationRoutine(), "{call prgetwebauth(?,?)}", "SELECT * FROM prgetwebauth(?,?)"},
      {WebAuthenticationTestRoutine(), "{call prtestwebauth(?,?,?,?)}", "SELECT * FROM prtestwebauth(?,?,?,?)"},
      {WebAuthenticationTestByIdRoutine(), "{call prtestwebauthid(?,?,?,?)}", "SELECT * FROM prtestwebauthid(?,?,?,?)"},
      {WebAuthenticationLogoutRoutine(), "{call prgetwebauthlogout(?)}", "SELECT * FROM prgetwebauthlogout(?)"},
      {WebAuthenticationIdRoutine(), "{call prgetwebid(?)}", "SELECT * FROM prgetwebid(?)"},
      {ServiceOAuthClientRoutine(), "{call prgetoasvc(?)}", "CALL prgetoasvc(?,NULL,NULL)"},
      {UserOAuthClientRoutine(), "{call prgetoausr(?,?)}", "CALL prgetoausr(?,?,NULL,NULL)"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.routine.IsValid()) << U8(c.routine.name);
    EXPECT_EQ(U8(c.routine.SqlServerCallText()), c.sql_server);
    EXPECT_EQ(U8(c.routine.PostgresCallText()), c.postgres);
  }
}

// The users' identity rows belong to a user by tdk when the users are
// documents; when they are rows of an array, tdk is the document holding all
// of them, and the rows belong to a user by tak.
TEST(AccessProcedures, IdentityRowsBelongToTheUserByTheUsersAreaKey) {
  // Covers both user shapes in both dialects; the dialect changes only how the parameter is
  // written, @uid or prgetoausr.uid, not which key is compared.
  struct Case {
    UsersShape shape;
    uint8_t dialect;
    const char16_t* owner;
  };
  const Case cases[] = {
      {UsersShape::kDocuments, kDialectSqlServer, u"u.tdk = @uid"},
      {UsersShape::kArrayRows, kDialectSqlServer, u"u.tak = @uid"},
      {UsersShape::kDocuments, kDialectPostgreSql, u"u.tdk = prgetoausr.uid"},
      {UsersShape::kArrayRows, kDialectPostgreSql, u"u.tak = prgetoausr.uid"},
  };
  for (const Case& c : cases) {
    SystemProcedureModel model(c.shape, true);
    ASSERT_TRUE(model.Generate(c.dialect));
    const std::u16string text = CreateText(model.MainProcedures(), u"prgetoausr");
    // The opposite key, without an operand, so that any use of it through the alias u is caught.
    // For the owner "u.tdk = @uid" this is "u.tak".
    const std::u16string other = std::u16string_view(c.owner).starts_with(u"u.tdk") ? u"u.tak" : u"u.tdk";
    EXPECT_NE(text.find(c.owner), std::u16string::npos) << U8(text);
    // Finding the right condition is not enough: a text that also used the other key could tie
    // identity rows to the wrong user.
    EXPECT_EQ(text.find(other), std::u16string::npos) << U8(text);
  }
}

}  // namespace
}  // namespace vantorel
