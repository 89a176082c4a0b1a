// The validation steps on small hand-built models: the location names a node
// derives, the join targets, the type's special fields, defaults and erase
// modes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "definitions/fields/attached_field_definition.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/values/data_type.h"
#include "support/model_builder.h"

namespace vantorel::test_support {
namespace {

using Names = std::vector<std::u16string>;
using Entry = DefinitionLog::Entry;

// A type "t" with the root array 1 ("rt_t") and its pdk.
class SmallModel {
 public:
  // Field 0 is marked as the primary key by hand. Later tests fetch it with fields.at(0) when they
  // need some existing field as a join target.
  SmallModel() : builder_(test_, u"t"), root_(builder_.Root(1, u"rt_t")) {
    builder_.UnlinkedField(root_, 0, u"pdk").key_flags |= key_flag::kPrimaryKey;
  }

  TestContext& test() { return test_; }
  ModelBuilder& builder() { return builder_; }
  ArrayDefinition& root() { return root_; }
  DefinitionLog& log() { return test_.log(); }

 private:
  // The declaration order matters: members are initialised in this order, the builder is
  // constructed from test_, and root_ refers to the array the builder returns.
  TestContext test_;
  ModelBuilder builder_;
  ArrayDefinition& root_;
};

// A node takes the common prefix of its children's lists, then of its
// fields' lists, in ascending id order; an empty list counts only once a
// list was taken.
TEST(LocationInheritance, NodeListIsTheCommonPrefixOfItsChildrenAndFields) {
  // A case gives the lists in the order in which they are taken, because the loops below hand out
  // ascending ids.
  const struct {
    const char* what;
    std::vector<Names> children;  // child arrays 10, 11, ... with these lists
    std::vector<Names> fields;    // fields 100, 101, ... with these lists
    Names expected;
  } cases[] = {
      {"two children share a/b", {{u"a", u"b", u"c"}, {u"a", u"b", u"d"}}, {}, {u"a", u"b"}},
      {"a field without names changes nothing", {{u"a", u"b", u"c"}, {u"a", u"b", u"d"}}, {{}}, {u"a", u"b"}},
      {"empty children before the first list do not count", {{}, {}, {u"a", u"b"}, {u"a", u"c"}}, {}, {u"a"}},
      {"an empty child after the first list empties it for good", {{u"a", u"b"}, {}}, {{u"a", u"b"}}, {}},
      {"a shorter child cuts to its length", {{u"a", u"b", u"c"}, {u"a"}}, {}, {u"a"}},
      {"different first names leave nothing", {{u"x"}, {u"y"}}, {}, {}},
      {"fields alone", {}, {{u"a", u"b", u"c"}, {}, {u"a", u"b"}}, {u"a", u"b"}},
      {"a child's list, then a field's", {{u"a", u"b"}}, {{u"a", u"c"}}, {u"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SmallModel model;
    // The node under test is array 2 below the root and not the root itself, whose own list stays
    // as it is.
    ArrayDefinition& node = model.builder().Array(model.root(), 2, u"rt_t_n");
    // This field is given no location names, so it must leave the expected list alone in every
    // case, like the fields with an empty list.
    model.builder().UnlinkedField(node, 1, u"psk");
    uint32_t child_id = 10;
    for (const Names& names : c.children) {
      ArrayDefinition& child = model.builder().Array(node, child_id, u"rt_t_c" + std::u16string(1, u'0' + child_id));
      // The lists have to be in place before InheritLocations runs, since that call derives the
      // node's list from them.
      child.settings->location_names = names;
      ++child_id;
    }
    // Kept in the order of c.fields, so that index i below means the same field in both vectors.
    std::vector<FieldDefinition*> fields;
    uint32_t field_id = 100;
    for (const Names& names : c.fields) {
      DataFieldDefinition& field =
          model.builder().UnlinkedField(node, field_id, u"f" + std::u16string(1, u'0' + field_id % 10));
      field.settings->location_names = names;
      fields.push_back(&field);
      ++field_id;
    }
    // Called on the root, this also works out the list of array 2 beneath it.
    ASSERT_TRUE(model.root().InheritLocations(model.log()));
    // For a child with a/b and then a field with a/c, the list starts as a/b and is cut to a.
    // Where an empty child follows a/b, the list becomes empty, and the later field with a/b does
    // not bring it back.
    EXPECT_EQ(node.settings->location_names, c.expected);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // The mark depends on the field's own list alone. In the case that ends with an empty node
      // list, field 100 still has a/b and is marked.
      EXPECT_EQ((fields[i]->field_flags & field_flag::kHasLocationNames) != 0, !c.fields[i].empty()) << i;
    }
  }
}

// The child's a/b followed by the field's a would leave a in a node below the root; the root's
// list has to stay empty all the same.
TEST(LocationInheritance, RootListNeverChangesButItsFieldsAreMarked) {
  SmallModel model;
  ArrayDefinition& child = model.builder().Array(model.root(), 2, u"rt_t_n");
  child.settings->location_names = {u"a", u"b"};
  DataFieldDefinition& field = model.builder().UnlinkedField(model.root(), 100, u"f");
  field.settings->location_names = {u"a"};
  ASSERT_TRUE(model.root().InheritLocations(model.log()));
  EXPECT_TRUE(model.root().settings->location_names.empty());
  EXPECT_NE(field.field_flags & field_flag::kHasLocationNames, 0);
  EXPECT_EQ(model.root().LookupField(u"f"), &field);  // linked on the way
}

// The first rule that applies: join number as a field id, the paired join
// through xjoin (the last match wins, every match is paired), an owner key's
// xjoin as a field id.
TEST(JoinTargets, ResolvedByTheFirstRuleThatApplies) {
  // A further field of the root, with the xjoin setting by which a paired join may find it.
  struct Other {
    uint32_t id;
    uint32_t xjoin;
  };
  const struct {
    const char* what;
    uint8_t key_flags;
    uint8_t role_flags;
    uint32_t join;
    uint32_t xjoin;
    std::vector<Other> others;
    // Since 0 stands for no target, a case cannot expect field 0, the root's pdk, as its target.
    uint32_t target;  // 0: none
    // The ids among others that must carry kPairedJoin afterwards; the rest must not.
    std::vector<uint32_t> paired;
  } cases[] = {
      {"join number of a field", key_flag::kJoin, 0, 120, 0, {{120, 0}}, 120, {}},
      {"join-size field", key_flag::kJoinSize, 0, 121, 0, {{120, 0}, {121, 0}}, 121, {}},
      {"join number of no field", key_flag::kJoin, 0, 999, 0, {{120, 0}}, 0, {}},
      {"paired join: the last xjoin match",
       key_flag::kJoin | key_flag::kPairedJoin,
       0,
       7,
       0,
       {{120, 7}, {121, 7}, {122, 8}},
       121,
       {120, 121}},
      {"paired join without a match", key_flag::kJoin | key_flag::kPairedJoin, 0, 7, 0, {{120, 8}}, 0, {}},
      {"a field id before the pairs",
       key_flag::kJoin | key_flag::kPairedJoin,
       0,
       120,
       0,
       {{120, 0}, {121, 120}},
       120,
       {}},
      {"owner key through xjoin", 0, role_flag::kOwnerKey, 0, 120, {{120, 0}}, 120, {}},
      {"owner key's xjoin of no field", 0, role_flag::kOwnerKey, 0, 999, {{120, 0}}, 0, {}},
      {"a plain field joins nothing", 0, 0, 120, 120, {{120, 0}}, 0, {}},
  };
  // In the paired case, join 7 is no field id, so the fields with xjoin 7 are looked for: 120 and
  // 121 are both paired and 121, the later one, becomes the target, while 122 with xjoin 8 is left
  // out. With join 120 the id itself matches, so 121 is not paired although its xjoin is 120.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SmallModel model;
    DataFieldDefinition& subject = model.builder().UnlinkedField(model.root(), 10, u"subject");
    subject.key_flags = c.key_flags;
    subject.role_flags = c.role_flags;
    subject.settings->join = c.join;
    subject.settings->xjoin = c.xjoin;
    for (const Other& other : c.others) {
      // No key flags are set on these fields here, so a kPairedJoin found on one of them later
      // comes from resolving the subject's join.
      model.builder()
          .UnlinkedField(model.root(), other.id, u"f" + std::u16string(1, u'0' + other.id % 10))
          .settings->xjoin = other.xjoin;
    }
    // Join targets are resolved in this call too, so it has to come after the subject and all the
    // other fields exist.
    ASSERT_TRUE(model.root().InheritLocations(model.log()));
    EXPECT_EQ(subject.join_target, c.target == 0 ? nullptr : model.root().fields.at(c.target).get());
    for (const Other& other : c.others) {
      const auto& field = static_cast<const DataFieldDefinition&>(*model.root().fields.at(other.id));
      const bool paired = std::find(c.paired.begin(), c.paired.end(), other.id) != c.paired.end();
      EXPECT_EQ((field.key_flags & key_flag::kPairedJoin) != 0, paired) << other.id;
    }
  }
}

// Only current fields of the root stand for the type's special fields.
TEST(SpecialFields, CurrentRootFieldsByNameOrLocation) {
  // Names the one pointer of the document type that the field is expected to fill; kNone means
  // that all four stay null.
  enum Slot { kNone, kViewType, kChangeDate, kChangeTime, kTopRound };
  const struct {
    const char* what;
    const char16_t* name;
    Names names;
    bool current;
    bool in_root;
    Slot slot;
  } cases[] = {
      {"view type by its location", u"vt", {u"x_common", u"view_type"}, true, true, kViewType},
      {"change date", u"xc_chdt", {u"changed", u"date"}, true, true, kChangeDate},
      {"change time", u"xc_chtm", {}, true, true, kChangeTime},
      {"top round", u"xc_toprnd", {}, true, true, kTopRound},
      {"the location wins over the name", u"xc_chdt", {u"x_common", u"view_type"}, true, true, kViewType},
      {"a longer location is no view type", u"vt", {u"x_common", u"view_type", u"x"}, true, true, kNone},
      {"not current", u"xc_chdt", {}, false, true, kNone},
      {"not in the root", u"xc_chdt", {}, true, false, kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SmallModel model;
    // Outside the root the field goes into array 2 below it, while the call that follows still
    // starts at the root. The field is thus visited but must not fill a slot.
    NodeDefinition& node =
        c.in_root ? static_cast<NodeDefinition&>(model.root()) : model.builder().Array(model.root(), 2, u"rt_t_n");
    DataFieldDefinition& field = model.builder().UnlinkedField(node, 100, c.name, c.current);
    field.settings->location_names = c.names;
    ASSERT_TRUE(model.root().InheritLocations(model.log()));
    const DocumentType& type = model.builder().type();
    // All four pointers are checked in each case, so a field that lands in a second slot fails as
    // well. A field named xc_chdt at x_common/view_type must set view_type_field and leave
    // change_date_field null.
    EXPECT_EQ(type.view_type_field, c.slot == kViewType ? &field : nullptr);
    EXPECT_EQ(type.change_date_field, c.slot == kChangeDate ? &field : nullptr);
    EXPECT_EQ(type.change_time_field, c.slot == kChangeTime ? &field : nullptr);
    EXPECT_EQ(type.top_round_field, c.slot == kTopRound ? &field : nullptr);
  }
}

// What a field's Finish leaves of its default.
TEST(Defaults, ParsedUnlessServerFilledAndCurrent) {
  // The three states value_spec can be in after Finish: empty, a parsed default, or a numbering
  // sequence.
  enum class Kind { kNone, kValue, kSequence };
  const struct {
    const char* what;
    uint8_t data_type;
    uint8_t option_flags;
    uint8_t key_flags;
    uint8_t role_flags;
    bool current;
    const char16_t* text;
    Kind kind;
    // Compared only when kind is kValue; the other rows leave it empty.
    ParsedValue value;
    std::vector<Entry> messages;
  } cases[] = {
      {"empty text default", data_type::kVarc, 0, 0, 0, true, u"", Kind::kValue, ParsedValue::FromText(u""), {}},
      {"empty number default is null", data_type::kNumKey, 0, 0, 0, true, u"", Kind::kNone, {}, {}},
      {"number", data_type::kNumb, 0, 0, 0, true, u"7", Kind::kValue, ParsedValue::FromInteger(7), {}},
      {"server-filled and current: dropped",
       data_type::kDate,
       0,
       key_flag::kCreationDate,
       0,
       true,
       u"2020-01-02",
       Kind::kNone,
       {},
       {}},
      {"server-filled outside the current view: kept",
       data_type::kDate,
       0,
       key_flag::kCreationDate,
       0,
       false,
       u"2020-01-02",
       Kind::kValue,
       ParsedValue::FromTimestamp({2020, 1, 2, 0, 0, 0, 0}),
       {}},
      {"current foreign key: dropped",
       data_type::kNumKey,
       0,
       0,
       role_flag::kForeignKey,
       true,
       u"5",
       Kind::kNone,
       {},
       {}},
      {"current conditional identity keeps its numbering",
       data_type::kNumb,
       option_flag::kConditionalIdentity,
       0,
       0,
       true,
       u"0",
       Kind::kSequence,
       {},
       {}},
      {"conditional identity outside the current view loses it",
       data_type::kNumb,
       option_flag::kConditionalIdentity,
       0,
       0,
       false,
       u"3",
       Kind::kValue,
       ParsedValue::FromInteger(3),
       {{1000123, "100"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SmallModel model;
    DataFieldDefinition& field = model.builder().UnlinkedField(model.root(), 100, u"f", c.current);
    field.data_type = c.data_type;
    field.option_flags = c.option_flags;
    field.key_flags = c.key_flags;
    field.role_flags = c.role_flags;
    field.settings->default_text = c.text;
    // The alternative held before Finish says what the field starts with. A conditional identity
    // starts with a sequence and may end with a plain value: outside the current view, text "3"
    // replaces the sequence by the integer 3 and logs 1000123 with the field's id.
    if (c.option_flags & option_flag::kConditionalIdentity) {
      field.value_spec = KeySequence();
    } else {
      field.value_spec = ParsedValue();  // the reader's mark of a default
    }
    field.join_target = model.root().fields.at(0).get();  // no initial binding asked
    // Finish succeeds even in the case that logs a message, so losing the numbering does not fail
    // the validation of the field.
    ASSERT_TRUE(field.Finish(model.log()));
    EXPECT_EQ(model.log().entries, c.messages);
    switch (c.kind) {
      case Kind::kNone:
        EXPECT_FALSE(field.HasValueSpec());
        break;
      case Kind::kValue:
        // Fatal, because std::get on the next line throws if another alternative is held.
        ASSERT_TRUE(std::holds_alternative<ParsedValue>(field.value_spec));
        EXPECT_EQ(std::get<ParsedValue>(field.value_spec), c.value);
        break;
      case Kind::kSequence:
        EXPECT_TRUE(std::holds_alternative<KeySequence>(field.value_spec));
        break;
    }
    // The field must also stop reporting itself as a conditional identity once its sequence is
    // gone, although the option flag was set before Finish.
    EXPECT_EQ(field.IsConditionalIdentity(), c.kind == Kind::kSequence);
  }
}

// Replaces only the mode bits of field_flags and keeps the other flags. The mode is not masked, so
// it must fit into kEraseModeMask once shifted; a larger value would set bits outside it. The cast
// is needed because the arithmetic is done in int.
void SetOwnEraseMode(FieldDefinition& field, uint8_t mode) {
  field.field_flags =
      static_cast<uint8_t>((field.field_flags & ~field_flag::kEraseModeMask) | (mode << field_flag::kEraseModeShift));
}

// Keys, stamps, authors, joins, unique and division fields keep no erase
// mode: a stored one falls back to none, an attached one to inherit; an erase
// value stays only with a mode.
TEST(EraseModes, KeyAndSystemFieldsAreReset) {
  // Apart from the two plain rows, each case sets exactly one flag, which shows that this flag
  // alone is enough to reset the mode.
  const struct {
    const char* what;
    uint8_t option_flags;
    uint8_t key_flags;
    uint8_t role_flags;
    uint8_t system_flags;
    uint8_t mode;
    bool reset;
  } cases[] = {
      {"plain field keeps its mode", 0, 0, 0, 0, erase_mode::kPure, false},
      {"plain field without a mode", 0, 0, 0, 0, erase_mode::kNone, false},
      {"unique", option_flag::kUnique, 0, 0, 0, erase_mode::kHash, true},
      {"primary key", 0, key_flag::kPrimaryKey, 0, 0, erase_mode::kPure, true},
      {"owner key", 0, 0, role_flag::kOwnerKey, 0, erase_mode::kPure, true},
      {"foreign key", 0, 0, role_flag::kForeignKey, 0, erase_mode::kPure, true},
      {"creation time", 0, key_flag::kCreationTime, 0, 0, erase_mode::kPure, true},
      {"author", option_flag::kAuthor, 0, 0, 0, erase_mode::kHash, true},
      {"reader authorisation", 0, 0, 0, system_flag::kReaderAuth, erase_mode::kPure, true},
      {"last author", 0, 0, 0, system_flag::kLastAuthor, erase_mode::kPure, true},
      {"join", 0, key_flag::kJoin, 0, 0, erase_mode::kPure, true},
      {"join size", 0, key_flag::kJoinSize, 0, 0, erase_mode::kPure, true},
      {"division", 0, 0, role_flag::kDivision, 0, erase_mode::kPure, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SmallModel model;
    DataFieldDefinition& field = model.builder().UnlinkedField(model.root(), 100, u"f");
    field.option_flags = c.option_flags;
    field.key_flags = c.key_flags;
    field.role_flags = c.role_flags;
    field.system_flags = c.system_flags;
    SetOwnEraseMode(field, c.mode);
    // Every case starts with an erase value, even the plain field without a mode, so that the test
    // can see it being dropped.
    field.erase_value = ParsedValue::FromText(u"x");
    // Set as in the test of the defaults, so that Finish asks for no initial binding.
    field.join_target = model.root().fields.at(0).get();
    ASSERT_TRUE(field.Finish(model.log()));
    const uint8_t mode_after = c.reset ? erase_mode::kNone : c.mode;
    EXPECT_EQ(field.OwnEraseMode(), mode_after);
    // Only the plain field with kPure keeps its value. The plain field with kNone loses it too,
    // but without a message, since there was no mode to reset.
    EXPECT_EQ(field.erase_value.has_value(), mode_after != erase_mode::kNone);
    // The outer parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ(model.log().entries, (c.reset ? std::vector<Entry>{{1000154, "100"}} : std::vector<Entry>{}));
  }
}

// The flags are put on the field that is shown and not on the attached field, so a reset here
// means that Finish looked at the target.
TEST(EraseModes, AttachedFieldFallsBackToInherit) {
  const struct {
    const char* what;
    uint8_t target_option_flags;
    uint8_t own_mode;
    uint8_t target_mode;
    uint8_t mode_after;
    bool warned;
  } cases[] = {
      {"own mode on a unique target", option_flag::kUnique, erase_mode::kPure, erase_mode::kNone, erase_mode::kInherit,
       true},
      {"inherit from a plain target", 0, erase_mode::kInherit, erase_mode::kHash, erase_mode::kInherit, false},
      {"own mode on a plain target", 0, erase_mode::kPure, erase_mode::kNone, erase_mode::kPure, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SmallModel model;
    DataFieldDefinition& shown = model.builder().UnlinkedField(model.root(), 100, u"shown");
    shown.option_flags = c.target_option_flags;
    SetOwnEraseMode(shown, c.target_mode);
    AttachedDocumentDefinition& node = model.builder().Attached(model.root(), 2);
    AttachedFieldDefinition& field = model.builder().AttachedField(node, 101, shown);
    // Set by hand, because only Finish is called here; in a validated model the join target of an
    // attached field is the field it shows.
    field.join_target = &shown;
    SetOwnEraseMode(field, c.own_mode);
    ASSERT_TRUE(field.Finish(model.log()));
    // This is the stored mode and not the one in effect: the field that inherits from a target
    // with kHash still answers kInherit.
    EXPECT_EQ(field.OwnEraseMode(), c.mode_after);
    // The message names the attached field, 101, and not its target, 100.
    EXPECT_EQ(model.log().entries, (c.warned ? std::vector<Entry>{{1000154, "101"}} : std::vector<Entry>{}));
  }
}

}  // namespace
}  // namespace vantorel::test_support
