// The definition context: its state bits, type registry, role catalogue,
// built-in type tests and password digests.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "definitions/definition_messages.h"
#include "foundation/crypto/digest.h"
#include "support/model_builder.h"

namespace vantorel {
namespace {

using test_support::ModelBuilder;
using test_support::TestContext;

TEST(DefinitionContext, StartsEmptyWithTheDefaultDadVersion) {
  TestContext test;
  EXPECT_EQ(test.context().State(), 0);
  EXPECT_EQ(test.context().dad_version(), u"00-00-00");
  EXPECT_TRUE(test.context().document_types().empty());
  // The catalogue keeps a pointer back to its context, so the check compares addresses and not
  // contents.
  EXPECT_EQ(test.context().role_catalog().owner(), &test.context());
}

TEST(DefinitionContext, StateBitsChangeOnlyTheirOwnBits) {
  TestContext test;
  DefinitionContext& context = test.context();
  // 0x84 is the bits 0x80 and 0x04. Reporting an error adds bit 0x01, which gives 0x85, and
  // clearing 0x04 then leaves 0x81, so HasDefinitionError still answers true.
  context.SetStateBits(0x84);
  context.ReportDefinitionError(test.log(), kMsgDuplicateNodeId, 70000);
  EXPECT_EQ(context.State(), 0x85);
  context.ClearStateBits(0x04);
  EXPECT_EQ(context.State(), 0x81);
  EXPECT_TRUE(context.HasDefinitionError());
  // The detail may be a number or UTF-16 text. The log holds both as narrow strings, 70000 in
  // decimal and the accented name in UTF-8, in the order they were reported.
  context.ReportDefinitionError(test.log(), kMsgDuplicateTableName, u"rt_čtení");
  ASSERT_EQ(test.log().entries.size(), 2U);
  EXPECT_EQ(test.log().entries[0].detail, "70000");
  EXPECT_EQ(test.log().entries[1].detail, "rt_čtení");
}

TEST(DefinitionContext, TypesKeepRegistrationOrderAndUniqueNames) {
  TestContext test;
  std::vector<DocumentType*> registered;
  // The names are deliberately out of alphabetical order: a registry that sorted them would return
  // alpha, mid, zeta and fail the comparison with the pointers collected here.
  for (const char16_t* name : {u"zeta", u"alpha", u"mid"}) {
    ModelBuilder builder(test, name);
    registered.push_back(&builder.Register());
  }
  EXPECT_EQ(test.context().document_types(), registered);
  EXPECT_EQ(test.context().FindDocumentType(u"alpha"), registered[1]);
  // The lookup is case-sensitive and answers null for an unknown name.
  EXPECT_EQ(test.context().FindDocumentType(u"Alpha"), nullptr);
  // A second type named mid can be built freely, because uniqueness is checked on registration.
  // AddDocumentType then refuses it with false and leaves the list as it was.
  ModelBuilder again(test, u"mid");
  EXPECT_FALSE(test.context().AddDocumentType(again.Take()));
  EXPECT_EQ(test.context().document_types(), registered);
}

TEST(DefinitionContext, TypeFlagsFromTheConstructorArguments) {
  TestContext test;
  DocumentType plain(test.context(), u"doc", 0, false, false);
  DocumentType marked(test.context(), u"x_doc", 3, true, true);
  DocumentType checked(test.context(), u"doc2", 1, false, false);
  EXPECT_EQ(plain.type_flags, 0);
  // Removal mode 3 is stored four bits up, 3 << 4 = 0x30, and RemovalMode shifts it back down. The
  // two true arguments account for the other two flags, which is why plain, with mode 0 and two
  // false arguments, ends at 0.
  EXPECT_EQ(marked.type_flags, kTypeTrashOnly | kTypeBuiltIn | 0x30);
  EXPECT_EQ(marked.RemovalMode(), 3);
  EXPECT_EQ(checked.RemovalMode(), 1);
  EXPECT_EQ(marked.name(), u"x_doc");
}

TEST(DefinitionContext, BuiltInTypesAreKnownByTheirRecordedRoots) {
  TestContext test;
  ModelBuilder mail(test, u"x_mail_profile");
  ArrayDefinition& mail_root = mail.Root(1, u"rt_xmlpr");
  ModelBuilder oauth(test, u"x_oauth_registr");
  ArrayDefinition& oauth_root = oauth.Root(1, u"rt_xoathr");
  // The type already has its name and its root here, yet it is not recognised: what decides is the
  // root recorded in the context's references, which is still unset.
  EXPECT_FALSE(mail.type().IsMailProfiles());
  test.context().references().Array(ReferencedArray::kMailProfileRoot) = &mail_root;
  test.context().references().Array(ReferencedArray::kOAuthRegistrationRoot) = &oauth_root;
  EXPECT_TRUE(mail.type().IsMailProfiles());
  EXPECT_FALSE(mail.type().IsOAuthRegistrations());
  EXPECT_TRUE(oauth.type().IsOAuthRegistrations());
  EXPECT_FALSE(oauth.type().IsMailProfiles());
}

TEST(DefinitionContext, RoleCatalogClearEmptiesTheBindingsAndKeepsTheSlots) {
  TestContext test;
  ModelBuilder builder(test, u"x_actrgs");
  ArrayDefinition& root = builder.Root(1, u"rt_xactrgs");
  RoleCatalog& catalog = test.context().role_catalog();
  catalog.Array(CatalogArray::kXactrgs) = &root;
  // The bindings are keyed by number and need not start at 0 or be contiguous.
  catalog.initial_bindings()[12] = u"rt_xactrgs";
  catalog.initial_bindings()[13] = u"rt_other";
  catalog.Clear();
  EXPECT_TRUE(catalog.initial_bindings().empty());
  // Clear drops the bindings but not the array pointers, so a recorded root is still there for the
  // next use of the catalogue.
  EXPECT_EQ(catalog.Array(CatalogArray::kXactrgs), &root);
}

// The install script of a check is emptied with the bindings: every one of
// the fifteen statement lists, both post-install call lists and both change
// marks.
TEST(DefinitionContext, RoleCatalogClearEmptiesTheInstallScript) {
  TestContext test;
  RoleCatalog& catalog = test.context().role_catalog();
  MainSchemaLists& main = catalog.main_lists();
  ArchiveSchemaLists& archive = catalog.archive_lists();
  // The main schema contributes six statement lists plus views and functions, the archive schema
  // six plus views, which makes fifteen. The two post-install call lists bring the table to
  // seventeen. A list added to either schema has to be added here too, or its clearing goes
  // untested.
  const std::vector<SqlStatementList*> lists = {&main.statements.drops,
                                                &main.statements.column_changes,
                                                &main.statements.tables,
                                                &main.statements.keys,
                                                &main.statements.indexes,
                                                &main.statements.routines,
                                                &main.views,
                                                &main.functions,
                                                &archive.statements.drops,
                                                &archive.statements.column_changes,
                                                &archive.statements.tables,
                                                &archive.statements.keys,
                                                &archive.statements.indexes,
                                                &archive.statements.routines,
                                                &archive.views,
                                                &main.post_install_calls,
                                                &archive.post_install_calls};
  for (SqlStatementList* list : lists) list->Append(u"SELECT 1");
  catalog.MarkLossyChange();
  catalog.MarkHazardousChange();
  EXPECT_TRUE(catalog.lossy_change());
  EXPECT_TRUE(catalog.hazardous_change());
  // Size of the statements counts the six lists of each schema, one text in each, so 6 + 6 = 12.
  // Views, functions and post-install calls lie outside that sum.
  EXPECT_EQ(main.statements.Size() + archive.statements.Size(), 12U);

  catalog.Clear();
  // The index is printed on failure and names the position in the table above of the list that
  // Clear missed.
  for (std::size_t i = 0; i < lists.size(); ++i) EXPECT_TRUE(lists[i]->Empty()) << i;
  EXPECT_FALSE(catalog.lossy_change());
  EXPECT_FALSE(catalog.hazardous_change());
}

TEST(DefinitionContext, UserMappingsComeFirstInTheirOrder) {
  EXPECT_EQ(static_cast<int>(ReferencedField::kUserId), 0);
  // The user mappings take the values 0 to 40, so the first enumerator after them, kAddRole, must
  // equal the count. Inserting a mapping without raising the count, or placing it after kAddRole,
  // breaks one of these checks.
  EXPECT_EQ(kUserMappingCount, 41U);
  EXPECT_EQ(static_cast<std::size_t>(ReferencedField::kAddRole), kUserMappingCount);
}

TEST(DefinitionContext, PasswordDigestFollowsTheSetting) {
  TestContext test;
  const std::u16string password = u"heslo";
  struct Row {
    const char* digest;
    std::size_t size;
  };
  for (const Row& row : {Row{"crc64", 8}, Row{"crc32", 4}, Row{"sha256", 32}, Row{"sha512", 64}}) {
    SCOPED_TRACE(row.digest);
    test.settings().password_hash = NSquemot::DigestTypeFromName(row.digest);
    ASSERT_EQ(test.context().PasswordHashSize(), row.size);
    // Both buffers have room for the longest digest, 64 bytes, and start zeroed. Comparing them
    // whole therefore also shows that a shorter digest, such as the 4 bytes of crc32, leaves the
    // rest of the output untouched.
    std::array<unsigned char, 64> out{};
    ASSERT_TRUE(test.context().HashPassword(password.data(), password.size(), out.data()));
    std::array<unsigned char, 64> expected{};
    // The digest runs over the UTF-16 bytes of the password, two per code unit: five characters
    // make 10 bytes.
    ASSERT_EQ(NSquemot::ComputeDigest(password.data(), static_cast<std::ptrdiff_t>(password.size() * 2),
                                      expected.data(), test.settings().password_hash),
              row.size);
    EXPECT_EQ(out, expected);
    // An empty password is refused whatever the digest setting.
    EXPECT_FALSE(test.context().HashPassword(password.data(), 0, out.data()));
  }
}

}  // namespace
}  // namespace vantorel
