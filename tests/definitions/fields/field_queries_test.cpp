// The queries of data fields, and the forwarding of attached fields to the
// field they show.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "canonical/canonical_folder.h"
#include "definitions/fields/change_field_roles.h"
#include "definitions/nodes/document_type.h"
#include "support/model_builder.h"

namespace vantorel {
namespace {

using test_support::ModelBuilder;
using test_support::TestContext;

// Builds small document models, sets the raw flag bytes and values of their fields, and compares
// what the queries answer. The fixture holds a data field, a join field and an attached field
// linked to both; its tests change either of the two and ask through the attached field. The other
// tests ask data fields directly. Where a table of rows reuses one field, each row has to
// overwrite what the row before it set. The last test looks up canonical fields by type, table and
// name and checks their roles.
struct FlagQuery {
  const char* name;
  std::function<bool(const FieldDefinition&)> ask;
};

// Turns the query's name into the text shown in a failure trace and into a call of that member.
// The lambda takes the base type, so one entry can ask both the attached field and its target.
#define VANTOREL_QUERY(name)                                         \
  FlagQuery {                                                        \
#name, [](const FieldDefinition& field) { return field.name(); } \
  }

// IsStored, IsMetaField and IsInitialJoin are left out because an attached field answers false to
// them itself, and EraseMode and HasDefault because they start from the attached field's own
// settings.
std::vector<FlagQuery> ForwardedFlagQueries() {
  return {VANTOREL_QUERY(IsDocumentForeignKey),
          VANTOREL_QUERY(IsRowForeignKey),
          VANTOREL_QUERY(IsPrimaryKey),
          VANTOREL_QUERY(IsForeignKey),
          VANTOREL_QUERY(IsOwnerKey),
          VANTOREL_QUERY(IsTopKey),
          VANTOREL_QUERY(IsRowOwnerKey),
          VANTOREL_QUERY(IsKeyOrJoin),
          VANTOREL_QUERY(IsIdentity),
          VANTOREL_QUERY(IsConditionalIdentity),
          VANTOREL_QUERY(IsJoinField),
          VANTOREL_QUERY(IsJoinSizeField),
          VANTOREL_QUERY(IsLabelField),
          VANTOREL_QUERY(IsRequired),
          VANTOREL_QUERY(IsNullable),
          VANTOREL_QUERY(IsUnique),
          VANTOREL_QUERY(IsAuthorField),
          VANTOREL_QUERY(IsReaderAuthField),
          VANTOREL_QUERY(IsLastAuthorField),
          VANTOREL_QUERY(IsBuiltinChecked),
          VANTOREL_QUERY(IsIndexed),
          VANTOREL_QUERY(IsIndexRequested),
          VANTOREL_QUERY(IsTimestampField),
          VANTOREL_QUERY(IsDivisionField),
          VANTOREL_QUERY(IsDeletedFlag),
          VANTOREL_QUERY(IsArchivedFlag),
          VANTOREL_QUERY(IsDeletedAt),
          VANTOREL_QUERY(IsArchivedAt),
          VANTOREL_QUERY(IsServerFilled)};
}

#undef VANTOREL_QUERY

// One data field and an attached field that shows it.
class AttachedFieldTest : public ::testing::Test {
 protected:
  // The data fields are made first, since the attached field is built from the target. The numbers
  // 100, 101 and 102 differ so that a test can tell whose number an answer carries.
  AttachedFieldTest() : builder_(test_, u"doc") {
    ArrayDefinition& root = builder_.Root(1, u"rt_doc");
    target_ = &builder_.Field(root, 100, u"fdk1");
    join_ = &builder_.Field(root, 101, u"tdk");
    AttachedDocumentDefinition& attached = builder_.Attached(root, 2);
    attached_ = &builder_.AttachedField(attached, 102, *target_);
    // Set on the attached field itself: an erase mode of inherit is looked up through this link,
    // not through the target.
    attached_->join_target = join_;
  }

  // Declared before builder_, whose constructor takes it, because members are initialised in the
  // order of their declaration.
  TestContext test_;
  ModelBuilder builder_;
  DataFieldDefinition* target_;
  DataFieldDefinition* join_;
  AttachedFieldDefinition* attached_;
};

// Compares the two answers instead of fixed values, so it proves the forwarding and not the
// meaning of a bit. Four names, four flag bytes and eight bits give 128 settings of the target,
// each put to all 29 queries.
TEST_F(AttachedFieldTest, EveryFlagQueryAnswersAsTheTarget) {
  // Each bit of each flag byte alone, and under both names that the key
  // queries tell apart by their second character.
  for (const std::u16string name : {u"fdk1", u"fsk1", u"tdk", u"tak"}) {
    ModelBuilder other(test_, u"other");
    ArrayDefinition& root = other.Root(1, u"rt_other");
    DataFieldDefinition& target = other.Field(root, 0, name);
    attached_->target = &target;
    for (uint8_t DataFieldDefinition::*byte : {&DataFieldDefinition::option_flags, &DataFieldDefinition::key_flags,
                                               &DataFieldDefinition::role_flags, &DataFieldDefinition::system_flags}) {
      for (int bit = 0; bit < 8; ++bit) {
        // Clears all four bytes, so the bit set next is the only one on and a mix-up between two
        // queries cannot hide behind a bit left from an earlier turn.
        target.option_flags = target.key_flags = target.role_flags = target.system_flags = 0;
        target.*byte = static_cast<uint8_t>(1U << bit);
        for (const FlagQuery& query : ForwardedFlagQueries()) {
          SCOPED_TRACE(std::string(query.name) + " bit " + std::to_string(bit));
          EXPECT_EQ(query.ask(*attached_), query.ask(target));
        }
        // No column of its own, whatever the target is.
        EXPECT_FALSE(attached_->IsStored());
        EXPECT_FALSE(attached_->IsMetaField());
        EXPECT_FALSE(attached_->IsInitialJoin());
      }
    }
    // Puts the fixture's own target back before the model that made the other field goes out of
    // scope.
    attached_->target = target_;
  }
}

TEST_F(AttachedFieldTest, ValueQueriesAnswerAsTheTarget) {
  target_->data_type = data_type::kNumb;
  target_->length = 12;
  target_->scale = 3;
  target_->join_target = join_;
  target_->element_path = {QStringLiteral("head"), QStringLiteral("amount")};
  // These two flags make the target answer true to IsMetaField and IsInitialJoin, so the false
  // answers of the attached field at the end show that it does not pass them on.
  target_->system_flags = system_flag::kMeta;
  target_->role_flags = role_flag::kInitialBinding;

  EXPECT_EQ(attached_->DataType(), data_type::kNumb);
  EXPECT_EQ(attached_->Name(), u"fdk1");
  EXPECT_EQ(attached_->JoinTargetName(), u"tdk");
  EXPECT_EQ(attached_->Length(), 12U);
  EXPECT_EQ(attached_->Scale(), 3U);
  // Id forwards to the target and gives 100, while GetNumber stays with the attached field; code
  // that needs the attached field's own number must not use Id.
  EXPECT_EQ(attached_->Id(), 100U);
  EXPECT_EQ(attached_->GetNumber(), 102U);  // its own number
  ASSERT_NE(attached_->ElementName(), nullptr);
  EXPECT_EQ(*attached_->ElementName(), QStringLiteral("amount"));
  EXPECT_EQ(attached_->DataField(), target_);
  EXPECT_TRUE(target_->IsStored());
  EXPECT_TRUE(target_->IsMetaField());
  EXPECT_TRUE(target_->IsInitialJoin());
  EXPECT_FALSE(attached_->IsStored());
  EXPECT_FALSE(attached_->IsMetaField());
  EXPECT_FALSE(attached_->IsInitialJoin());
}

uint8_t ModeFlags(uint8_t mode) { return static_cast<uint8_t>(mode << field_flag::kEraseModeShift); }

TEST_F(AttachedFieldTest, EraseModeInheritsOnlyWhenAsked) {
  struct Row {
    uint8_t own;
    uint8_t join_target;
    uint8_t expected;
  };
  // The attached field's own mode decides unless it is inherit; then the join target's mode is the
  // answer, even when that is none. Own none with join target hash stays none, so none does not
  // mean unset.
  const Row rows[] = {
      {erase_mode::kNone, erase_mode::kHash, erase_mode::kNone},
      {erase_mode::kPure, erase_mode::kHash, erase_mode::kPure},
      {erase_mode::kHash, erase_mode::kPure, erase_mode::kHash},
      {erase_mode::kInherit, erase_mode::kPure, erase_mode::kPure},
      {erase_mode::kInherit, erase_mode::kNone, erase_mode::kNone},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.own));
    // A second flag shares the byte, so EraseMode has to pick out the mode bits instead of
    // comparing the whole byte.
    attached_->field_flags = ModeFlags(row.own) | field_flag::kHasLocationNames;
    join_->field_flags = ModeFlags(row.join_target);
    target_->field_flags = ModeFlags(erase_mode::kHash);  // the target's mode plays no part
    EXPECT_EQ(attached_->EraseMode(), row.expected);
  }
  // A data field answers its own mode, "inherit" included.
  target_->field_flags = ModeFlags(erase_mode::kInherit);
  EXPECT_EQ(target_->EraseMode(), erase_mode::kInherit);
}

// An attached field looks at its own value_spec: the 5 given to the target leaves the answer
// false, and a key sequence of its own makes it true.
TEST_F(AttachedFieldTest, HasDefaultIsTheAttachedFieldsOwn) {
  EXPECT_FALSE(attached_->HasDefault());
  target_->value_spec = ParsedValue::FromInteger(5);
  EXPECT_FALSE(attached_->HasDefault());
  attached_->value_spec = KeySequence{};
  EXPECT_TRUE(attached_->HasDefault());
}

TEST(DataFieldQueries, HasDefaultLeavesOutKeysAndPlainIdentities) {
  struct Row {
    const char* name;
    bool has_value;
    uint8_t option_flags;
    uint8_t key_flags;
    bool expected;
  };
  // A held value counts as a default except on a primary key or a plain identity. An identity with
  // a condition still has one, so the two identity flags must not be treated alike.
  const Row rows[] = {
      {"no value", false, 0, 0, false},
      {"default value", true, 0, 0, true},
      {"primary key", true, 0, key_flag::kPrimaryKey, false},
      {"plain identity", true, option_flag::kIdentity, 0, false},
      {"identity with condition", true, option_flag::kConditionalIdentity, 0, true},
  };
  TestContext test;
  ModelBuilder builder(test, u"doc");
  DataFieldDefinition& field = builder.Field(builder.Root(1, u"rt_doc"), 100, u"number");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    field.value_spec = std::monostate();
    if (row.has_value) field.value_spec = ParsedValue::FromInteger(1);
    field.option_flags = row.option_flags;
    field.key_flags = row.key_flags;
    EXPECT_EQ(field.HasDefault(), row.expected);
  }
}

TEST(DataFieldQueries, KeyKindsFollowTheSecondCharacterOfTheName) {
  struct Row {
    std::u16string name;
    uint8_t role_flags;
    bool document_foreign, row_foreign, top, row_owner;
  };
  // With the foreign key flag, a second character d means a document key and s a row key; with the
  // owner key flag, d means the top key and a the row owner. The one-letter name carries both
  // flags and still answers false four times, having no second character.
  const Row rows[] = {
      {u"fdk12", role_flag::kForeignKey, true, false, false, false},
      {u"fsk3", role_flag::kForeignKey, false, true, false, false},
      {u"tdk", role_flag::kOwnerKey, false, false, true, false},
      {u"tak", role_flag::kOwnerKey, false, false, false, true},
      // The flag decides first: a name alone makes no key.
      {u"fdk1", 0, false, false, false, false},
      {u"f", role_flag::kForeignKey | role_flag::kOwnerKey, false, false, false, false},
  };
  TestContext test;
  ModelBuilder builder(test, u"doc");
  ArrayDefinition& root = builder.Root(1, u"rt_doc");
  uint32_t id = 100;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name.begin(), row.name.end()));
    DataFieldDefinition& field = builder.Field(root, id++, row.name);
    field.role_flags = row.role_flags;
    EXPECT_EQ(field.IsDocumentForeignKey(), row.document_foreign);
    EXPECT_EQ(field.IsRowForeignKey(), row.row_foreign);
    EXPECT_EQ(field.IsTopKey(), row.top);
    EXPECT_EQ(field.IsRowOwnerKey(), row.row_owner);
  }
}

TEST(DataFieldQueries, ServerFilledAndKeyOrJoinCoverTheirBits) {
  TestContext test;
  ModelBuilder builder(test, u"doc");
  DataFieldDefinition& field = builder.Field(builder.Root(1, u"rt_doc"), 100, u"value");
  EXPECT_FALSE(field.IsServerFilled());
  EXPECT_FALSE(field.IsKeyOrJoin());
  // Without a join target the name is empty.
  EXPECT_EQ(field.JoinTargetName(), u"");
  struct Bit {
    uint8_t DataFieldDefinition::*byte;
    uint8_t mask;
    bool server_filled;
    bool key_or_join;
  };
  // The two answers overlap without either containing the other: primary and foreign keys are
  // both, an owner key is just server filled, and a join is just a key or join. The last two flags
  // are neither.
  const Bit bits[] = {
      {&DataFieldDefinition::key_flags, key_flag::kPrimaryKey, true, true},
      {&DataFieldDefinition::role_flags, role_flag::kOwnerKey, true, false},
      {&DataFieldDefinition::option_flags, option_flag::kAuthor, true, false},
      {&DataFieldDefinition::role_flags, role_flag::kForeignKey, true, true},
      {&DataFieldDefinition::option_flags, option_flag::kIdentity, true, false},
      {&DataFieldDefinition::option_flags, option_flag::kConditionalIdentity, true, false},
      {&DataFieldDefinition::key_flags, key_flag::kCreationDate, true, false},
      {&DataFieldDefinition::key_flags, key_flag::kChangeTime, true, false},
      {&DataFieldDefinition::key_flags, key_flag::kJoin, false, true},
      {&DataFieldDefinition::key_flags, key_flag::kJoinSize, false, true},
      {&DataFieldDefinition::key_flags, key_flag::kPairedJoin, false, false},
      {&DataFieldDefinition::system_flags, system_flag::kLastAuthor, false, false},
  };
  for (const Bit& bit : bits) {
    SCOPED_TRACE(static_cast<int>(bit.mask));
    // Without this the bits of earlier rows would stay on, and the two rows expecting false twice
    // would fail.
    field.option_flags = field.key_flags = field.role_flags = field.system_flags = 0;
    field.*bit.byte = bit.mask;
    EXPECT_EQ(field.IsServerFilled(), bit.server_filled);
    EXPECT_EQ(field.IsKeyOrJoin(), bit.key_or_join);
  }
}

TEST(DataFieldQueries, NormalisationRewritesTheFieldsOwnTypeLengthAndScale) {
  TestContext test;
  ModelBuilder builder(test, u"doc");
  DataFieldDefinition& field = builder.Field(builder.Root(1, u"rt_doc"), 100, u"amount");
  field.data_type = data_type::kCurr;
  field.length = 40;
  field.scale = 10;
  // With usemoney off the currency type becomes a numeric one, its length is cut from 40 to 38 and
  // its scale goes from 10 to 0. The flag has to be set before the settings are derived.
  test.settings().SetFlag(flag::usemoney, false);
  field.NormaliseDataType(DataTypeSettingsOf(test.settings()));
  EXPECT_EQ(field.DataType(), data_type::kNumb);
  EXPECT_EQ(field.Length(), 38U);
  EXPECT_EQ(field.Scale(), 0U);

  field.data_type = data_type::kChar;
  field.length = 9000;
  field.scale = 0;
  // With useblob on, a length of 9000 turns the field into a text type; the length itself stays.
  test.settings().SetFlag(flag::useblob, true);
  field.NormaliseDataType(DataTypeSettingsOf(test.settings()));
  EXPECT_EQ(field.DataType(), data_type::kText);
  EXPECT_EQ(field.Length(), 9000U);
}

// The roles a change gives the fields of the canonical definitions: the
// invoice's customer link, the mail profile's settings, the home folder's
// file row and virtual-directory kind, and the invoice's add-on file rows.
TEST(ChangeFieldRolesTest, TheCanonicalFieldsAnswerTheirRolesInAChange) {
  test_support::CanonicalLoad load;
  ASSERT_TRUE(load.Load());
  ASSERT_TRUE(load.context().ValidateDocumentTypes(load.log()));
  struct Case {
    const char16_t* type;
    const char16_t* table;
    const char16_t* field;
    bool cross_type_link;
    bool profile_setting;
    bool virtual_kind;
    FileRowRole file_role;
  };
  // The role depends on where a field stands and not on its name alone: fdk1 is a cross-type link
  // in the invoice but a profile setting in the mail profile. Rows such as pdk, xc_del and
  // gnrl_rttp check that neighbouring fields get no role.
  const std::vector<Case> cases = {
      {u"invoice", u"rt_invoice", u"fdk1", true, false, false, FileRowRole::kNone},
      {u"invoice", u"rt_invoice", u"pdk", false, false, false, FileRowRole::kNone},
      {u"invoice", u"rt_invoice_xc_add", u"typ", false, false, false, FileRowRole::kType},
      {u"invoice", u"rt_invoice_xc_add", u"size", false, false, false, FileRowRole::kSize},
      {u"invoice", u"rt_invoice_xc_add", u"ref", false, false, false, FileRowRole::kReference},
      {u"x_mail_profile", u"rt_xmlpr", u"imap_srvr", false, true, false, FileRowRole::kNone},
      {u"x_mail_profile", u"rt_xmlpr", u"hdr_prfnm", false, true, false, FileRowRole::kNone},
      {u"x_mail_profile", u"rt_xmlpr", u"fdk1", false, true, false, FileRowRole::kNone},
      {u"x_mail_profile", u"rt_xmlpr", u"xc_del", false, false, false, FileRowRole::kNone},
      {u"x_item_shared", u"rt_xishd", u"gnrl_itmtp", false, false, true, FileRowRole::kNone},
      {u"x_item_shared", u"rt_xishd", u"gnrl_rttp", false, false, false, FileRowRole::kNone},
      {u"x_item_shared", u"rt_xishd", u"bkmprp_type", false, false, false, FileRowRole::kType},
      {u"x_item_shared", u"rt_xishd", u"bkmprp_size", false, false, false, FileRowRole::kSize},
      {u"x_item_shared", u"rt_xishd", u"bkmprp_rfrn", false, false, false, FileRowRole::kReference},
      {u"customer", u"rt_customer", u"pdk", false, false, false, FileRowRole::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table, c.table + std::char_traits<char16_t>::length(c.table)) + "." +
                 std::string(c.field, c.field + std::char_traits<char16_t>::length(c.field)));
    DocumentType* type = load.context().FindDocumentType(c.type);
    ASSERT_NE(type, nullptr);
    ArrayDefinition* array = type->arrays_by_table.Find(c.table);
    ASSERT_NE(array, nullptr);
    FieldDefinition* field = nullptr;
    // The fields are keyed by number, so finding one by name takes a walk over the array.
    for (const auto& [id, candidate] : array->fields) {
      if (candidate->Name() == c.field) field = candidate.get();
    }
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(IsCrossTypeLink(*field), c.cross_type_link);
    EXPECT_EQ(IsProfileSetting(*field), c.profile_setting);
    EXPECT_EQ(IsVirtualDirectoryKind(*field), c.virtual_kind);
    EXPECT_EQ(FileRowRoleOf(*field), c.file_role);
  }
}

}  // namespace
}  // namespace vantorel
