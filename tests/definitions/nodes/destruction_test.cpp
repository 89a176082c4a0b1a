// Destroying nodes and types, and discarding a type that failed to load:
// nothing may keep a pointer into what is gone. The address sanitizer turns
// any stale pointer the checks below follow into a failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_document_cache.h"
#include "support/model_builder.h"

namespace vantorel {
namespace {

using test_support::FakeCacheFactory;
using test_support::ModelBuilder;
using test_support::TestContext;

// A type with a nested array, an attached node, fields at every level and a
// second array under the root.
struct HalfBuilt {
  // Plain pointers for the checks, which own nothing. Once a subtree or the type is destroyed,
  // those into it may no longer be followed.
  ArrayDefinition* root;
  ArrayDefinition* users;
  ArrayDefinition* roles;
  AttachedDocumentDefinition* attached;
  DataFieldDefinition* user_id;
  DataFieldDefinition* role_id;
};

// Gives nodes 1 to 4, of which three are arrays, and the fields 0, 200, 201 and 202. The counts in
// the tests below rest on these numbers.
HalfBuilt BuildUsers(ModelBuilder& builder) {
  HalfBuilt built{};
  built.root = &builder.Root(1, u"rt_users");
  // This field has the id 0 and does not show up in the counts by id: the tests count 200, 201 and
  // 202.
  builder.Field(*built.root, 0, u"pdk");
  built.users = &builder.Array(*built.root, 2, u"rt_users_area");
  built.user_id = &builder.Field(*built.users, 200, u"usrid");
  built.roles = &builder.Array(*built.users, 3, u"rt_users_area_roles");
  built.role_id = &builder.Field(*built.roles, 201, u"rlid");
  built.attached = &builder.Attached(*built.root, 4);
  // Field 202 sits under the root's attached node but is made from field 200 in the users array,
  // so it outlives its origin when that array is destroyed.
  builder.AttachedField(*built.attached, 202, *built.user_id);
  return built;
}

TEST(Destruction, ADestroyedSubtreeLeavesNoEntryAndTheRestStays) {
  TestContext test;
  ModelBuilder builder(test, u"users");
  HalfBuilt built = BuildUsers(builder);
  DocumentType& type = builder.type();

  // The map of current children goes first, because erasing from child_nodes destroys the node and
  // would leave a stale pointer in the other map.
  built.root->current_child_nodes.erase(2);
  built.root->child_nodes.erase(2);  // the users area with the roles array below it

  // Nodes 2 and 3 are gone, though 2 alone was erased by hand: the roles array goes with its
  // parent.
  EXPECT_EQ(type.nodes_by_id.size(), 2U);
  EXPECT_TRUE(type.nodes_by_id.contains(1));
  EXPECT_TRUE(type.nodes_by_id.contains(4));
  // The type looks arrays up by full table name, rt_users, while the context below uses the name
  // without "rt_". Both indexes have to lose their entries.
  EXPECT_EQ(type.arrays_by_table.size(), 1U);
  EXPECT_EQ(type.arrays_by_table.Find(u"rt_users"), built.root);
  EXPECT_EQ(test.context().FindArray(u"users_area"), nullptr);
  EXPECT_EQ(test.context().FindArray(u"users_area_roles"), nullptr);
  EXPECT_EQ(test.context().FindArray(u"users"), built.root);
  EXPECT_EQ(type.fields_by_id.size(), 1U);  // the attached field 202
  EXPECT_EQ(test.context().FindField(200), nullptr);
  EXPECT_EQ(test.context().FindField(201), nullptr);
  ASSERT_NE(test.context().FindField(202), nullptr);
  // The call runs on the surviving field after its origin 200 is gone, so a pointer followed back
  // to that origin would show here.
  EXPECT_EQ(test.context().FindField(202)->GetNumber(), 202U);
}

TEST(Destruction, ADestroyedTypeLeavesNoEntryInTheContext) {
  TestContext test;
  ModelBuilder keep(test, u"keep");
  // A second type that outlives the inner scope shows that the cleanup removes the entries of the
  // dying type and no others.
  ArrayDefinition& kept_root = keep.Root(1, u"rt_keep");
  FieldDefinition& kept_field = keep.Field(kept_root, 300, u"name");
  {
    ModelBuilder builder(test, u"users");
    BuildUsers(builder);
    // Four arrays are rt_keep and the three of the users type; the attached node does not count.
    // Four fields are 300, 200, 201 and 202. Checking this first proves that the later counts of
    // one come from a removal.
    ASSERT_EQ(test.context().array_count(), 4U);
    ASSERT_EQ(test.context().field_count(), 4U);
  }
  EXPECT_EQ(test.context().array_count(), 1U);
  EXPECT_EQ(test.context().FindArray(u"keep"), &kept_root);
  EXPECT_EQ(test.context().field_count(), 1U);
  EXPECT_EQ(test.context().FindField(300), &kept_field);
}

TEST(Destruction, TheDocumentCacheIsReleasedFirstAndDestroyedLast) {
  TestContext test;
  // Declared outside the inner scope, so the cache can still record its own destruction there and
  // the list can be read afterwards.
  std::vector<std::string> events;
  test.context().set_document_cache_factory(FakeCacheFactory(events));
  {
    ModelBuilder builder(test, u"users");
    BuildUsers(builder);
    // The cache exists as soon as the type is built, without Register, so the factory has to be
    // set before the builder.
    ASSERT_NE(builder.type().documents, nullptr);
  }
  // The order matters: the release has to happen while the tree still exists, and the cache object
  // itself goes after it.
  EXPECT_EQ(events, (std::vector<std::string>{"release with tree", "destroy"}));
}

TEST(Destruction, WithoutAFactoryATypeHasNoCache) {
  TestContext test;
  ModelBuilder builder(test, u"users");
  // Code that uses the cache has to expect null here.
  EXPECT_EQ(builder.type().documents, nullptr);
}

TEST(Destruction, DiscardTypeDropsEveryPointerIntoTheType) {
  TestContext test;
  DefinitionContext& context = test.context();
  ModelBuilder keep(test, u"keep");
  ArrayDefinition& kept_root = keep.Root(1, u"rt_keep");
  FieldDefinition& kept_field = keep.Field(kept_root, 300, u"name");
  DocumentType& kept = keep.Register();
  // These two entries point into the type that stays. They are the counterpart to those set below,
  // which must all be cleared.
  context.references().Field(ReferencedField::kEmail) = &kept_field;
  context.role_catalog().Array(CatalogArray::kXprfl) = &kept_root;

  ModelBuilder builder(test, u"users");
  HalfBuilt built = BuildUsers(builder);
  DocumentType& type = builder.Register();
  // The stale pointers are spread over each kind of holder: arrays and fields in the references,
  // arrays, fields and a type in the role catalog, and the keys of the usage map.
  context.references().Array(ReferencedArray::kUsersArea) = built.users;
  context.references().Field(ReferencedField::kUserId) = built.user_id;
  context.references().Array(ReferencedArray::kMailProfileRoot) = built.root;
  context.role_catalog().Array(CatalogArray::kXactrgs) = built.roles;
  context.role_catalog().Field(CatalogField::kRegistrationRoleId) = built.role_id;
  context.role_catalog().Type(CatalogType::kUsersRegister) = &type;
  context.role_catalog().initial_bindings()[2] = u"rt_users_area";
  // The map is keyed by the field's address. A key left behind could later match a new field that
  // happens to get the same address.
  context.query_field_usage()[built.user_id] = 3;
  context.query_field_usage()[&kept_field] = 5;

  // From here on `type` and `built` are not used again; the checks ask the context and compare
  // with null or with the kept type.
  context.DiscardType(type);

  EXPECT_EQ(context.FindDocumentType(u"users"), nullptr);
  EXPECT_EQ(context.document_types(), std::vector<DocumentType*>{&kept});
  EXPECT_EQ(context.references().Array(ReferencedArray::kUsersArea), nullptr);
  EXPECT_EQ(context.references().Field(ReferencedField::kUserId), nullptr);
  EXPECT_EQ(context.references().Array(ReferencedArray::kMailProfileRoot), nullptr);
  EXPECT_EQ(context.role_catalog().Array(CatalogArray::kXactrgs), nullptr);
  EXPECT_EQ(context.role_catalog().Field(CatalogField::kRegistrationRoleId), nullptr);
  EXPECT_EQ(context.role_catalog().Type(CatalogType::kUsersRegister), nullptr);
  // The bindings hold table names, no pointers; they stay for the reader.
  EXPECT_EQ(context.role_catalog().initial_bindings().size(), 1U);
  EXPECT_EQ(context.array_count(), 1U);
  EXPECT_EQ(context.FindArray(u"keep"), &kept_root);
  EXPECT_EQ(context.field_count(), 1U);
  EXPECT_EQ(context.FindField(300), &kept_field);
  EXPECT_EQ(context.query_field_usage().size(), 1U);
  EXPECT_EQ(context.query_field_usage().count(&kept_field), 1U);
  // What points into the other type stays.
  EXPECT_EQ(context.references().Field(ReferencedField::kEmail), &kept_field);
  EXPECT_EQ(context.role_catalog().Array(CatalogArray::kXprfl), &kept_root);
  // The mail profile root has just been cleared, and the remaining type must still be able to
  // answer this.
  EXPECT_FALSE(kept.IsMailProfiles());
}

TEST(Destruction, DiscardTypeOfAnUnregisteredType) {
  TestContext test;
  DefinitionContext& context = test.context();
  auto builder = std::make_unique<ModelBuilder>(test, u"users");
  HalfBuilt built = BuildUsers(*builder);
  context.references().Array(ReferencedArray::kOAuthIdentityArea) = built.roles;
  // The type was not registered, so the cleanup cannot depend on finding it among the registered
  // types. References into it and its index entries have to go all the same.
  context.DiscardType(builder->Take());
  EXPECT_EQ(context.references().Array(ReferencedArray::kOAuthIdentityArea), nullptr);
  EXPECT_EQ(context.array_count(), 0U);
  EXPECT_EQ(context.field_count(), 0U);
}

TEST(Destruction, DiscardTypeLeavesATypeOfTheSameNameItDoesNotHold) {
  TestContext test;
  ModelBuilder registered(test, u"doc");
  registered.Root(1, u"rt_doc");
  DocumentType& held = registered.Register();
  // Two types share the name "doc", but only the first is registered.
  ModelBuilder stranger(test, u"doc");
  stranger.Root(1, u"rt_other");
  // A removal by name alone would take out the registered type. The context has to compare the
  // type itself.
  test.context().DiscardType(stranger.type());
  EXPECT_EQ(test.context().FindDocumentType(u"doc"), &held);
  // The stranger still belongs to its builder, so its array remains findable.
  EXPECT_NE(test.context().FindArray(u"other"), nullptr);
}

}  // namespace
}  // namespace vantorel
