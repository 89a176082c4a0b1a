/*
 * Ties attributes of a user to fixed system column names and looks for such columns in an existing
 * table. One constant table serves both directions: from an attribute to its column name, and from
 * a field to the attribute it stands for. UserAttributeColumn prefers the field the definitions
 * assign and falls back to the fixed name. FindSystemNamedColumn asks whether the field's table
 * holds a column under the fixed name.
 */
#include "definitions/columns/user_system_columns.h"

#include <array>
#include <string>

#include "database/schema/existing_schema.h"
#include "database/schema/schema_lookup_name.h"
#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"

namespace vantorel {
namespace {

using enum ReferencedField;

// The size is written out, so a new row also needs a higher count: too many rows fail to compile,
// while a count set too high leaves zeroed entries with empty names that the searches would visit.
// Each attribute has one row.
constexpr std::array<UserSystemColumn, 42> kSystemColumns{{
    {kUserId, u"__uid__"},
    {kRole, u"__role__"},
    {kDisplayName, u"__dname__"},
    {kEmail, u"__email__"},
    {kPassword, u"__passwd__"},
    {kMailProfile, u"__mail_profile__"},
    {kPAdmin, u"__r_admin__"},
    {kPPower, u"__r_power__"},
    {kPDb, u"__r_db__"},
    {kPExport, u"__r_export__"},
    {kPImport, u"__r_import__"},
    {kPGuest, u"__r_guest__"},
    {kPLive, u"__r_live__"},
    {kPManage, u"__r_manage__"},
    {kPStat, u"__r_stat__"},
    {kPUnlock, u"__r_unlock__"},
    // The name does not repeat the mapping's (p_efiles).
    {kPEfiles, u"__r_files__"},
    {kPPubsaves, u"__r_pubsaves__"},
    {kPFimport, u"__r_fimport__"},
    {kPDorequest, u"__r_dorequest__"},
    {kPDoaction, u"__r_doaction__"},
    {kPRepeat, u"__r_repeat__"},
    {kPPubloads, u"__r_publoads__"},
    {kPImpersonate, u"__r_impersonate__"},
    {kFolder, u"__folder__"},
    {kTeam, u"__team__"},
    {kFunction, u"__function__"},
    {kDivision, u"__division__"},
    {kIntId, u"__intid__"},
    {kFirstName, u"__firstname__"},
    {kLastName, u"__lastname__"},
    {kTitle, u"__title__"},
    {kDegree, u"__degree__"},
    {kIntStr, u"__intstr__"},
    {kAssistant, u"__assistant__"},
    {kPhone, u"__phone__"},
    {kMobile, u"__mobile__"},
    {kAddress, u"__address__"},
    {kNotes, u"__notes__"},
    {kSmsAuth, u"__sms_auth__"},
    {kLang, u"__lang__"},
    {kImpersonate, u"__impersonate__"},
}};

}  // namespace

std::span<const UserSystemColumn> UserSystemColumns() { return kSystemColumns; }

// An attribute without a row gives an empty view, which callers have to expect.
std::u16string_view SystemColumnName(ReferencedField attribute) {
  for (const UserSystemColumn& entry : kSystemColumns) {
    if (entry.attribute == attribute) return entry.column;
  }
  return {};
}

// The view may point at the field's own name, so it should not be kept longer than the
// definitions.
std::u16string_view UserAttributeColumn(const DefinitionReferences& references, ReferencedField attribute) {
  if (const FieldDefinition* field = references.Field(attribute)) return field->Name();
  return SystemColumnName(attribute);
}

bool FindSystemNamedColumn(const FieldDefinition& field, const ExistingSchema& snapshot, uint32_t& position,
                           SystemNamedColumn& column) {
  const DefinitionReferences& references = field.document_type().context().references();
  for (const UserSystemColumn& entry : kSystemColumns) {
    // Fields are compared by address, so only the very object held by the references matches, not
    // another field of the same name. If a field serves several attributes, the first row in the
    // table decides.
    if (references.Field(entry.attribute) != &field) continue;
    // This is set before the snapshot is searched, so it can be filled although the answer is
    // false; the position counts only when the answer is true.
    column = SystemNamedColumn{field.node().TableName(), entry.column};
    if (snapshot.columns == nullptr) return false;
    // Both keys stay in local strings because FindColumn receives bare pointers into them, which
    // must remain valid during the call.
    const std::u16string table_key = SchemaLookupName(snapshot.dialect, column.table);
    const std::u16string column_key = SchemaLookupName(snapshot.dialect, column.column);
    position = snapshot.FindColumn({table_key.c_str(), column_key.c_str()});
    return position != ExistingSchema::kNotFound;
  }
  return false;
}

}  // namespace vantorel
