// The edge cases of the format and the reader, and the boundaries of the
// mended cases: value sizes per tag kind and the counter of fields without
// xds-id.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/values/data_type.h"
#include "reader/reader_fixture.h"

namespace vantorel {
namespace {

using test_support::Array;
using test_support::Field;
using test_support::ReaderFixture;
using test_support::SmallType;
using test_support::TypeSpec;

DataFieldDefinition* RootField(ReaderFixture& reader, uint32_t id) {
  DocumentType* type = reader.context().FindDocumentType(u"orders");
  if (type == nullptr || type->root_array == nullptr) return nullptr;
  auto found = type->root_array->fields.find(id);
  return found == type->root_array->fields.end() ? nullptr : dynamic_cast<DataFieldDefinition*>(found->second.get());
}

TEST(ReaderEdgeCases, FieldsOfTheRoot) {
  const struct {
    const char* name;
    test_support::AttributeList field;
    uint32_t id;
    std::function<void(const DataFieldDefinition&)> check;
  } cases[] = {
      {"xjoin= alone is read as join=",
       {{"name", "sum_x"}, {"xjoin", "3"}, {"x-source", "/o/s"}, {"d-type", "num-key"}},
       10,
       [](const DataFieldDefinition& f) {
         EXPECT_TRUE(f.IsJoinField());
         EXPECT_EQ(f.settings->join, 3u);
         EXPECT_EQ(f.settings->xjoin, 3u);
       }},
      {"tdk needs no x-source",
       {{"name", "tdk"}, {"d-type", "num-key"}},
       3,
       [](const DataFieldDefinition& f) { EXPECT_TRUE(f.IsTopKey()); }},
      {"join field ending _chng",
       {{"name", "sum_chng"}, {"join", "1"}, {"x-source", "/o/s"}, {"d-type", "num-key"}},
       10,
       [](const DataFieldDefinition& f) { EXPECT_EQ(f.settings->location_names.back(), u"manual"); }},
      {"f|k7 is a row foreign key",
       {{"name", "f|k7"}, {"x-source", "/o/k"}, {"d-type", "num-key"}},
       10,
       [](const DataFieldDefinition& f) {
         EXPECT_TRUE(f.IsForeignKey());
         EXPECT_FALSE(f.IsDocumentForeignKey());
         EXPECT_EQ(f.settings->location_names.back(), u"fsk");
       }},
      {"image always indexed",
       {{"xds-id", "150"}, {"name", "photo"}, {"x-source", "/o/p"}, {"d-type", "imag"}},
       150,
       [](const DataFieldDefinition& f) {
         EXPECT_TRUE(f.IsIndexed());
         EXPECT_EQ(f.length, data_type::kReferenceLength);
       }},
      {"ref outside an add-on array",
       {{"xds-id", "150"}, {"name", "ref"}, {"x-source", "/o/r"}, {"d-type", "varc(9)"}},
       150,
       [](const DataFieldDefinition& f) { EXPECT_FALSE(f.IsIndexed()); }},
      {"nullable rath is reported but kept",
       {{"xds-id", "150"}, {"name", "rath"}, {"x-source", "/o/r"}, {"d-type", "num-key"}, {"nullable", "true"}},
       150,
       [](const DataFieldDefinition& f) {
         EXPECT_EQ(f.data_type, data_type::kNumKey);
         EXPECT_TRUE(f.IsNullable());
         EXPECT_TRUE(f.IsReaderAuthField());
       }},
      {"identity 1,1, is plain",
       {{"xds-id", "150"}, {"name", "n"}, {"x-source", "/o/n"}, {"d-type", "num-key"}, {"identity", "1,1,"}},
       150,
       [](const DataFieldDefinition& f) { EXPECT_TRUE(f.IsIdentity()); }},
      {"meta field with a default",
       {{"xds-id", "150"}, {"name", "m"}, {"d-type", "varc(3)"}, {"meta", "true"}, {"default", "x"}},
       150,
       [](const DataFieldDefinition& f) { EXPECT_TRUE(f.IsMetaField()); }},
      {"erase-value of a nullable number denoting null is dropped only when not nullable",
       {{"xds-id", "150"},
        {"name", "e"},
        {"x-source", "/o/e"},
        {"d-type", "num-key"},
        {"nullable", "true"},
        {"erase", "pure"},
        {"erase-value", "12"}},
       150,
       [](const DataFieldDefinition& f) {
         EXPECT_EQ(f.OwnEraseMode(), erase_mode::kPure);
         ASSERT_TRUE(f.erase_value.has_value());
         EXPECT_EQ(f.erase_value->Integer(), 12);
       }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    TypeSpec type = SmallType();
    type.arrays[0].fields.push_back(Field(row.field));
    ReaderFixture reader;
    ASSERT_TRUE(reader.ReadMaster({type}));
    EXPECT_FALSE(reader.error_bit());
    DataFieldDefinition* field = RootField(reader, row.id);
    ASSERT_NE(field, nullptr);
    row.check(*field);
  }
}

TEST(ReaderEdgeCases, RemovalAndTrashOnly) {
  const struct {
    const char* removable;  // null: absent
    const char* trash_only;
    uint8_t mode;
    bool trash;
  } cases[] = {
      {nullptr, "false", 0, true},    {"true", "false", 3, false}, {"actcheck", nullptr, 2, true},
      {"histcheck", "true", 1, true}, {"yes", "false", 0, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.removable != nullptr ? row.removable : "(absent)");
    TypeSpec type = SmallType();
    if (row.removable != nullptr) type.attributes.Set("removable", row.removable);
    if (row.trash_only != nullptr) type.attributes.Set("trash-only", row.trash_only);
    ReaderFixture reader;
    ASSERT_TRUE(reader.ReadMaster({type}));
    const DocumentType& read = *reader.context().FindDocumentType(u"orders");
    EXPECT_EQ(read.RemovalMode(), row.mode);
    EXPECT_EQ((read.type_flags & kTypeTrashOnly) != 0, row.trash);
  }
}

TEST(ReaderEdgeCases, ArraysOfTheTree) {
  // admin-select="false" before select= makes an initial binding.
  TypeSpec quirk = SmallType();
  quirk.arrays[1].attributes = {{"id", "2"}, {"previous", "1"}, {"admin-select", "false"}, {"table", "orders_items"}};
  ReaderFixture binding;
  ASSERT_TRUE(binding.ReadMaster({quirk}));
  EXPECT_TRUE(binding.context().FindDocumentType(u"orders")->root_array->child_nodes.empty());
  EXPECT_EQ(binding.context().role_catalog().initial_bindings().at(2), u"rt_orders_items");

  // An array under an initial binding is read as if it had no parent: a
  // second root.
  TypeSpec under = SmallType();
  under.arrays.push_back(Array({{"id", "7"}, {"previous", "1"}, {"select", "false"}, {"table", "rates"}}));
  under.arrays.push_back(Array({{"id", "8"}, {"previous", "7"}, {"table", "rates_x"}, {"basic", "true"}}));
  ReaderFixture second_root;
  EXPECT_FALSE(second_root.ReadMaster({under}));
  EXPECT_EQ(second_root.log().entries.back().id, 1000027u);
  second_root.ExpectNoTypeLeft();

  // The add-on array: a child of the root named root + "_xc_add"; its ref
  // field is indexed.
  TypeSpec add_on = SmallType();
  add_on.arrays.push_back(
      Array({{"id", "3"}, {"previous", "1"}, {"table", "orders_xc_add"}, {"basic", "true"}},
            {Field({{"name", "psk"}, {"x-source", "/o/a"}, {"d-type", "num-key"}}),
             Field({{"xds-id", "300"}, {"name", "ref"}, {"x-source", "/o/r"}, {"d-type", "varc(9)"}})}));
  ReaderFixture reader;
  ASSERT_TRUE(reader.ReadMaster({add_on}));
  const DocumentType& type = *reader.context().FindDocumentType(u"orders");
  NodeDefinition& node = *type.root_array->child_nodes.at(3);
  EXPECT_TRUE(node.IsAddOn());
  EXPECT_EQ(type.add_on_array, &node);
  EXPECT_TRUE(node.fields.at(300)->IsIndexed());
}

TEST(ReaderEdgeCases, ValueSizesPerTagKind) {
  const struct {
    const char* kind;
    std::function<void(TypeSpec&, std::size_t)> set;
    std::size_t largest_accepted;
  } cases[] = {
      {"document", [](TypeSpec& t, std::size_t n) { t.attributes.Set("short", std::string(n, 's')); }, 255},
      {"array", [](TypeSpec& t, std::size_t n) { t.arrays[1].attributes.Set("procedure", std::string(n, 'p')); }, 8191},
      {"field",
       [](TypeSpec& t, std::size_t n) { t.arrays[0].fields[1].attributes.Set("x-source", std::string(n, 'x')); }, 8191},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.kind);
    TypeSpec accepted = SmallType();
    row.set(accepted, row.largest_accepted);
    ReaderFixture ok;
    EXPECT_TRUE(ok.ReadMaster({accepted}));
    EXPECT_FALSE(ok.error_bit());

    TypeSpec refused = SmallType();
    row.set(refused, row.largest_accepted + 1);
    ReaderFixture failed;
    EXPECT_FALSE(failed.ReadMaster({refused}));
    EXPECT_EQ(failed.log().entries.back().id, 1000043u);
    failed.ExpectNoTypeLeft();
  }
}

TEST(ReaderEdgeCases, CounterIdsStopBelowOrdinaryIds) {
  const auto with_foreign_keys = [](int count) {
    TypeSpec type = SmallType();
    for (int i = 0; i < count; ++i) {
      type.arrays[0].fields.push_back(
          Field({{"name", "fdk" + std::to_string(i)}, {"x-source", "/o/k"}, {"d-type", "num-key"}}));
    }
    return type;
  };
  ReaderFixture last_accepted;
  ASSERT_TRUE(last_accepted.ReadMaster({with_foreign_keys(90)}));
  DataFieldDefinition* last = RootField(last_accepted, 99);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Name(), u"fdk89");

  ReaderFixture first_refused;
  EXPECT_FALSE(first_refused.ReadMaster({with_foreign_keys(91)}));
  EXPECT_EQ(first_refused.log().entries.back(), (test_support::DefinitionLog::Entry{1000030, "fdk90"}));
  first_refused.ExpectNoTypeLeft();
}

TEST(ReaderEdgeCases, AttachedFieldsTakeOnlyTheirAttributes) {
  // d-type, identity, meta, nullable, unique and the system column names mean
  // nothing to an attached field: none of them is read, checked or refused.
  TypeSpec type = SmallType();
  type.arrays.push_back(Array({{"id", "4"}, {"previous", "1"}, {"table", "customer"}, {"join-key", "fdk1"}},
                              {Field({{"name", "fdk1"}}), Field({{"xds-id", "400"},
                                                                 {"name", "crdt"},
                                                                 {"x-source", "/o/c"},
                                                                 {"d-type", "numb("},
                                                                 {"identity", "5"},
                                                                 {"meta", "true"},
                                                                 {"unique", "true"},
                                                                 {"default", "Kept"},
                                                                 {"erase-value", "x"}})}));
  ReaderFixture reader;
  ASSERT_TRUE(reader.ReadMaster({type}));
  EXPECT_TRUE(reader.log().entries.empty());
  const NodeDefinition& node = *reader.context().FindDocumentType(u"orders")->root_array->child_nodes.at(4);
  const FieldDefinition& field = *node.fields.at(400);
  EXPECT_FALSE(field.IsMetaField());
  EXPECT_EQ(field.settings->default_text, u"Kept");
  // Without erase= an attached field inherits its mode, which is not none,
  // so its erase value is kept, as text until linking finds its type.
  EXPECT_EQ(field.OwnEraseMode(), erase_mode::kInherit);
  ASSERT_TRUE(field.erase_value.has_value());
  EXPECT_EQ(field.erase_value->Text(), u"x");
  // A foreign key of an attached node may stand without x-source.
  EXPECT_TRUE(node.fields.contains(10));
}

TEST(ReaderEdgeCases, ArrayCallAlone) {
  // The array reader on its own: a failed field destroys what it built and
  // leaves the text as it was.
  ReaderFixture reader;
  ASSERT_TRUE(reader.ReadMaster({SmallType()}));
  DocumentType& type = *reader.context().FindDocumentType(u"orders");
  std::string text = test_support::WriteArray(
      Array({{"id", "9"}, {"previous", "1"}, {"table", "extra"}, {"basic", "true"}},
            {Field({{"name", "psk"}, {"x-source", "/o/a"}, {"d-type", "num-key"}}),
             Field({{"xds-id", "900"}, {"name", "bad"}, {"x-source", "/o/b"}, {"d-type", "numb("}})}));
  const std::string original = text;
  char* start = text.data();
  char* end = std::strstr(start, "</array>");
  EXPECT_FALSE(
      reader.context().ParseArrayDefinition(reader.log(), type, start, end, start, true, 1, type.root_array.get()));
  EXPECT_EQ(text, original);
  EXPECT_EQ(reader.log().entries.back().id, 1000034u);
  EXPECT_EQ(reader.context().FindField(900), nullptr);
}

}  // namespace
}  // namespace vantorel
