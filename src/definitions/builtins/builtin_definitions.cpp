/*
 * Checks arrays and fields against the built-in lists while a definition is read, and stores
 * pointers to the accepted ones in the role catalogue and the context's references. The checks
 * depend on what was stored before: a child table is compared with its recorded parent, and a
 * listed field counts only in the array recorded for its table. Fields take a detour through the
 * pending list, which is applied once they are kept. A broken rule is reported through Fail and
 * returned as false.
 */
#include "definitions/builtins/builtin_definitions.h"

#include <type_traits>
#include <variant>

#include "definitions/definition_context.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// The generic tables are listed by stem, so the prefix is cut before a lookup: "rt_xprfl" is
// searched as "xprfl". A name without the prefix is searched unchanged.
std::u16string_view BuiltInStemOf(std::u16string_view table_name) {
  return table_name.starts_with(kArrayTablePrefix) ? table_name.substr(kArrayTablePrefix.size()) : table_name;
}

}  // namespace

void PendingFieldRecords::Apply(DefinitionContext& context, FieldDefinition& field) {
  // The alternative held by the slot decides which store receives the pointer; a monostate slot
  // matches neither branch and writes nothing.
  for (const BuiltInFieldSlot& slot : slots_) {
    std::visit(
        [&context, &field](auto which) {
          using Slot = std::decay_t<decltype(which)>;
          if constexpr (std::is_same_v<Slot, CatalogField>) {
            context.role_catalog().Field(which) = &field;
          } else if constexpr (std::is_same_v<Slot, ReferencedField>) {
            context.references().Field(which) = &field;
          }
        },
        slot);
  }
  // Emptied so that the same list can serve the next field without pointing these slots at it too.
  slots_.clear();
}

BuiltInDefinitions::BuiltInDefinitions(DefinitionContext& context, NSquemot::GeneralLog& log)
    : context_(context), log_(log) {}

bool BuiltInDefinitions::CheckTableParent(const ArrayDefinition& array, const NodeDefinition* parent,
                                          std::string_view tag) {
  const BuiltInTable* table = FindBuiltInTable(BuiltInStemOf(array.TableName()));
  if (table == nullptr || !table->parent) return true;
  // The parent must already have gone through RecordArray. While its slot is null the check fails,
  // as it does for a root array whose table requires a parent, since a null `parent` never equals
  // a recorded one.
  const ArrayDefinition* required = context_.role_catalog().Array(*table->parent);
  if (required != nullptr && parent == required) return true;
  Fail(table->wrong_parent_message, tag);
  return false;
}

void BuiltInDefinitions::RecordArray(ArrayDefinition& array) {
  if (array.IsTypeRoot()) {
    switch (KindOf(array.document_type())) {
      case BuiltInType::kMailProfiles:
        context_.references().Array(ReferencedArray::kMailProfileRoot) = &array;
        break;
      case BuiltInType::kOAuthRegistrations:
        context_.references().Array(ReferencedArray::kOAuthRegistrationRoot) = &array;
        break;
      case BuiltInType::kNone:
        break;
    }
  }
  // Independent of the root case above: an array is looked up here whatever its type or depth. The
  // slot is simply overwritten, so the array recorded last is the one that later parent and field
  // checks compare with.
  if (const BuiltInTable* table = FindBuiltInTable(BuiltInStemOf(array.TableName()))) {
    context_.role_catalog().Array(table->slot) = &array;
  }
}

bool BuiltInDefinitions::CheckField(DataFieldDefinition& field, std::string_view tag, std::size_t& counted,
                                    PendingFieldRecords& pending) {
  const NodeDefinition& node = field.node();
  // This list holds full table names, so the name is passed with its prefix, unlike the stem
  // lookup further down. For a type of no built-in kind the result is null and the block is
  // skipped.
  if (const BuiltInTypeTable* table = FindBuiltInTypeTable(KindOf(node.document_type()), node.TableName())) {
    if (const BuiltInTypeField* listed = FindBuiltInTypeField(*table, field.Name())) {
      // Counted before the type check, as the total says how many listed names were found;
      // CheckFieldCount compares it with the table's size.
      ++counted;
      if (!AcceptsType(listed->rule, field.data_type, field.length, field.scale)) {
        Fail(kMsgBuiltInFieldType, tag);
        return false;
      }
      field.role_flags |= role_flag::kBuiltinChecked;
      if (listed->slot) pending.Add(*listed->slot);
    }
  }
  const BuiltInTable* table = FindBuiltInTable(BuiltInStemOf(node.TableName()));
  // Comparing addresses, not just names, keeps out the fields of another array with the same table
  // stem that is not the recorded one. The types of these fields are not tested at this point.
  if (table != nullptr && context_.role_catalog().Array(table->slot) == &node) {
    const BuiltInTableField* listed = FindBuiltInTableField(table->slot, field.Name());
    if (listed != nullptr && !std::holds_alternative<std::monostate>(listed->slot)) pending.Add(listed->slot);
  }
  return true;
}

bool BuiltInDefinitions::CheckFieldCount(const NodeDefinition& node, std::size_t counted) {
  if (!node.HasTable()) return true;
  const BuiltInTypeTable* table = FindBuiltInTypeTable(KindOf(node.document_type()), node.TableName());
  // Equality is enough to prove completeness when each listed field is counted once: the mail
  // folder table lists 7, so a count of 6 means one is absent. Fields outside the list do not
  // affect the count.
  if (table == nullptr || counted == table->field_count) return true;
  Fail(kMsgBuiltInFieldCount, BuiltInStemOf(table->table_name));
  return false;
}

bool BuiltInDefinitions::IsUsersRegister(const DocumentType& type) const {
  return context_.role_catalog().Type(CatalogType::kUsersRegister) == &type;
}

bool BuiltInDefinitions::ApplyUserMapping(DataFieldDefinition& field, std::string_view mapping, std::string_view tag,
                                          PendingFieldRecords& pending) {
  // Only data fields are mapped, and they stand in arrays with their own
  // table.
  auto& array = static_cast<ArrayDefinition&>(field.node());
  const UserFieldMapping* known = FindUserMapping(mapping);
  if (known == nullptr) {
    // Held by reference, so the assignment below writes into the context. Later mapped fields of
    // the users area must then stand in this same array.
    ArrayDefinition*& users_area = context_.references().Array(ReferencedArray::kUsersArea);
    if (users_area == nullptr) users_area = &array;
    (void)log_.LogWide(kMsgUnknownUserMapping, field.Name());  // a warning: reading goes on
    return true;
  }
  if (!AcceptsType(known->rule, field.data_type, field.length, field.scale)) {
    Fail(kMsgUserFieldType, field.Name());
    return false;
  }
  // Runs after the type check, so a field of a wrong type cannot fix an area.
  if (!PlaceMappedField(array, known->area, tag)) return false;
  // Each digest byte takes two hexadecimal digits: a 32-byte digest needs 64 characters, so a
  // field of length 40 is raised to 64, while one of 100 stays as it is.
  if (known->slot == ReferencedField::kPassword) {
    // The column holds the digest as hexadecimal text.
    const std::size_t digest_text_length = 2 * context_.PasswordHashSize();
    if (field.length < digest_text_length) {
      field.length = static_cast<std::uint32_t>(digest_text_length);
      (void)log_.LogUInt64(kMsgPasswordFieldLengthened, digest_text_length);  // a warning: reading goes on
    }
  }
  // Reached only when type and placement are accepted; a field refused above carries neither the
  // flag nor a pending slot.
  field.role_flags |= role_flag::kUserMapped;
  pending.Add(known->slot);
  return true;
}

bool BuiltInDefinitions::PlaceMappedField(ArrayDefinition& array, UserMappingArea area, std::string_view tag) {
  DefinitionReferences& references = context_.references();
  // A reference into the context's table: a null value means the area is still open, and the
  // assignment at the end of the method closes it for every later field.
  ArrayDefinition*& slot = references.Array(AreaReference(area));
  if (slot != nullptr) {
    if (slot == &array) return true;
    Fail(kMsgUserFieldOutsideArea, tag);
    return false;
  }
  // The first field of its area fixes the area; all but the users area hang
  // under the area their rule names.
  if (area != UserMappingArea::kUsers) {
    const ArrayDefinition* required_parent = references.Array(
        area == UserMappingArea::kOAuthScope ? ReferencedArray::kOAuthIdentityArea : ReferencedArray::kUsersArea);
    if (required_parent == nullptr || array.parent != required_parent) {
      Fail(kMsgUserAreaParent, tag);
      return false;
    }
  }
  slot = &array;
  return true;
}

bool BuiltInDefinitions::CheckTypeTables(const DocumentType& type) {
  const BuiltInType kind = KindOf(type);
  // An ordinary type has an empty list of tables, so the loop does not run and the type passes.
  for (const BuiltInTypeTable& table : BuiltInTypeTables(kind)) {
    if (type.arrays_by_table.Find(table.table_name) == nullptr) {
      Fail(kMsgBuiltInTablesMissing, BuiltInTypeLabel(kind));
      return false;
    }
  }
  return true;
}

// The kind comes from the address recorded in the catalogue, not from the type's name, so a type
// that has not been recorded there yet counts as kNone.
BuiltInType BuiltInDefinitions::KindOf(const DocumentType& type) const {
  const RoleCatalog& catalog = context_.role_catalog();
  if (catalog.Type(CatalogType::kMailProfile) == &type) return BuiltInType::kMailProfiles;
  if (catalog.Type(CatalogType::kOAuthRegistration) == &type) return BuiltInType::kOAuthRegistrations;
  return BuiltInType::kNone;
}

// Tags arrive as UTF-8 while names and labels are UTF-16; this overload converts, so that both
// kinds of detail reach the report in one encoding.
void BuiltInDefinitions::Fail(std::uint32_t message_id, std::string_view utf8_detail) {
  context_.ReportDefinitionError(log_, message_id, NSquemot::ToUtf16(utf8_detail));
}

void BuiltInDefinitions::Fail(std::uint32_t message_id, std::u16string_view detail) {
  context_.ReportDefinitionError(log_, message_id, detail);
}

}  // namespace vantorel
