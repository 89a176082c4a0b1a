// The system columns of the user attributes, the resolver every generator
// names user columns with, the rename lookup of a newly mapped field, and
// the attached nodes that show a field.
#include "definitions/columns/user_system_columns.h"

#include <gtest/gtest.h>

#include <set>

#include "column_model.h"
#include "database/schema/existing_schema_fill.h"
#include "definitions/builtins/user_mappings.h"
#include "definitions/columns/dependent_nodes.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

using test_support::ColumnModel;

// Pins the chain from a mapping's name through its slot to the system column, then compares the
// whole column table with the same rows.
TEST(UserSystemColumns, EveryUsersAreaMappingHasItsFixedColumnAndTheChildAreaMappingsNone) {
  // An empty column name says that the mapping has no system column. The order of the rows counts
  // too, since the second loop walks them side by side with the table: a new column must be
  // entered at the same place in both.
  const std::pair<const char*, const char16_t*> rows[] = {
      {"userid", u"__uid__"},
      {"role", u"__role__"},
      {"displayname", u"__dname__"},
      {"email", u"__email__"},
      {"password", u"__passwd__"},
      {"mail_profile", u"__mail_profile__"},
      {"p_admin", u"__r_admin__"},
      {"p_power", u"__r_power__"},
      {"p_db", u"__r_db__"},
      {"p_export", u"__r_export__"},
      {"p_import", u"__r_import__"},
      {"p_guest", u"__r_guest__"},
      {"p_live", u"__r_live__"},
      {"p_manage", u"__r_manage__"},
      {"p_stat", u"__r_stat__"},
      {"p_unlock", u"__r_unlock__"},
      {"p_efiles", u"__r_files__"},
      {"p_pubsaves", u"__r_pubsaves__"},
      {"p_fimport", u"__r_fimport__"},
      {"p_dorequest", u"__r_dorequest__"},
      {"p_doaction", u"__r_doaction__"},
      {"p_repeat", u"__r_repeat__"},
      {"p_publoads", u"__r_publoads__"},
      {"p_impersonate", u"__r_impersonate__"},
      {"folder", u"__folder__"},
      {"team", u"__team__"},
      {"function", u"__function__"},
      {"division", u"__division__"},
      {"intid", u"__intid__"},
      {"firstname", u"__firstname__"},
      {"lastname", u"__lastname__"},
      {"title", u"__title__"},
      {"degree", u"__degree__"},
      {"intstr", u"__intstr__"},
      {"assistant", u"__assistant__"},
      {"phone", u"__phone__"},
      {"mobile", u"__mobile__"},
      {"address", u"__address__"},
      {"notes", u"__notes__"},
      {"sms_auth", u"__sms_auth__"},
      {"lang", u"__lang__"},
      {"impersonate", u"__impersonate__"},
      {"add_role", u""},
      {"oauth_profile", u""},
      {"oauth_negative", u""},
      {"oauth_scope", u""},
  };
  // Collects the slots that have a column. A set, so two names leading to the same slot would
  // count once and the size check would show it.
  std::set<ReferencedField> attributes;
  for (const auto& [name, column] : rows) {
    SCOPED_TRACE(name);
    const UserFieldMapping* mapping = FindUserMapping(name);
    // Must stop here on a missing mapping, because the pointer is read on the next line.
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(SystemColumnName(mapping->slot), std::u16string_view(column));
    if (*column != 0) attributes.insert(mapping->slot);
  }
  // The table of system columns holds exactly these, each once, in this order.
  ASSERT_EQ(UserSystemColumns().size(), attributes.size());
  // Counts table entries, not rows: it moves on only for rows that have a column, so skipped rows
  // do not shift the comparison.
  size_t position = 0;
  for (const auto& [name, column] : rows) {
    if (*column == 0) continue;
    EXPECT_EQ(UserSystemColumns()[position++].attribute, FindUserMapping(name)->slot) << name;
  }
}

// Starts each test with one mapped attribute: the users field "mail" stands for the e-mail
// address, and the other attributes are left without a field by this setup.
class UserColumns : public ::testing::Test {
 protected:
  void SetUp() override {
    email_ = &model_.Add(*model_.users, {u"mail", data_type::kVarc, 200});
    // This entry is what makes the field the e-mail attribute. Adding a field to the users array
    // alone does not, as the "nick" case below shows.
    references().Field(ReferencedField::kEmail) = email_;
  }

  DefinitionReferences& references() { return model_.test.context().references(); }

  // Fills the snapshot with an rt_users table holding just the given columns, in the given order,
  // then looks up the system column for the field. One test calls it twice and expects the first
  // call's columns to be gone, so Fill has to replace the snapshot's content, not add to it.
  bool Find(const FieldDefinition& field, std::initializer_list<const char16_t*> columns, uint32_t& position,
            SystemNamedColumn& found) {
    ExistingSchemaFill fill;
    for (const char16_t* column : columns) {
      StoredColumn stored;
      stored.table = u"rt_users";
      stored.column = column;
      stored.data_type = u"character varying";
      stored.length = 200;
      fill.AddColumn(stored);
    }
    EXPECT_TRUE(fill.Fill(snapshot_, kDialectPostgreSql));
    return FindSystemNamedColumn(field, snapshot_, position, found);
  }

  ColumnModel model_;
  DataFieldDefinition* email_ = nullptr;
  ExistingSchema snapshot_;
};

// Three outcomes: a recorded field gives its own name, an attribute without a field gives its
// system column, and one with neither, such as kAddRole, gives an empty name that a caller has to
// expect.
TEST_F(UserColumns, ResolverNamesTheMappedFieldElseTheSystemColumn) {
  EXPECT_EQ(UserAttributeColumn(references(), ReferencedField::kEmail), u"mail");
  EXPECT_EQ(UserAttributeColumn(references(), ReferencedField::kDisplayName), u"__dname__");
  EXPECT_EQ(UserAttributeColumn(references(), ReferencedField::kPEfiles), u"__r_files__");
  EXPECT_EQ(UserAttributeColumn(references(), ReferencedField::kAddRole), u"");
}

TEST_F(UserColumns, FindsTheSystemColumnOfAMappedField) {
  // Starts at a value no match would give, so the position checked below must come from the
  // lookup.
  uint32_t position = ExistingSchema::kNotFound;
  SystemNamedColumn found;
  // Only the system column exists: it is found, to be renamed.
  ASSERT_TRUE(Find(*email_, {u"pdk", u"__email__"}, position, found));
  // Positions follow the order in which the columns were added: "pdk" is 0 and "__email__" is 1.
  EXPECT_EQ(position, 1u);
  EXPECT_EQ(found.table, u"rt_users");
  EXPECT_EQ(found.column, u"__email__");
  // Missing: nothing to rename, the column is added.
  EXPECT_FALSE(Find(*email_, {u"pdk"}, position, found));
  // The generator asks only when the field's own column is missing, so with
  // both columns present nothing is renamed (see the live upgrade test).
}

// Two different reasons for finding nothing: "nick" is in the users array but recorded for no
// attribute, while "extra_role" is recorded, but for an attribute that has no system column.
TEST_F(UserColumns, NeverForAFieldThatIsNotARecordedAttributeFieldNorForAddRole) {
  auto& other = model_.Add(*model_.users, {u"nick", data_type::kVarc, 20});
  auto& role = model_.Add(*model_.users, {u"extra_role", data_type::kNumb, 5});
  references().Field(ReferencedField::kAddRole) = &role;
  uint32_t position = 0;
  SystemNamedColumn found;
  EXPECT_FALSE(Find(other, {u"__email__", u"__uid__"}, position, found));
  // The tempting names are all present, "__role__" among them. A lookup that made up a name for
  // kAddRole or fell back on the role column would find one, and a rename would then take over a
  // column that belongs to another attribute.
  EXPECT_FALSE(Find(role, {u"__email__", u"__add_role__", u"__role__"}, position, found));
}

// The walk follows the dependents of a field and then theirs, and enters the node of each with the
// given value unless the node is already in the map.
TEST(DependentNodes, MapsEveryShowingNodeOnceDepthFirst) {
  ColumnModel model;
  auto& source = model.Add(*model.root, {u"title", data_type::kVarc, 20});
  auto& first_node = model.orders_builder.Attached(*model.root, 30);
  auto& second_node = model.orders_builder.Attached(*model.child, 31);
  auto& shown = model.orders_builder.AttachedField(first_node, 400, source);
  auto& shown_again = model.orders_builder.AttachedField(first_node, 401, source);
  auto& shown_by_shown = model.orders_builder.AttachedField(second_node, 402, shown);
  // Sets up two levels: 400 and 401 show the source from the first node, and 402 shows 400 from
  // the second. The second node is therefore reached only through 400.
  source.dependents = {&shown, &shown_again};
  shown.dependents = {&shown_by_shown};
  // The second node is entered beforehand with 1, so the walk with 7 would reveal an overwrite.
  std::unordered_map<const NodeDefinition*, int> map{{&second_node, 1}};
  MapDependentNodes(source, map, 7);
  // Three showing fields, but two nodes: 400 and 401 share one entry.
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(&first_node), 7);
  EXPECT_EQ(map.at(&second_node), 1);  // already there: kept
  // The first map could not prove that the walk goes past the first level, as the second node was
  // in it from the start. From an empty map, the node can only get in by way of 400.
  std::unordered_map<const NodeDefinition*, int> fresh;
  MapDependentNodes(source, fresh, 2);
  EXPECT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh.at(&second_node), 2);
}

}  // namespace
}  // namespace vantorel
