// The validation of the fields: Link (name maps, the type's special fields,
// join targets, data types) and Finish (initial bindings, defaults, erase
// modes, element paths, rights).
#include <charconv>
#include <string>
#include <string_view>

#include "definitions/definition_context.h"
#include "definitions/fields/attached_field_definition.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/attached_document_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"
#include "definitions/validation/location_paths.h"
#include "definitions/validation/validation_messages.h"
#include "definitions/values/data_type_normalisation.h"
#include "definitions/values/parse_value.h"

namespace vantorel {
namespace {

// The location names of the root's field that holds the view type.
bool NamesViewType(const LocationNames& names) {
  return names.size() == 2 && names[0] == u"x_common" && names[1] == u"view_type";
}

// Sets the type's special field that a current field of the root stands for.
void RecordSpecialField(DocumentType& type, FieldDefinition& field, const LocationNames& names) {
  const std::u16string_view name = field.Name();
  // The location is tested before the name, so a field at this location is recorded as the view
  // type whatever it is called. A later match replaces an earlier pointer.
  if (NamesViewType(names)) {
    type.view_type_field = &field;
  } else if (name == u"xc_chdt") {
    type.change_date_field = &field;
  } else if (name == u"xc_chtm") {
    type.change_time_field = &field;
  } else if (name == u"xc_toprnd") {
    type.top_round_field = &field;
  }
}

// The first field of `node`, in ascending id order, whose settings carry
// `name`.
FieldDefinition* FieldWithSettingsName(const NodeDefinition& node, std::u16string_view name) {
  for (const auto& [field_id, field] : node.fields) {
    if (field->settings != nullptr && field->settings->name == name) return field.get();
  }
  return nullptr;
}

// "type->stem(node id)->field(field id)" for a current attached field whose
// mirror field is in the history only.
std::u16string HistoryOnlyDetail(const FieldDefinition& field) {
  const NodeDefinition& node = field.node();
  std::u16string_view stem = node.settings != nullptr ? std::u16string_view(node.settings->name) : u"";
  if (stem.starts_with(kArrayTablePrefix)) stem.remove_prefix(kArrayTablePrefix.size());
  const auto number = [](uint32_t value) {
    char digits[16];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    (void)error;  // ten digits always fit
    return std::u16string(digits, end);
  };
  std::u16string detail(field.document_type().name());
  detail.append(u"->").append(stem).append(u"(").append(number(node.id)).append(u")->");
  detail.append(field.settings->name).append(u"(").append(number(field.id)).append(u")");
  return detail;
}

// Whether a non-zero erase mode makes no sense on the field and is reset.
bool TakesNoEraseMode(const FieldDefinition& field) {
  return field.IsPrimaryKey() || field.IsOwnerKey() || field.IsForeignKey() || field.IsTimestampField() ||
         field.IsAuthorField() || field.IsReaderAuthField() || field.IsLastAuthorField() || field.IsJoinField() ||
         field.IsJoinSizeField() || field.IsUnique() || field.IsDivisionField();
}

// Replaces bits 5-6 and keeps the other flags: kHash (2) becomes 0x40 and kInherit (3) becomes
// 0x60. The last mask keeps a larger mode from reaching bit 7, which must stay 0.
void SetOwnEraseMode(FieldDefinition& field, uint8_t mode) {
  field.field_flags = static_cast<uint8_t>((field.field_flags & ~field_flag::kEraseModeMask) |
                                           ((mode << field_flag::kEraseModeShift) & field_flag::kEraseModeMask));
}

void RemoveValueSpec(FieldDefinition& field) {
  field.value_spec = std::monostate();
  // The ownership bit has to go with the value, or the flags would still claim a text that the
  // field no longer holds.
  field.field_flags &= static_cast<uint8_t>(~field_flag::kValueOwnsText);
}

}  // namespace

// Called by NodeDefinition::InheritLocations. fields_by_name takes current and history fields
// alike, current_fields_by_name only those current for role 1, so a name may occur once per node
// whatever its presence.
bool DataFieldDefinition::Link(NSquemot::GeneralLog& log) {
  NodeDefinition& owner = node();
  DocumentType& type = document_type();
  DefinitionContext& context = type.context();
  if (data_type == data_type::kTime && owner.settings != nullptr) owner.settings->time_fields.push_back(this);
  if (!owner.fields_by_name.Insert(name_, this)) {
    context.ReportDefinitionError(log, kMsgDuplicateFieldName, name_);
    return false;
  }
  if (IsCurrentForFirstRole(*this)) {
    if (owner.IsTypeRoot()) RecordSpecialField(type, *this, LocationNamesOf(*this));
    if (!owner.current_fields_by_name.Insert(name_, this)) {
      context.ReportDefinitionError(log, kMsgDuplicateFieldName, name_);
      return false;
    }
  }
  ResolveJoinTarget();
  NormaliseDataType(DataTypeSettingsOf(context.settings()));
  return true;
}

// Tries the join number, then the pairing within the node, then the owner key's xjoin; a join
// number unknown to the type falls through to the later cases. Finding nothing is no error here:
// join_target keeps its value, and Finish looks for an initial binding if a foreign key still has
// none.
void DataFieldDefinition::ResolveJoinTarget() {
  if (settings == nullptr) return;
  const std::map<uint32_t, FieldDefinition*>& type_fields = document_type().fields_by_id;
  if (IsJoinField() || IsJoinSizeField()) {
    auto found = type_fields.find(settings->join);
    if (found != type_fields.end()) {
      join_target = found->second;
      return;
    }
  }
  if ((key_flags & key_flag::kPairedJoin) != 0) {
    // Every field of the node that names our join number as its xjoin is
    // our pair; the last one is the target.
    for (auto& [field_id, field] : node().fields) {
      // With join number 7, each stored field of this node with xjoin 7 is marked as paired. The
      // IsStored test also guards the downcast below, since attached fields are no
      // DataFieldDefinition.
      if (field->settings == nullptr || field->settings->xjoin != settings->join || !field->IsStored()) continue;
      static_cast<DataFieldDefinition&>(*field).key_flags |= key_flag::kPairedJoin;
      join_target = field.get();
    }
    return;
  }
  if (IsOwnerKey()) {
    auto found = type_fields.find(settings->xjoin);
    if (found != type_fields.end()) join_target = found->second;
  }
}

// Needs the mirror and target that AttachedDocumentDefinition::Link sets, so all nodes are linked
// in an earlier pass. The field's own name is looked up in both nodes: join_target is the match in
// the mirror, target the match in the target array.
bool AttachedFieldDefinition::Link(NSquemot::GeneralLog& log) {
  auto& owner = static_cast<AttachedDocumentDefinition&>(node());
  DefinitionContext& context = document_type().context();
  const std::u16string& own_name = settings->name;
  join_target = owner.mirror != nullptr ? FieldWithSettingsName(*owner.mirror, own_name) : nullptr;
  const bool current = IsCurrentForFirstRole(*this);
  // A current field cannot rest on a mirror field known only to the history. The reverse, a
  // history field over a current one, passes.
  if (join_target != nullptr && current && !IsCurrentForFirstRole(*join_target)) {
    context.ReportDefinitionError(log, kMsgReferencedFieldHistoryOnly, HistoryOnlyDetail(*this));
    return false;
  }
  target = owner.target != nullptr ? FieldWithSettingsName(*owner.target, own_name) : nullptr;
  if (target != nullptr) target->dependents.push_back(this);
  if (join_target == nullptr || target == nullptr) {
    context.ReportDefinitionError(log, kMsgReferencedFieldNotFound, id);
    return false;
  }
  if (target->IsMetaField()) {
    context.ReportDefinitionError(log, kMsgReferencedFieldIsMeta, id);
    return false;
  }
  const std::u16string_view name = target->Name();
  // The key is the target's Name(), not the own settings name. A history field enters only the
  // first map; for a current field a clash in either map is an error.
  if (!owner.fields_by_name.Insert(name, this) || (current && !owner.current_fields_by_name.Insert(name, this))) {
    context.ReportDefinitionError(log, kMsgDuplicateFieldName, id);
    return false;
  }
  return true;
}

bool DataFieldDefinition::Finish(NSquemot::GeneralLog& log) {
  // CheckKeys has already set join_target on the stored key fields of attached nodes. A foreign
  // key still without one must be bound through the role catalog, or the validation fails.
  if (IsForeignKey() && join_target == nullptr && !ResolveInitialBinding(log)) return false;
  return FieldDefinition::Finish(log);
}

// Goes from the join number to a table name and from there to the array whose key field becomes
// the join target. Without settings the number is 0. The error detail tells which lookup failed:
// the number for the first, the table name for the second.
bool DataFieldDefinition::ResolveInitialBinding(NSquemot::GeneralLog& log) {
  DefinitionContext& context = document_type().context();
  const uint32_t join_number = settings != nullptr ? settings->join : 0;
  const auto& bindings = context.role_catalog().initial_bindings();
  auto binding = bindings.find(join_number);
  if (binding == bindings.end()) {
    context.ReportDefinitionError(log, kMsgUnknownInitialBinding, join_number);
    return false;
  }
  if (const ArrayDefinition* array = context.FindArrayByTable(binding->second)) {
    role_flags |= role_flag::kInitialBinding;
    join_target = array->key_field;
    return true;
  }
  context.ReportDefinitionError(log, kMsgUnknownInitialBinding, binding->second);
  return false;
}

bool FieldDefinition::Finish(NSquemot::GeneralLog& log) {
  DefinitionContext& context = document_type().context();
  const bool current = IsCurrentForFirstRole(*this);
  if (HasDefault()) {
    // The default text is parsed as a value if the field is not server-filled or not current. Of
    // the current server-filled fields, only stored primary keys and identities keep their
    // value_spec; the others lose it.
    if (!IsServerFilled() || !current) {
      if (IsStored() && (IsIdentity() || IsConditionalIdentity()) && !current) {
        // A field outside the current view is never filled, so it numbers
        // nothing: its default stands alone.
        value_spec = ParsedValue();
        // The mask is 0x9F, so only the two identity bits, 0x20 and 0x40, are cleared. This is a
        // warning, not a failure: the default text is still parsed below.
        static_cast<DataFieldDefinition&>(*this).option_flags &=
            static_cast<uint8_t>(~(option_flag::kIdentity | option_flag::kConditionalIdentity));
        log.LogUInt64(kMsgIdentityOutsideCurrentView, id);
      }
      ParsedValue value;
      bool is_null = false;
      const std::u16string_view text = settings != nullptr ? std::u16string_view(settings->default_text) : u"";
      if (!ParseValue(log, id, DataType(), Scale(), text, false, value, is_null, field_flags)) {
        context.SetStateBits(kStateDefinitionError);
        return false;
      }
      if (is_null) {
        RemoveValueSpec(*this);
      } else {
        value_spec = std::move(value);
      }
    } else if (!(IsStored() && (IsPrimaryKey() || IsIdentity() || IsConditionalIdentity()))) {
      RemoveValueSpec(*this);
    }
  }

  if (EraseMode() != erase_mode::kNone && TakesNoEraseMode(*this)) {
    // An attached field has no "none" to fall back to here: it goes to kInherit and so follows the
    // field it joins to.
    SetOwnEraseMode(*this, IsStored() ? erase_mode::kNone : erase_mode::kInherit);
    log.LogUInt64(kMsgEraseModeReset, id);
  }
  // Must come after the reset above, which may just have set the mode to kNone: an erase value
  // without a mode is dropped together with its ownership bit.
  if (erase_value.has_value() && EraseMode() == erase_mode::kNone) {
    erase_value.reset();
    field_flags &= static_cast<uint8_t>(~field_flag::kEraseValueOwnsText);
  }

  const LocationNames& names = LocationNamesOf(*this);
  if (!names.empty()) {
    const NodeDefinition* reference = &node();
    // A foreign key that is no initial join measures its names from its key node, searched from
    // the root; other fields measure from their own node.
    if (IsForeignKey() && !IsInitialJoin()) {
      ArrayDefinition* root = document_type().root_array.get();
      reference = root != nullptr ? root->FindKeyNode(this) : nullptr;
      if (reference == nullptr) {
        context.ReportDefinitionError(log, kMsgKeyNodeNotFound, id);
        return false;
      }
    }
    // With names {a, b, c} and a reference list {a} the path is b, c. The node lists must be final
    // by now, which the earlier InheritLocations pass ensures.
    element_path = ElementPathBelow(names, LocationNamesOf(*reference).size());
  }
  BuildRights();
  return true;
}

}  // namespace vantorel
