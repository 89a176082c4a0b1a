// A whole master document read into the model: the node tree, ids, table
// names, kind and flag bits, data types, key sequences, location names and
// settings texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "definitions/fields/attached_field_definition.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/attached_document_definition.h"
#include "definitions/values/data_type.h"
#include "reader/reader_fixture.h"

namespace vantorel {
namespace {

using test_support::Array;
using test_support::Document;
using test_support::Field;
using test_support::ReaderFixture;
using test_support::TypeSpec;

// The `previous` attributes form the tree 1 -> 2 -> 3 and 1 -> 4; array 50 has `select` set to
// false. Some fields bring an `xds-id`, some have a key name with a fixed id, and the rest are
// numbered by the reader. The tests below spell out the resulting ids and names, so a field added
// or moved here changes their expectations.
TypeSpec InvoiceType() {
  return Document(
      {{"name", "invoice"}, {"short", "inv"}, {"removable", "histcheck"}, {"trash-only", "false"}},
      {Array({{"id", "1"}, {"distance", "0"}, {"table", "invoice"}, {"basic", "true"}},
             {Field({{"name", "pdk"}, {"d-type", "num-key"}, {"gappy", "true"}}),
              Field({{"xds-id", "100"},
                     {"name", "number"},
                     {"x-source", "/invoice/head/number"},
                     {"d-type", "num-key"},
                     {"identity", "1000,1"}}),
              Field({{"xds-id", "101"},
                     {"name", "serial"},
                     {"x-source", "head/serial"},
                     {"d-type", "numb(10)"},
                     {"identity", "5,-1,serial = 0"},
                     {"default", "7"}}),
              Field({{"xds-id", "102"}, {"name", "xc_auth"}, {"x-source", "/invoice/auth"}, {"d-type", "varc(10)"}}),
              Field({{"xds-id", "103"}, {"name", "xc_crdt"}, {"x-source", "/invoice/crdt"}, {"d-type", "date"}}),
              Field({{"xds-id", "104"},
                     {"name", "note"},
                     {"x-source", "/invoice/note"},
                     {"d-type", "varc(50)"},
                     {"default", "Draft Copy"}}),
              Field({{"name", "fdk7"}, {"x-source", "/invoice/customer"}, {"d-type", "num-key"}}),
              Field({{"name", "sum_total"}, {"join", "3"}, {"x-source", "/invoice/sum"}, {"d-type", "numb(12,2)"}}),
              Field({{"name", "lines_size"}, {"join", "2"}, {"x-source", "/invoice/lines"}, {"d-type", "num-key"}}),
              Field({{"name", "itb_4"}, {"x-source", "/invoice/itb"}, {"d-type", "num-key"}}),
              Field({{"xds-id", "105"}, {"name", "xc_del"}, {"x-source", "/invoice/del"}, {"d-type", "varc(1)"}})}),
       Array({{"id", "2"}, {"previous", "1"}, {"table", "invoice_lines"}, {"basic", "true"}},
             {Field({{"name", "psk"}, {"x-source", "/invoice/lines/line"}, {"d-type", "num-key"}}),
              Field({{"name", "tak"}, {"d-type", "num-key"}}), Field({{"name", "tdk"}, {"d-type", "num-key"}}),
              Field({{"xds-id", "110"},
                     {"name", "qty"},
                     {"x-source", "/invoice/lines/line/qty"},
                     {"d-type", "numb(10,2)"},
                     {"required", "true"},
                     {"nullable", "true"},
                     {"index", "true"}})}),
       Array({{"id", "3"}, {"previous", "2"}, {"table", "invoice_lines_notes"}, {"basic", "true"}},
             {Field({{"name", "psk"}, {"x-source", "/invoice/lines/line"}, {"d-type", "num-key"}}),
              Field({{"name", "tak"}, {"d-type", "num-key"}}), Field({{"name", "tdk"}, {"d-type", "num-key"}}),
              Field({{"xds-id", "111"},
                     {"name", "text"},
                     {"x-source", "/invoice/lines/line/notes/text"},
                     {"d-type", "text"}})}),
       Array(
           {{"id", "4"}, {"previous", "1"}, {"table", "customer"}, {"key-prev", "1"}, {"join-key", "fdk7"}},
           {Field({{"name", "pdk"}}),
            Field({{"xds-id", "120"}, {"name", "cname"}, {"x-source", "/invoice/customer/name"}, {"erase", "hash"}})}),
       Array({{"id", "50"}, {"previous", "1"}, {"select", "false"}, {"table", "currencies"}})});
}

// Turns literals into the string type that `location_names` holds, so an expected path can be
// written as a braced list.
std::vector<std::u16string> NameList(std::initializer_list<const char16_t*> names) {
  std::vector<std::u16string> out;
  for (const char16_t* name : names) out.emplace_back(name);
  return out;
}

// Looks only in the node's own fields. A missing id throws `std::out_of_range` and an attached
// field makes the cast throw `std::bad_cast`; either fails the test, so callers need no null
// check.
DataFieldDefinition& DataField(NodeDefinition& node, uint32_t id) {
  auto found = node.fields.find(id);
  if (found == node.fields.end()) throw std::out_of_range("no field " + std::to_string(id));
  return dynamic_cast<DataFieldDefinition&>(*found->second);
}

// Reads the document afresh for each test, so no test sees changes made by another.
class MasterDocument : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, which is why the tests use `type_` and
  // `root_` without checking them.
  void SetUp() override {
    ASSERT_TRUE(reader_.ReadMaster({InvoiceType()}));
    type_ = reader_.context().FindDocumentType(u"invoice");
    ASSERT_NE(type_, nullptr);
    ASSERT_NE(type_->root_array, nullptr);
    root_ = type_->root_array.get();
  }

  // Declared first because the two raw pointers below lead into the model that was read through
  // it.
  ReaderFixture reader_;
  DocumentType* type_ = nullptr;
  ArrayDefinition* root_ = nullptr;
};

TEST_F(MasterDocument, TypeAndNodeTree) {
  // The two messages about system columns, expected in the last test, do not count as an error.
  EXPECT_FALSE(reader_.error_bit());
  // Mode 1 comes from `removable` being `histcheck`.
  EXPECT_EQ(type_->RemovalMode(), 1);
  EXPECT_EQ(type_->type_flags & kTypeTrashOnly, 0);
  EXPECT_EQ(type_->type_flags & kTypeBuiltIn, 0);
  EXPECT_EQ(type_->settings->short_name, u"inv");

  EXPECT_EQ(root_->id, 1u);
  // The document says just `invoice`; the reader puts `rt_` in front.
  EXPECT_EQ(root_->TableName(), u"rt_invoice");
  EXPECT_EQ(root_->settings->name, u"rt_invoice");
  ASSERT_EQ(root_->child_nodes.size(), 2u);
  // Children are keyed by node id, here 2. The cast to a reference throws if the reader made
  // another kind of node.
  auto& lines = dynamic_cast<ArrayDefinition&>(*root_->child_nodes.at(2));
  EXPECT_EQ(lines.TableName(), u"rt_invoice_lines");
  EXPECT_EQ(lines.parent, root_);
  ASSERT_EQ(lines.child_nodes.size(), 1u);
  auto& notes = dynamic_cast<ArrayDefinition&>(*lines.child_nodes.at(3));
  EXPECT_EQ(notes.TableName(), u"rt_invoice_lines_notes");
  // Node 3 names 2 as its `previous`, so it hangs below the lines and not below the root.
  EXPECT_EQ(notes.parent, &lines);

  // Node 4 has `key-prev` and `join-key` and becomes an attached document. It has no table of its
  // own, yet its settings keep the prefixed name `rt_customer`, and the array lookup further down
  // must not find it.
  auto& customer = dynamic_cast<AttachedDocumentDefinition&>(*root_->child_nodes.at(4));
  EXPECT_FALSE(customer.HasTable());
  EXPECT_EQ(customer.id_text(), u"4");
  EXPECT_EQ(customer.settings->key_prev, 1);
  EXPECT_EQ(customer.settings->join_key, u"fdk7");
  EXPECT_EQ(customer.settings->name, u"rt_customer");

  // The initial binding made no node and went into the instance-wide map.
  EXPECT_EQ(type_->nodes_by_id.size(), 4u);
  // Nodes 1 to 4 are the four entries; id 50 must be absent here and present among the initial
  // bindings.
  EXPECT_FALSE(type_->nodes_by_id.contains(50));
  EXPECT_EQ(reader_.context().role_catalog().initial_bindings().at(50), u"rt_currencies");

  EXPECT_EQ(reader_.context().FindArray(u"invoice"), root_);
  EXPECT_EQ(reader_.context().FindArray(u"invoice_lines_notes"), &notes);
  EXPECT_EQ(reader_.context().FindArray(u"customer"), nullptr);
  // The current maps are role.dad's to fill.
  EXPECT_TRUE(root_->current_child_nodes.empty());
  EXPECT_TRUE(root_->current_fields.empty());
}

TEST_F(MasterDocument, FieldIdsAndKinds) {
  std::vector<uint32_t> ids;
  // The expected list is ascending, so the comparison also relies on `fields` being iterated in id
  // order.
  for (const auto& [id, field] : root_->fields) ids.push_back(id);
  // Counter ids in order of appearance: fdk7, sum_total, lines_size, itb_4.
  EXPECT_EQ(ids, (std::vector<uint32_t>{0, 10, 11, 12, 13, 100, 101, 102, 103, 104, 105}));

  // `pdk` has no `xds-id`; its name alone gives it id 0 and makes it the key field of the node.
  DataFieldDefinition& pdk = DataField(*root_, 0);
  EXPECT_TRUE(pdk.IsPrimaryKey());
  EXPECT_EQ(root_->key_field, &pdk);
  const auto& key = std::get<KeySequence>(pdk.value_spec);
  // Without an `identity` attribute the sequence starts at 1 and steps by 1.
  EXPECT_EQ(key.start(), 1);
  EXPECT_EQ(key.step(), 1);
  EXPECT_TRUE(key.gappy);
  // The one attribute `gappy` shows up twice, in the key sequence and as a role flag.
  EXPECT_NE(pdk.role_flags & role_flag::kGappy, 0);
  // `pdk` has no `x-source` either, so this name does not come from a path.
  EXPECT_EQ(pdk.settings->location_names, NameList({u"dkey"}));

  DataFieldDefinition& fdk = DataField(*root_, 10);
  EXPECT_EQ(fdk.Name(), u"fdk7");
  EXPECT_TRUE(fdk.IsForeignKey());
  EXPECT_TRUE(fdk.IsDocumentForeignKey());
  EXPECT_TRUE(fdk.IsNullable());
  // The path `/invoice/customer` gives the first two names, and `fdk` is appended for the foreign
  // key. The sum and size fields below get `total` and `size` in the same way.
  EXPECT_EQ(fdk.settings->location_names, NameList({u"invoice", u"customer", u"fdk"}));

  DataFieldDefinition& sum = DataField(*root_, 11);
  EXPECT_TRUE(sum.IsJoinField());
  EXPECT_EQ(sum.settings->join, 3u);
  EXPECT_EQ(sum.data_type, data_type::kNumb);
  // `numb(12,2)` yields length 14, the sum of 12 and 2, with scale 2. A plain `numb(10)`, as on
  // `serial`, stays at 10.
  EXPECT_EQ(sum.length, 14u);
  EXPECT_EQ(sum.scale, 2);
  EXPECT_EQ(sum.settings->location_names, NameList({u"invoice", u"sum", u"total"}));

  DataFieldDefinition& size = DataField(*root_, 12);
  // Both fields carry a `join` attribute, but `lines_size` counts as a size field and the two
  // kinds exclude each other.
  EXPECT_TRUE(size.IsJoinSizeField());
  EXPECT_FALSE(size.IsJoinField());
  EXPECT_EQ(size.settings->location_names, NameList({u"invoice", u"lines", u"size"}));

  DataFieldDefinition& itb = DataField(*root_, 13);
  // Masking first means that both bits must be set, while other key flags are left open.
  EXPECT_EQ(itb.key_flags & (key_flag::kJoin | key_flag::kPairedJoin), key_flag::kJoin | key_flag::kPairedJoin);
  // The document gives this field no `join` attribute; the 4 matches the number in its name
  // `itb_4`.
  EXPECT_EQ(itb.settings->join, 4u);

  NodeDefinition& lines = *root_->child_nodes.at(2);
  // The key names have fixed ids in a lower array: `psk` is 1, `tak` is 2 and `tdk` is 3. The key
  // field is `psk` here, where the root has `pdk`.
  EXPECT_EQ(lines.key_field, &DataField(lines, 1));
  EXPECT_TRUE(DataField(lines, 2).IsRowOwnerKey());
  EXPECT_TRUE(DataField(lines, 3).IsTopKey());
  // No `x-source` means no location names for this key, in contrast to the root's `pdk`.
  EXPECT_TRUE(DataField(lines, 3).settings->location_names.empty());
  DataFieldDefinition& qty = DataField(lines, 110);
  // The single attribute `index` sets two bits, indexed and index requested. `required` and
  // `nullable` may both be set; neither clears the other.
  EXPECT_EQ(qty.option_flags & (option_flag::kRequired | option_flag::kNullable | option_flag::kIndexed |
                                option_flag::kIndexRequested),
            option_flag::kRequired | option_flag::kNullable | option_flag::kIndexed | option_flag::kIndexRequested);
  EXPECT_EQ(qty.settings->location_names, NameList({u"invoice", u"lines", u"line", u"qty"}));

  NodeDefinition& customer = *root_->child_nodes.at(4);
  ASSERT_EQ(customer.fields.size(), 2u);
  // Fields of an attached document are of another class, so `DataField` would throw on them and
  // the cast is written out.
  auto& attached_pdk = dynamic_cast<AttachedFieldDefinition&>(*customer.fields.at(0));
  EXPECT_EQ(attached_pdk.settings->name, u"pdk");
  // An attached key whose node has a join-key gets no name.
  EXPECT_TRUE(attached_pdk.settings->location_names.empty());
  // Although it is called `pdk`, the attached key gets no sequence and does not become the node's
  // key field.
  EXPECT_FALSE(std::holds_alternative<KeySequence>(attached_pdk.value_spec));
  EXPECT_EQ(customer.key_field, nullptr);
  FieldDefinition& cname = *customer.fields.at(120);
  EXPECT_EQ(cname.OwnEraseMode(), erase_mode::kHash);
  // A field of an attached document is still registered in the instance under its own id, even
  // though its node has no table.
  EXPECT_EQ(reader_.context().FindField(120), &cname);
}

TEST_F(MasterDocument, IdentitiesSystemColumnsAndDefaults) {
  DataFieldDefinition& number = DataField(*root_, 100);
  // `1000,1` is start and step. With no third part the identity is unconditional.
  EXPECT_TRUE(number.IsIdentity());
  EXPECT_FALSE(number.IsConditionalIdentity());
  EXPECT_EQ(std::get<KeySequence>(number.value_spec).start(), 1000);
  EXPECT_EQ(std::get<KeySequence>(number.value_spec).step(), 1);
  EXPECT_EQ(number.settings->location_names, NameList({u"invoice", u"head", u"number"}));

  DataFieldDefinition& serial = DataField(*root_, 101);
  // The third part of `5,-1,serial = 0` is a condition, which makes the identity conditional.
  // `IsIdentity` is false for such a field, so code that wants both kinds has to ask both
  // questions.
  EXPECT_TRUE(serial.IsConditionalIdentity());
  EXPECT_FALSE(serial.IsIdentity());
  EXPECT_EQ(serial.settings->identity_condition, u"serial = 0");
  const auto& sequence = std::get<KeySequence>(serial.value_spec);
  EXPECT_EQ(sequence.start(), 5);
  EXPECT_EQ(sequence.step(), -1);
  // On a conditional identity the `default` of 7 goes into the sequence as a number, since
  // `value_spec` holds one alternative at a time.
  EXPECT_EQ(sequence.otherwise_value, 7);
  EXPECT_EQ(serial.data_type, data_type::kNumb);
  EXPECT_EQ(serial.length, 10u);
  // The path `head/serial` has no leading slash and leaves only its last part, whereas
  // `/invoice/head/number` above keeps all three.
  EXPECT_EQ(serial.settings->location_names, NameList({u"serial"}));

  DataFieldDefinition& author = DataField(*root_, 102);
  // The name `xc_auth` decides the type: the declared `varc(10)` is replaced by a numeric key.
  // `xc_del` below likewise turns from `varc(1)` into a boolean.
  EXPECT_EQ(author.data_type, data_type::kNumKey);
  EXPECT_TRUE(author.IsAuthorField());
  DataFieldDefinition& created = DataField(*root_, 103);
  EXPECT_NE(created.key_flags & key_flag::kCreationDate, 0);
  DataFieldDefinition& deleted = DataField(*root_, 105);
  EXPECT_EQ(deleted.data_type, data_type::kBool);
  EXPECT_TRUE(deleted.IsDeletedFlag());

  DataFieldDefinition& note = DataField(*root_, 104);
  // The text keeps its capitals and its space. The parsed form is held separately in `value_spec`.
  EXPECT_EQ(note.settings->default_text, u"Draft Copy");
  EXPECT_TRUE(std::holds_alternative<ParsedValue>(note.value_spec));

  using Entry = test_support::DefinitionLog::Entry;
  // One message for each replaced type, in field order, with the path as type, table and field
  // plus id. `xc_crdt` was declared as a date and logs nothing, and as the whole log is compared,
  // no other part of the document may log either.
  EXPECT_EQ(reader_.log().entries, (std::vector<Entry>{{1000038, "invoice->rt_invoice->xc_auth(102)"},
                                                       {1000038, "invoice->rt_invoice->xc_del(105)"}}));
}

}  // namespace
}  // namespace vantorel
