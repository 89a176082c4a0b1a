/*
 * Turns one field start tag into a field definition and enters it in its node. ReadMasterField
 * settles the id and the reserved kind first, because they decide which later attributes are read,
 * then builds an attached field for a node without a table or a data field for one with a table.
 * ReadDataFieldAttributes and ReadEraseAttributes fill in the rest, the data type before the
 * checks that depend on it. A step that fails returns false before the field enters node.fields,
 * and the records collected in pending_records_ are applied only after that entry.
 */
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "definitions/definition_context.h"
#include "definitions/fields/attached_field_definition.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/format/data_type_grammar.h"
#include "definitions/format/decimal_reading.h"
#include "definitions/format/field_attribute_rules.h"
#include "definitions/format/identity_grammar.h"
#include "definitions/format/location_names.h"
#include "definitions/format/system_columns.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"
#include "definitions/reader/definition_reader.h"
#include "definitions/reader/reader_messages.h"
#include "definitions/values/parse_value.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// An empty optional compares unequal to every enumerator, so an ordinary field with its own id is
// never a key here; the two helpers below rely on the same rule.
bool IsPrimaryKeyKind(const std::optional<ReservedFieldKind>& kind) {
  return kind == ReservedFieldKind::kDocumentKey || kind == ReservedFieldKind::kRowKey;
}

bool IsForeignKeyKind(const std::optional<ReservedFieldKind>& kind) {
  return kind == ReservedFieldKind::kForeignDocumentKey || kind == ReservedFieldKind::kForeignRowKey;
}

bool IsJoinKind(const std::optional<ReservedFieldKind>& kind) {
  return kind == ReservedFieldKind::kJoin || kind == ReservedFieldKind::kJoinSize || kind == ReservedFieldKind::kItb;
}

// The flag bits a system column name gives a data field.
void MarkSystemColumn(DataFieldDefinition& field, SystemColumn column) {
  // The marks are spread over four flag sets (option, system, role and key). Each case only adds
  // bits, so what the reserved kind set earlier stays in place.
  switch (column) {
    case SystemColumn::kNone:
      break;
    case SystemColumn::kAuthor:
      field.option_flags |= option_flag::kAuthor;
      break;
    case SystemColumn::kReadingAuthor:
      field.system_flags |= system_flag::kReaderAuth;
      break;
    case SystemColumn::kLastAuthor:
      field.system_flags |= system_flag::kLastAuthor;
      break;
    case SystemColumn::kDeletedFlag:
      field.system_flags |= system_flag::kDeleted;
      break;
    case SystemColumn::kArchivedFlag:
      field.system_flags |= system_flag::kArchived;
      break;
    case SystemColumn::kDeletionMoment:
      field.system_flags |= system_flag::kDeletedAt;
      break;
    case SystemColumn::kArchivingMoment:
      field.system_flags |= system_flag::kArchivedAt;
      break;
    case SystemColumn::kDivision:
      field.role_flags |= role_flag::kDivision;
      break;
    case SystemColumn::kCreationDate:
      field.key_flags |= key_flag::kCreationDate;
      break;
    case SystemColumn::kChangeDate:
      field.key_flags |= key_flag::kChangeDate;
      break;
    case SystemColumn::kCreationTime:
      field.key_flags |= key_flag::kCreationTime;
      break;
    case SystemColumn::kChangeTime:
      field.key_flags |= key_flag::kChangeTime;
      break;
    case SystemColumn::kLabel:
      field.role_flags |= role_flag::kLabel;
      break;
  }
}

}  // namespace

bool DefinitionReader::ReadMasterField(NodeDefinition& node, StartTag& tag, CounterFieldIds& counter) {
  // The member is shared by successive calls: a field that failed halfway may have left records
  // behind, and they must not be applied to this one.
  pending_records_.Clear();
  std::string_view value;
  if (!Value(tag, "xds-id", value)) return false;
  // A missing or empty id becomes 0, and zero or a negative number sends the field down the path
  // that derives its id from the name.
  const std::int64_t xds_id = value.empty() ? 0 : AtoiValue(value);
  if (!Value(tag, "name", value)) return false;
  const std::string name(value);
  if (name.empty()) {
    Fail(kMsgFieldWithoutName, tag.text());
    return false;
  }
  // join= also matches inside xjoin=; whichever stands first counts.
  std::int64_t join = 0;
  if (!Number(tag, "join", join)) return false;

  std::uint32_t id = 0;
  std::optional<ReservedFieldKind> kind;
  std::int64_t join_number = join;
  if (xds_id > 0) {
    // The range is checked before narrowing; without it 4294967297 would be cut to id 1 and pass
    // for another field.
    if (xds_id > std::numeric_limits<std::uint32_t>::max()) {
      Fail(kMsgInvalidFieldId, std::string_view(name));
      return false;
    }
    id = static_cast<std::uint32_t>(xds_id);
  } else {
    ReservedField reserved;
    // Only kAccepted leads on to the use of reserved below; every other outcome reports its
    // message and returns.
    switch (ClassifyFieldWithoutId(name, join, counter, reserved)) {
      case ReservedFieldOutcome::kAccepted:
        break;
      case ReservedFieldOutcome::kNotReserved:
      case ReservedFieldOutcome::kCountersUsedUp:
        Fail(kMsgInvalidFieldId, std::string_view(name));
        return false;
      case ReservedFieldOutcome::kInvalidItbNumber:
        Fail(kMsgInvalidItbNumber, std::string_view(name));
        return false;
    }
    id = reserved.id;
    kind = reserved.kind;
    // Every field keeps its join= number (a foreign key names its initial
    // binding with it); only an itb field takes the number of its name.
    if (kind == ReservedFieldKind::kItb) join_number = reserved.join_number;
  }

  const bool is_attached = !node.HasTable();
  std::unique_ptr<FieldDefinition> field;
  DataFieldDefinition* data_field = nullptr;
  const std::u16string wide_name = NSquemot::ToUtf16(name);
  if (is_attached) {
    field = std::make_unique<AttachedFieldDefinition>(log_, id, node);
  } else {
    auto data = std::make_unique<DataFieldDefinition>(log_, id, node, wide_name);
    // The plain pointer stays valid after the move, which hands over ownership but leaves the
    // object where it is. A null data_field marks an attached field from here on.
    data_field = data.get();
    field = std::move(data);
  }
  // An id of 100 or more that is taken was reported by the field itself.
  if (context_.HasDefinitionError()) return false;

  FieldRoleSettings& settings = *field->settings;
  settings.join = static_cast<std::uint32_t>(join_number);
  settings.name = wide_name;
  std::int64_t xjoin = 0;
  if (!Number(tag, "xjoin", xjoin)) return false;
  settings.xjoin = static_cast<std::uint32_t>(xjoin);

  if (!Value(tag, "x-source", value)) return false;
  const std::string x_source(value);
  // Attached fields do not read meta=.
  bool marked_meta = false;
  if (!is_attached && !Flag(tag, "meta", marked_meta)) return false;
  // The location names depend on the x-source text, the reserved kind and whether the node has a
  // join key, so all of these must be known by now.
  settings.location_names =
      FieldLocationNames(LocationFacts{name, x_source, kind, !is_attached, node.settings->join_key.empty()});
  // An empty x-source is an error only when neither the kind, the node nor the meta mark excuses
  // it, which is why meta= is read first.
  if (x_source.empty() && !MayLackXSource(XSourceFacts{kind, node.IsMetaNode(), !is_attached, marked_meta})) {
    Fail(kMsgFieldWithoutXSource, tag.text());
    return false;
  }

  bool default_present = false;
  std::string default_text;
  // Primary keys do not read default=: ReadDataFieldAttributes gives them a key sequence as their
  // value_spec.
  if (!IsPrimaryKeyKind(kind)) {
    if (!Value(tag, "default", value, &default_present)) return false;
    if (default_present) {
      default_text = value;
      // The default is not parsed here; value_spec only switches to an empty ParsedValue and the
      // text is kept beside it. An identity attribute read later replaces this value_spec.
      field->value_spec = ParsedValue();
      settings.default_text = NSquemot::ToUtf16(default_text);
    }
  }

  // Data fields have their duplicate check inside ReadDataFieldAttributes, so the check in the
  // other branch serves attached fields alone.
  if (data_field != nullptr) {
    if (!ReadDataFieldAttributes(*data_field, tag, kind, default_present, default_text, marked_meta)) return false;
  } else if (node.fields.contains(id)) {
    Fail(kMsgDuplicateFieldInArray, tag.text());
    return false;
  }
  // Meta nodes and meta fields carry no erase settings. ReadDataFieldAttributes must have run
  // before this, since it is what sets the meta bit.
  if (!node.IsMetaNode() && !field->IsMetaField() && !ReadEraseAttributes(*field, tag, is_attached)) return false;

  // The pointer is taken before the move leaves field empty. Both branches above have refused an
  // id already in node.fields, so the emplace really inserts and entered points to a living
  // object.
  FieldDefinition* entered = field.get();
  node.fields.emplace(id, std::move(field));
  pending_records_.Apply(context_, *entered);
  // The key field is set only for a field that stays in the tree.
  if (data_field != nullptr && data_field->IsPrimaryKey()) node.key_field = entered;
  return true;
}

bool DefinitionReader::ReadDataFieldAttributes(DataFieldDefinition& field, StartTag& tag,
                                               const std::optional<ReservedFieldKind>& kind, bool default_present,
                                               std::string_view default_text, bool marked_meta) {
  NodeDefinition& node = field.node();
  const std::string name = NSquemot::ToUtf8(field.Name());
  bool gappy = false;
  // Read for every data field, but it takes effect only on a primary key's sequence or on an
  // identity.
  if (!Flag(tag, "gappy", gappy)) return false;
  if (kind) {
    switch (*kind) {
      case ReservedFieldKind::kDocumentKey:
      case ReservedFieldKind::kRowKey:
        field.key_flags |= key_flag::kPrimaryKey;
        // Assigning the sequence first makes it the active alternative, so the std::get on the
        // next line cannot throw.
        field.value_spec = KeySequence();
        std::get<KeySequence>(field.value_spec).gappy = gappy;
        if (gappy) field.role_flags |= role_flag::kGappy;
        break;
      case ReservedFieldKind::kOwnerRowKey:
      case ReservedFieldKind::kTopDocumentKey:
        field.role_flags |= role_flag::kOwnerKey;
        break;
      case ReservedFieldKind::kForeignDocumentKey:
      case ReservedFieldKind::kForeignRowKey:
        field.role_flags |= role_flag::kForeignKey;
        break;
      case ReservedFieldKind::kJoin:
        field.key_flags |= key_flag::kJoin;
        break;
      case ReservedFieldKind::kJoinSize:
        field.key_flags |= key_flag::kJoinSize;
        break;
      case ReservedFieldKind::kItb:
        // An itb field counts as a join field too; the second bit tells it apart from a plain one.
        field.key_flags |= key_flag::kJoin | key_flag::kPairedJoin;
        break;
    }
  }

  std::string_view value;
  if (!Value(tag, "d-type", value)) return false;
  const std::optional<DataTypeSpec> data_type = ParseDataTypeText(value);
  // Length and scale come out of the same text as the type code, so an unreadable d-type leaves
  // nothing to go on with.
  if (!data_type) {
    Fail(kMsgUnknownDataType, tag.text());
    return false;
  }
  field.data_type = data_type->code;
  field.length = data_type->length;
  field.scale = data_type->scale;

  bool index = false;
  bool required = false;
  bool unique = false;
  if (!Flag(tag, "index", index) || !Flag(tag, "required", required) || !Flag(tag, "unique", unique)) return false;
  if (!Value(tag, "nullable", value)) return false;
  const bool primary_key = IsPrimaryKeyKind(kind);
  // The index attribute is only one input: type, name and the add-on state of the node also count,
  // so the data type must be set before this call.
  if (IsIndexedField(index, field.data_type, name, node.IsAddOn())) {
    field.option_flags |= option_flag::kIndexed | option_flag::kIndexRequested;
  }
  if (required) field.option_flags |= option_flag::kRequired;
  // Foreign keys are told apart because the attribute is judged differently for them. The bit has
  // to be in place before the system column and meta checks below ask whether the field is
  // nullable.
  if (NullableFromAttribute(value, IsForeignKeyKind(kind))) field.option_flags |= option_flag::kNullable;
  // On a primary key unique= is read but has no effect.
  if (unique && !primary_key) field.option_flags |= option_flag::kUnique;

  // A primary key already holds its key sequence, and an identity would overwrite it.
  if (!primary_key && !node.IsMetaNode()) {
    bool identity_present = false;
    if (!Value(tag, "identity", value, &identity_present)) return false;
    if (identity_present) {
      if (field.data_type != data_type::kNumKey && field.data_type != data_type::kNumb) {
        Fail(kMsgIdentityNotNumeric, tag.text());
        return false;
      }
      const std::optional<IdentitySpec> identity = ParseIdentityText(value);
      if (!identity) {
        Fail(kMsgUnknownDataType, tag.text());
        return false;
      }
      // Text that parses can still be refused for its seed and step; both cases report the same
      // message.
      std::optional<KeySequence> made = KeySequence::Make(identity->seed, identity->step);
      if (!made) {
        Fail(kMsgUnknownDataType, tag.text());
        return false;
      }
      // A reference into the optional, whose content is moved into value_spec below, so the
      // sequence must be complete before that move.
      KeySequence& sequence = *made;
      sequence.gappy = gappy;
      if (identity->condition) {
        field.settings->identity_condition = NSquemot::ToUtf16(*identity->condition);
        // With a condition, the default text supplies the value for the other case: default="7"
        // gives an otherwise_value of 7.
        sequence.otherwise_value = AtoiValue(default_text);
        field.option_flags |= option_flag::kConditionalIdentity;
      } else {
        field.option_flags |= option_flag::kIdentity;
      }
      // Replaces the empty ParsedValue that a default= attribute may have put there.
      field.value_spec = std::move(sequence);
      if (gappy) field.role_flags |= role_flag::kGappy;
    }
  }

  SystemColumn column = SystemColumn::kNone;
  if (!node.IsMetaNode()) {
    column = FindSystemColumn(name);
    const SystemColumnCheck check = CheckSystemColumnType(column, field.data_type, field.IsNullable());
    switch (check.verdict) {
      case SystemColumnVerdict::kAccepted:
        break;
      case SystemColumnVerdict::kTypeForced:
        // Only the type code changes; length and scale keep what d-type gave. Reading goes on
        // after the warning, and the later checks and the erase value work with the forced type.
        field.data_type = check.type;
        Warn(kMsgSystemColumnTypeForced,
             ForcedTypeDetail(field.document_type().name(), node.settings->name, field.Name(), field.id));
        break;
      case SystemColumnVerdict::kNotDate:
        Fail(kMsgDateColumnNotDate, tag.text());
        return false;
      case SystemColumnVerdict::kNotTime:
        Fail(kMsgTimeColumnNotTime, tag.text());
        return false;
    }
    MarkSystemColumn(field, column);
    if (field.IsJoinSizeField() && !IsJoinSizeTypeAccepted(field.data_type)) {
      Fail(kMsgTimeColumnNotTime, tag.text());
      return false;
    }
  }
  // This runs before the duplicate check, so whatever it records must wait in pending_records_: a
  // field refused further down then leaves no records in the context.
  if (!node.IsMetaNode() && !builtins_.CheckField(field, tag.text(), builtin_field_count_, pending_records_)) {
    return false;
  }

  if (node.fields.contains(field.id)) {
    Fail(kMsgDuplicateFieldInArray, tag.text());
    return false;
  }
  if (!node.IsMetaNode() && builtins_.IsUsersRegister(field.document_type())) {
    if (!Value(tag, "mapp-to-user", value)) return false;
    if (!value.empty() && !builtins_.ApplyUserMapping(field, value, tag.text(), pending_records_)) return false;
  }

  if (marked_meta) {
    // The meta check comes last because it needs results of the steps above: nullability,
    // identity, the built-in check and the system column, which stays kNone in a meta node.
    const MetaFieldFacts facts{
        .nullable = field.IsNullable(),
        .has_default = default_present,
        .primary_key = primary_key,
        .foreign_key = IsForeignKeyKind(kind),
        .owner_key = kind == ReservedFieldKind::kOwnerRowKey || kind == ReservedFieldKind::kTopDocumentKey,
        .identity = field.IsIdentity() || field.IsConditionalIdentity(),
        .builtin_checked = field.IsBuiltinChecked(),
        .join = IsJoinKind(kind),
        .system_column = column};
    if (!MayBeMetaField(facts)) {
      Fail(kMsgFieldCannotBeMeta, tag.text());
      return false;
    }
    field.system_flags |= system_flag::kMeta;
  }
  return true;
}

bool DefinitionReader::ReadEraseAttributes(FieldDefinition& field, StartTag& tag, bool is_attached) {
  bool messenger = false;
  if (!Flag(tag, "messenger", messenger)) return false;
  if (messenger) {
    // messenger-avoid-join is looked at only when messenger is set; on its own it has no effect.
    field.field_flags |= field_flag::kMessenger;
    bool avoid_join = false;
    if (!Flag(tag, "messenger-avoid-join", avoid_join)) return false;
    if (avoid_join) field.field_flags |= field_flag::kMessengerAvoidsJoins;
  }
  std::string_view value;
  if (!Value(tag, "erase", value)) return false;
  const std::optional<std::uint8_t> mode = EraseModeFromAttribute(value, is_attached);
  if (!mode) {
    Fail(kMsgUnknownEraseMode, tag.text());
    return false;
  }
  // Clears the old mode bits before putting in the new ones, so the messenger bits set above
  // survive. The cast brings the promoted int back to the width of the flags.
  field.field_flags = static_cast<std::uint8_t>((field.field_flags & ~field_flag::kEraseModeMask) |
                                                ((*mode << field_flag::kEraseModeShift) & field_flag::kEraseModeMask));
  if (*mode == erase_mode::kNone) return true;
  if (!Value(tag, "erase-value", value)) return false;
  // Whether a value is taken depends on the mode and on the text; if not, erase_value is left
  // untouched and the field is still accepted.
  if (!TakesEraseValue(*mode, value)) return true;
  // An attached field's type is its target's, which linking finds later; its
  // erase value is kept as the text it is.
  std::uint8_t type = data_type::kText;
  std::uint16_t scale = 0;
  bool nullable = false;
  if (!is_attached) {
    // The cast holds because ReadMasterField passes is_attached as false only when it has built a
    // DataFieldDefinition.
    const auto& data = static_cast<const DataFieldDefinition&>(field);
    type = data.data_type;
    scale = data.scale;
    nullable = data.IsNullable();
  }
  ParsedValue erase_value;
  bool is_null = false;
  // ParseValue is handed the log, so this branch raises no numbered message and only sets the
  // error bit that marks the definition as failed.
  if (!ParseValue(log_, field.id, type, scale, NSquemot::ToUtf16(value), true, erase_value, is_null,
                  field.field_flags)) {
    context_.SetStateBits(kStateDefinitionError);
    return false;
  }
  // A null is stored only for a nullable data field. For the others, and for attached fields,
  // where nullable stays false, a null leaves erase_value as it was without failing.
  if (!is_null || nullable) field.erase_value = std::move(erase_value);
  return true;
}

}  // namespace vantorel
