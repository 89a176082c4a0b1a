// Registration of nodes, arrays and fields in the type's and the instance's
// registries, and what a refused registration leaves behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "definitions/definition_messages.h"
#include "support/model_builder.h"

namespace vantorel {
namespace {

using test_support::DefinitionLog;
using test_support::ModelBuilder;
using test_support::TestContext;

// The objects a case builds; the checks look them up.
struct Built {
  // Held by pointer, so a builder's address stays put when a second one is appended and the vector
  // reallocates.
  std::vector<std::unique_ptr<ModelBuilder>> builders;
  // Non-owning and compared by address, which tells two nodes apart even when they share an id or
  // a table name. What a case does not set stays null.
  NodeDefinition* first = nullptr;
  NodeDefinition* second = nullptr;
  FieldDefinition* first_field = nullptr;
  FieldDefinition* second_field = nullptr;
};

// One table row: `build` runs on a fresh context, then the whole log is compared with `messages`,
// then `check` looks at the registries.
struct RegistrationCase {
  const char* name;
  std::function<void(TestContext&, Built&)> build;
  // The exact log in order, as message number and text. An empty list also demands that the
  // context reports no definition error.
  std::vector<DefinitionLog::Entry> messages;
  std::function<void(TestContext&, Built&)> check;
};

// `index` is the order in which `build` appended the builders. It is not range-checked, so a case
// must have built that many types.
DocumentType& TypeOf(Built& built, std::size_t index) { return built.builders[index]->type(); }

// The lambdas capture nothing, so all that passes from `build` to `check` goes through `Built` and
// the context.
std::vector<RegistrationCase> Cases() {
  return {
      {"duplicate node id",
       [](TestContext& test, Built& built) {
         auto& builder = *built.builders.emplace_back(std::make_unique<ModelBuilder>(test, u"doc"));
         built.first = &builder.Root(1, u"rt_doc");
         // Only the id collides here. The table name is new, which shows that id and table are
         // registered independently of each other.
         built.second = &builder.Array(*built.first, 1, u"rt_doc_other");
       },
       {{kMsgDuplicateNodeId, "1"}},
       [](TestContext& test, Built& built) {
         DocumentType& type = TypeOf(built, 0);
         // The node exists but the type knows the first node under the id.
         EXPECT_EQ(type.nodes_by_id.size(), 1U);
         // `at` throws when the id is missing, so a lost entry fails the case with an exception.
         EXPECT_EQ(type.nodes_by_id.at(1), built.first);
         // Its table is still its own.
         EXPECT_EQ(type.arrays_by_table.Find(u"rt_doc_other"), built.second);
         // The context looks arrays up by the table name without its `rt_` prefix, while the type
         // uses the full name.
         EXPECT_EQ(test.context().FindArray(u"doc_other"), built.second);
       }},
      {"duplicate table name",
       [](TestContext& test, Built& built) {
         auto& builder = *built.builders.emplace_back(std::make_unique<ModelBuilder>(test, u"doc"));
         built.first = &builder.Root(1, u"rt_doc");
         // The mirror image of the case above: a free id 2 with the root's table name. The
         // expected message names the node id, 2, and not the table.
         built.second = &builder.Array(*built.first, 2, u"rt_doc");
       },
       {{kMsgDuplicateTableName, "2"}},
       [](TestContext& test, Built& built) {
         DocumentType& type = TypeOf(built, 0);
         // Both ids are in, because the refused table name does not undo the id entry of the
         // second node.
         EXPECT_EQ(type.nodes_by_id.size(), 2U);
         EXPECT_EQ(type.nodes_by_id.at(2), built.second);
         EXPECT_EQ(type.arrays_by_table.size(), 1U);
         EXPECT_EQ(type.arrays_by_table.Find(u"rt_doc"), built.first);
         // The instance counts one array as well, so the refused table did not reach it under
         // another key.
         EXPECT_EQ(test.context().array_count(), 1U);
         EXPECT_EQ(test.context().FindArray(u"doc"), built.first);
       }},
      {"duplicate field id in the type",
       [](TestContext& test, Built& built) {
         auto& builder = *built.builders.emplace_back(std::make_unique<ModelBuilder>(test, u"doc"));
         built.first = &builder.Root(1, u"rt_doc");
         built.second = &builder.Array(*built.first, 2, u"rt_doc_rows");
         built.first_field = &builder.Field(*built.first, 100, u"name");
         // The two fields sit in different nodes and have different names, so the id alone causes
         // the clash: field ids are unique per type, not per node.
         built.second_field = &builder.Field(*built.second, 100, u"title");
       },
       {{kMsgDuplicateFieldId, "100"}},
       [](TestContext& test, Built& built) {
         DocumentType& type = TypeOf(built, 0);
         EXPECT_EQ(type.fields_by_id.size(), 1U);
         EXPECT_EQ(type.fields_by_id.at(100), built.first_field);
         EXPECT_EQ(test.context().field_count(), 1U);
         EXPECT_EQ(test.context().FindField(100), built.first_field);
       }},
      {"duplicate field id only in the instance",
       [](TestContext& test, Built& built) {
         // Two types in one context. Both roots have node id 1 and no message is expected for
         // that, since node ids only have to be unique within a type.
         auto& first = *built.builders.emplace_back(std::make_unique<ModelBuilder>(test, u"first"));
         built.first = &first.Root(1, u"rt_first");
         built.first_field = &first.Field(*built.first, 100, u"name");
         auto& second = *built.builders.emplace_back(std::make_unique<ModelBuilder>(test, u"second"));
         built.second = &second.Root(1, u"rt_second");
         built.second_field = &second.Field(*built.second, 100, u"name");
       },
       {{kMsgDuplicateFieldId, "100"}},
       [](TestContext& test, Built& built) {
         // The second field stays in its own type; the instance keeps the first.
         EXPECT_EQ(TypeOf(built, 0).fields_by_id.at(100), built.first_field);
         // Unlike a clash inside one type, the refusal here happens only at instance level, so the
         // two registries answer differently for id 100.
         EXPECT_EQ(TypeOf(built, 1).fields_by_id.at(100), built.second_field);
         EXPECT_EQ(test.context().FindField(100), built.first_field);
       }},
      {"same table name in two types",
       [](TestContext& test, Built& built) {
         auto& first = *built.builders.emplace_back(std::make_unique<ModelBuilder>(test, u"first"));
         built.first = &first.Root(1, u"rt_shared");
         auto& second = *built.builders.emplace_back(std::make_unique<ModelBuilder>(test, u"second"));
         // Table names must be unique within a type only, so this adds no message, although both
         // roots map to the one stem `shared` in the instance.
         built.second = &second.Root(1, u"rt_shared");
       },
       {},
       [](TestContext& test, Built& built) {
         EXPECT_EQ(TypeOf(built, 0).arrays_by_table.Find(u"rt_shared"), built.first);
         EXPECT_EQ(TypeOf(built, 1).arrays_by_table.Find(u"rt_shared"), built.second);
         // The first registration of a stem wins.
         EXPECT_EQ(test.context().FindArray(u"shared"), built.first);
       }},
      {"reserved field ids are registered nowhere",
       [](TestContext& test, Built& built) {
         auto& builder = *built.builders.emplace_back(std::make_unique<ModelBuilder>(test, u"doc"));
         built.first = &builder.Root(1, u"rt_doc");
         built.second = &builder.Array(*built.first, 2, u"rt_doc_rows");
         // Id 0 is used twice in this type and still logs nothing, because ids that are not
         // registered cannot clash. The cases above show 100 being registered.
         built.first_field = &builder.Field(*built.first, 0, u"pdk");
         built.second_field = &builder.Field(*built.second, 99, u"fdk1");
         builder.Field(*built.second, 0, u"psk");
       },
       {},
       [](TestContext& test, Built& built) {
         EXPECT_TRUE(TypeOf(built, 0).fields_by_id.empty());
         EXPECT_EQ(test.context().field_count(), 0U);
       }},
  };
}

TEST(Registration, DuplicatesAreReportedAndLeaveTheFirstRegistration) {
  for (const RegistrationCase& row : Cases()) {
    SCOPED_TRACE(row.name);
    // A new context for each row, since the rows reuse ids such as 100 and tables such as
    // `rt_doc`. `built` is declared after `test` and so is destroyed first, while the context its
    // builders were given still exists.
    TestContext test;
    Built built;
    row.build(test, built);
    EXPECT_EQ(test.log().entries, row.messages);
    // The error state must agree with the log: set exactly when the row expects a message.
    EXPECT_EQ(test.context().HasDefinitionError(), !row.messages.empty());
    row.check(test, built);
  }
}

// Destroying what failed to register must not take the registered object's
// entries with it (under the address sanitizer a stale entry also shows).
TEST(Registration, DestroyingARefusedNodeLeavesTheRegisteredEntries) {
  TestContext test;
  ModelBuilder builder(test, u"doc");
  ArrayDefinition& root = builder.Root(1, u"rt_doc");
  ArrayDefinition& rows = builder.Array(root, 2, u"rt_doc_rows");
  FieldDefinition& title = builder.Field(rows, 100, u"title");

  {
    // Each of these two collides on one key and is new on the other: `same_id` repeats id 2 with a
    // new table, `same_table` repeats the table with the new id 3. Both are destroyed at the
    // closing brace.
    auto same_id = builder.MakeArray(root, 2, u"rt_doc_more");
    auto same_table = builder.MakeArray(root, 3, u"rt_doc_rows");
    // Id 100 already belongs to `title`, so this field is refused too and goes away together with
    // its node.
    builder.Field(*same_table, 100, u"title");
  }

  DocumentType& type = builder.type();
  EXPECT_EQ(type.nodes_by_id.at(2), &rows);
  // Id 3 was free, so this entry could only have come from `same_table` and must be gone with it.
  // The entry for id 2 must still lead to `rows`.
  EXPECT_FALSE(type.nodes_by_id.contains(3));
  EXPECT_EQ(type.arrays_by_table.Find(u"rt_doc_rows"), &rows);
  EXPECT_EQ(type.arrays_by_table.Find(u"rt_doc_more"), nullptr);
  EXPECT_EQ(test.context().FindArray(u"doc_rows"), &rows);
  // The same holds in the instance: the stem that `same_id` alone used is free again, and the
  // contested `doc_rows` still finds `rows`.
  EXPECT_EQ(test.context().FindArray(u"doc_more"), nullptr);
  EXPECT_EQ(type.fields_by_id.at(100), &title);
  EXPECT_EQ(test.context().FindField(100), &title);
}

// The baseline without any clash. The root has id 7 here, so nothing may rest on a root being node
// 1.
TEST(Registration, ATypeWithOnlyARootHoldsOneEntryEach) {
  TestContext test;
  ModelBuilder builder(test, u"doc");
  ArrayDefinition& root = builder.Root(7, u"rt_doc");
  EXPECT_EQ(builder.type().nodes_by_id.size(), 1U);
  EXPECT_EQ(builder.type().arrays_by_table.size(), 1U);
  EXPECT_EQ(builder.type().arrays_by_table.Find(u"rt_doc"), &root);
  EXPECT_EQ(builder.type().add_on_array, nullptr);
  EXPECT_TRUE(test.log().entries.empty());
}

}  // namespace
}  // namespace vantorel
