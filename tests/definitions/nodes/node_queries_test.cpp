// The queries of nodes: row keys, key nodes, fields by name, and the answers
// an attached node takes from its target.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/model_builder.h"

namespace vantorel {
namespace {

using test_support::ModelBuilder;
using test_support::TestContext;

// An attached node has no table of its own, so the question moves up to the nearest ancestor that
// has one. Node 5 goes through node 4 to the array rt_doc_rows and answers true, while node 3
// reaches the root, which has no row key, and answers false.
TEST(NodeQueries, HasRowKeyLooksAtTheNearestNodeWithATable) {
  TestContext test;
  ModelBuilder builder(test, u"doc");
  ArrayDefinition& root = builder.Root(1, u"rt_doc");
  ArrayDefinition& rows = builder.Array(root, 2, u"rt_doc_rows");
  AttachedDocumentDefinition& under_root = builder.Attached(root, 3);
  AttachedDocumentDefinition& under_rows = builder.Attached(rows, 4);
  AttachedDocumentDefinition& nested = builder.Attached(under_rows, 5);
  EXPECT_FALSE(root.HasRowKey());
  EXPECT_TRUE(rows.HasRowKey());
  EXPECT_FALSE(under_root.HasRowKey());
  EXPECT_TRUE(under_rows.HasRowKey());
  EXPECT_TRUE(nested.HasRowKey());
}

TEST(NodeQueries, FindKeyNodeSearchesDepthFirstInAscendingIdOrder) {
  TestContext test;
  ModelBuilder builder(test, u"doc");
  ArrayDefinition& root = builder.Root(1, u"rt_doc");
  FieldDefinition& key = builder.Field(root, 100, u"fdk1");
  FieldDefinition& other = builder.Field(root, 101, u"fdk2");
  // Built out of id order: the map, not construction, gives the order.
  ArrayDefinition& high = builder.Array(root, 30, u"rt_doc_high");
  ArrayDefinition& low = builder.Array(root, 10, u"rt_doc_low");
  ArrayDefinition& deep = builder.Array(low, 40, u"rt_doc_low_deep");
  // Two nodes share the key field, so the search order decides which of them is found.
  high.key_field = &key;
  deep.key_field = &key;

  // Ids 10 and 30 lie side by side under the root. The search finishes everything below 10,
  // including node 40, before it looks at 30.
  EXPECT_EQ(root.FindKeyNode(&key), &deep);  // inside id 10 before id 30
  EXPECT_EQ(high.FindKeyNode(&key), &high);
  // A field that is no node's key gives null, not the nearest match.
  EXPECT_EQ(root.FindKeyNode(&other), nullptr);
  // Set after the other checks, because from now on a search for this key from the root ends at
  // the root.
  root.key_field = &key;
  EXPECT_EQ(root.FindKeyNode(&key), &root);  // the start node first
}

TEST(NodeQueries, FieldByNameSeesTheCurrentDefinitionLookupFieldTheMaster) {
  TestContext test;
  ModelBuilder builder(test, u"doc");
  ArrayDefinition& root = builder.Root(1, u"rt_doc");
  FieldDefinition& shown = builder.Field(root, 100, u"name");
  // The field enters the master definition but not the current one, so the two lookups below give
  // different answers.
  FieldDefinition& hidden = builder.Field(root, 101, u"secret", /*current=*/false);
  struct Row {
    std::u16string name;
    FieldDefinition* by_name;
    FieldDefinition* lookup;
  };
  const Row rows[] = {
      {u"name", &shown, &shown},
      {u"secret", nullptr, &hidden},
      {u"missing", nullptr, nullptr},
      {u"Name", nullptr, nullptr},  // names compare exactly
  };
  for (const Row& row : rows) {
    // Names the failing row in the output; the names are ASCII, so narrowing them loses nothing.
    SCOPED_TRACE(std::string(row.name.begin(), row.name.end()));
    EXPECT_EQ(root.FieldByName(row.name), row.by_name);
    EXPECT_EQ(root.LookupField(row.name), row.lookup);
  }
}

TEST(NodeQueries, NameMapsWalkInInsertionOrder) {
  TestContext test;
  ModelBuilder builder(test, u"doc");
  ArrayDefinition& root = builder.Root(1, u"rt_doc");
  const std::vector<std::u16string> names = {u"zeta", u"alpha", u"mid", u"beta", u"omega"};
  uint32_t id = 200;
  // Ids count down from 200 while the names follow no alphabet, so neither an order by id nor one
  // by name could pass for insertion order.
  for (const std::u16string& name : names) builder.Field(root, id--, name);
  std::vector<std::u16string> walked;
  for (const auto& entry : root.fields_by_name) walked.push_back(entry.name);
  EXPECT_EQ(walked, names);
  // The entry goes only if it refers to the given field. This protects a name that has meanwhile
  // been taken over by another field.
  EXPECT_TRUE(root.fields_by_name.EraseIfRefersTo(u"mid", root.LookupField(u"mid")));
  // The name exists but belongs to a different field, so nothing is erased and beta is still in
  // the walk below.
  EXPECT_FALSE(root.fields_by_name.EraseIfRefersTo(u"beta", root.LookupField(u"zeta")));
  walked.clear();
  for (const auto& entry : root.fields_by_name) walked.push_back(entry.name);
  // Erasing from the middle closes the gap and leaves the order of the others unchanged.
  EXPECT_EQ(walked, (std::vector<std::u16string>{u"zeta", u"alpha", u"beta", u"omega"}));
}

TEST(NodeQueries, AnAttachedNodeAnswersFromItsTarget) {
  TestContext test;
  ModelBuilder other(test, u"other");
  ArrayDefinition& other_root = other.Root(5, u"rt_other");
  // An id above 65535 on purpose: cut to 16 bits, 70000 would come back as 4464.
  ArrayDefinition& target = other.Array(other_root, 70000, u"rt_other_xc_add");
  target.node_flags |= kNodeAddOn;
  target.procedure_name = u"check_rows";
  target.element_path = {QStringLiteral("other"), QStringLiteral("row")};

  ModelBuilder builder(test, u"doc");
  ArrayDefinition& root = builder.Root(1, u"rt_doc");
  AttachedDocumentDefinition& attached = builder.Attached(root, 123456);
  // The node's own path is there to be ignored: ElementName has to answer "row" from the target.
  attached.element_path = {QStringLiteral("own")};

  struct Row {
    NodeDefinition* target;
    bool is_root;
    std::u16string_view table;
    uint32_t id;
    // Compared as a pointer, so the answer has to be the target's own string and not a copy; null
    // stands for no procedure.
    const std::u16string* procedure;
    bool add_on;
  };
  const Row rows[] = {
      {&other_root, true, u"rt_other", 5, nullptr, false},
      {&target, false, u"rt_other_xc_add", 70000, &*target.procedure_name, true},
  };
  for (const Row& row : rows) {
    // The cast is valid because both rows hold arrays. Changing the target between rows also shows
    // that the answers are not kept from an earlier one.
    attached.target = static_cast<ArrayDefinition*>(row.target);
    EXPECT_EQ(attached.IsRoot(), row.is_root);
    EXPECT_EQ(attached.TableName(), row.table);
    // The node reports its target's table name and still has no table itself, so TableName alone
    // does not tell whether a node owns one.
    EXPECT_FALSE(attached.HasTable());
    EXPECT_EQ(attached.Id(), row.id);  // the whole 32 bits
    EXPECT_EQ(attached.DataNode(), row.target);
    EXPECT_EQ(attached.ProcedureName(), row.procedure);
    EXPECT_EQ(attached.IsAddOn(), row.add_on);
    EXPECT_EQ(attached.ElementName(), row.target->ElementName());
  }
  // The target left over from the loop is the second row, whose path ends in "row".
  ASSERT_NE(attached.ElementName(), nullptr);
  EXPECT_EQ(*attached.ElementName(), QStringLiteral("row"));
  // The member keeps the attached node's own id, while Id() answers with the target's. The two
  // must not be mixed up.
  EXPECT_EQ(attached.id, 123456U);
  EXPECT_FALSE(attached.IsTypeRoot());
  EXPECT_EQ(attached.mirror, nullptr);
  EXPECT_EQ(attached.key_owner, nullptr);
}

TEST(NodeQueries, IdsAndIdTextsKeepAllThirtyTwoBits) {
  TestContext test;
  ModelBuilder builder(test, u"doc");
  // The largest 32-bit value, which would turn into -1 in a signed type of that size.
  ArrayDefinition& root = builder.Root(4294967295U, u"rt_doc");
  EXPECT_EQ(root.Id(), 4294967295U);
  // The texts run from one to ten digits and include zero, which must give "0" and not an empty
  // text.
  for (uint32_t id : {0U, 7U, 65536U, 1234567U, 12345678U, 4294967294U}) {
    AttachedDocumentDefinition& attached = builder.Attached(root, id);
    const std::string decimal = std::to_string(id);
    EXPECT_EQ(attached.id_text(), std::u16string(decimal.begin(), decimal.end()));
  }
}

TEST(NodeQueries, ArrayAnswersAndMetaFlags) {
  TestContext test;
  ModelBuilder builder(test, u"doc");
  ArrayDefinition& root = builder.Root(1, u"rt_doc");
  ArrayDefinition& rows = builder.Array(root, 2, u"rt_doc_rows");
  EXPECT_TRUE(root.IsRoot());
  EXPECT_TRUE(root.IsTypeRoot());
  EXPECT_FALSE(rows.IsRoot());
  EXPECT_EQ(rows.DataNode(), &rows);
  // Without a procedure or an element path the answer is null, not an empty string.
  EXPECT_EQ(rows.ProcedureName(), nullptr);
  EXPECT_EQ(rows.ElementName(), nullptr);
  struct Row {
    uint8_t flags;
    bool meta, table, view;
  };
  // The table and view flags are independent and may be set together. The last row shows that
  // unrelated flags do not make a node a meta node.
  const Row rows_of_flags[] = {
      {0, false, false, false},
      {kNodeMeta, true, false, false},
      {kNodeMeta | kNodeMetaTable, true, true, false},
      {kNodeMeta | kNodeMetaView, true, false, true},
      {kNodeMeta | kNodeMetaTable | kNodeMetaView, true, true, true},
      {kNodeKeyOwner | kNodeAddOn, false, false, false},
  };
  for (const Row& row : rows_of_flags) {
    // Assigned, not combined with |=, so no flag of the previous row remains.
    rows.node_flags = row.flags;
    EXPECT_EQ(rows.IsMetaNode(), row.meta);
    EXPECT_EQ(rows.IsMetaTable(), row.table);
    EXPECT_EQ(rows.IsMetaView(), row.view);
  }
}

}  // namespace
}  // namespace vantorel
