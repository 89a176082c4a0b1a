// The current and history passes over a master definition: presence per
// role, role 1's current maps, read-only marks, admin filters and selects,
// and how fields are found.
#include <gtest/gtest.h>

#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "reader/reader_fixture.h"

namespace vantorel {
namespace {

using test_support::Array;
using test_support::Document;
using test_support::Field;
using test_support::ReaderFixture;
using test_support::SmallType;
using test_support::TypeSpec;

class RolePass : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(reader_.ReadMaster({SmallType()}));
    type_ = reader_.context().FindDocumentType(u"orders");
    root_ = type_->root_array.get();
    items_ = root_->child_nodes.at(2).get();
  }

  FieldDefinition& FieldOf(NodeDefinition& node, uint32_t id) { return *node.fields.at(id); }

  ReaderFixture reader_{2};
  DocumentType* type_ = nullptr;
  NodeDefinition* root_ = nullptr;
  NodeDefinition* items_ = nullptr;
};

TEST_F(RolePass, RoleOneCurrentMapsAndReadOnly) {
  const TypeSpec role_file = Document(
      {{"name", "orders"}, {"admin-filter", "state = 1"}},
      {Array({{"id", "1"}, {"distance", "0"}},
             {Field({{"name", "pdk"}}), Field({{"xds-id", "100"}, {"name", "title"}})}),
       Array({{"id", "2"}, {"previous", "1"}},
             {Field({{"name", "psk"}}), Field({{"xds-id", "101"}, {"name", "amount"}, {"access", "read-only"}})})});
  ASSERT_TRUE(reader_.ReadCurrent({role_file}, 1));
  EXPECT_FALSE(reader_.error_bit());

  EXPECT_EQ(type_->settings->current_presence, (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(type_->settings->current_admin_filter[0], u"state = 1");
  EXPECT_FALSE(type_->settings->current_admin_filter[1].has_value());
  EXPECT_EQ(root_->current_child_nodes.size(), 1u);
  EXPECT_EQ(root_->current_child_nodes.at(2), items_);
  EXPECT_EQ(root_->current_fields.size(), 2u);
  EXPECT_TRUE(root_->current_fields.contains(0));
  EXPECT_TRUE(root_->current_fields.contains(100));
  EXPECT_EQ(items_->current_fields.size(), 2u);
  EXPECT_EQ(items_->settings->current_presence, (std::vector<uint8_t>{1, 0}));
  // tak and tdk are not in role 1's current definition.
  EXPECT_EQ(FieldOf(*items_, 2).settings->current_presence[0], 0);
  EXPECT_EQ(FieldOf(*items_, 101).settings->writable, (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(FieldOf(*root_, 100).settings->writable, (std::vector<uint8_t>{1, 1}));
}

TEST_F(RolePass, OtherRolesRecordOnlyTheirEntries) {
  const TypeSpec current = Document(
      {{"name", "orders"}},
      {Array({{"id", "1"}, {"distance", "0"}, {"admin-select", "a &amp;lt; b &lt; &quot;c&quot; &amp;&amp; d &gt; 1"}},
             // 101 belongs to the nested array: an xds-id is found anywhere in the type.
             {Field({{"xds-id", "101"}, {"name", "amount"}})})});
  ASSERT_TRUE(reader_.ReadCurrent({current}, 2));
  const TypeSpec history = Document({{"name", "orders"}, {"admin-filter", "archived = 0"}},
                                    {Array({{"id", "1"}, {"distance", "0"}}, {Field({{"name", "pdk"}})})});
  ASSERT_TRUE(reader_.ReadHistory({history}, 2));
  EXPECT_FALSE(reader_.error_bit());

  EXPECT_EQ(type_->settings->current_presence, (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(type_->settings->current_admin_filter[1], u"");
  EXPECT_EQ(type_->settings->history_presence, (std::vector<uint8_t>{1, 1}));
  EXPECT_EQ(type_->settings->history_admin_filter[1], u"archived = 0");
  // The entities are decoded one after the other, "&lt;" before "&amp;".
  EXPECT_EQ(root_->settings->admin_select.at(2), u"a &lt; b < \"c\" && d > 1");
  EXPECT_FALSE(root_->settings->admin_select.contains(1));
  EXPECT_EQ(root_->settings->current_presence, (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(root_->settings->history_presence, (std::vector<uint8_t>{1, 1}));
  EXPECT_EQ(FieldOf(*items_, 101).settings->current_presence, (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(FieldOf(*root_, 0).settings->history_presence, (std::vector<uint8_t>{1, 1}));
  // Only role 1 fills the current maps.
  EXPECT_TRUE(root_->current_fields.empty());
  EXPECT_TRUE(root_->current_child_nodes.empty());
}

TEST_F(RolePass, InitialBindingNamedWithAnotherTable) {
  TypeSpec master = SmallType();
  master.arrays.push_back(Array({{"id", "50"}, {"previous", "1"}, {"select", "false"}, {"table", "currencies"}}));
  ReaderFixture reader(2);
  ASSERT_TRUE(reader.ReadMaster({master}));
  const auto role_file = [](const char* table) {
    return Document({{"name", "orders"}},
                    {Array({{"id", "1"}, {"distance", "0"}}),
                     Array({{"id", "50"}, {"previous", "1"}, {"select", "false"}, {"table", table}})});
  };
  EXPECT_TRUE(reader.ReadCurrent({role_file("currencies")}, 2));
  EXPECT_FALSE(reader.error_bit());
  EXPECT_FALSE(reader.ReadCurrent({role_file("rates")}, 2));
  EXPECT_EQ(reader.log().entries.back(), (test_support::DefinitionLog::Entry{1000119, "50"}));
  EXPECT_TRUE(reader.error_bit());
  EXPECT_EQ(reader.context().role_catalog().initial_bindings().at(50), u"rt_currencies");
}

}  // namespace
}  // namespace vantorel
