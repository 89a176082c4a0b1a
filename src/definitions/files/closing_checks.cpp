#include "definitions/files/closing_checks.h"

#include <array>
#include <span>
#include <string_view>
#include <variant>

#include "definitions/builtins/builtin_tables.h"
#include "definitions/builtins/builtin_types.h"
#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/files/definition_load_messages.h"
#include "definitions/nodes/document_type.h"

namespace vantorel {
namespace {

using enum CatalogArray;

struct CheckedField {
  CatalogArray table;
  std::u16string_view name;
};

constexpr std::array kRegistrationTables{kXactrgs, kXactrgsMtchRlid, kXactrgsMtchUsrid};

// The order in which the types are checked; the first wrong one is named.
constexpr std::array kRegistrationOrder{
    CheckedField{kXactrgs, u"sttn_trnfld"},
    CheckedField{kXactrgs, u"xc_auth"},
    CheckedField{kXactrgs, u"head_name"},
    CheckedField{kXactrgs, u"xc_del"},
    CheckedField{kXactrgs, u"xc_arch"},
    CheckedField{kXactrgs, u"mtch_envsrv"},
    CheckedField{kXactrgs, u"sttn_vldfrm"},
    CheckedField{kXactrgs, u"sttn_vldt"},
    CheckedField{kXactrgsMtchUsrid, u"mtch_usrid"},
    CheckedField{kXactrgsMtchRlid, u"mtch_rlid"},
};

constexpr std::array kProfileTables{kXprfl,           kXprflPrmsPrms, kXprflPrmsPrmsRlid, kXprflPrmsPrmsUsrid,
                                    kXprflMtchVrfstr, kXprflMtchRlid, kXprflMtchUsrid};

constexpr std::array kProfileOrder{
    CheckedField{kXprfl, u"head_name"},
    CheckedField{kXprflPrmsPrms, u"name"},
    CheckedField{kXprfl, u"head_url"},
    CheckedField{kXprfl, u"head_pk"},
    CheckedField{kXprfl, u"head_usrid"},
    CheckedField{kXprfl, u"head_pssw"},
    CheckedField{kXprfl, u"body_usrid"},
    CheckedField{kXprfl, u"body_pssw"},
    CheckedField{kXprflMtchVrfstr, u"mtch_vrfstr"},
    CheckedField{kXprfl, u"head_dmn"},
    CheckedField{kXprfl, u"body_pblc"},
    CheckedField{kXprfl, u"body_prvt"},
    CheckedField{kXprfl, u"head_type"},
    CheckedField{kXprflMtchUsrid, u"mtch_usrid"},
    CheckedField{kXprflMtchRlid, u"mtch_rlid"},
    CheckedField{kXprflPrmsPrmsUsrid, u"usrid"},
    CheckedField{kXprflPrmsPrmsRlid, u"rlid"},
    CheckedField{kXprfl, u"head_lgtur"},
    CheckedField{kXprfl, u"head_lgnsrv"},
};

const FieldDefinition* RecordedField(DefinitionContext& context, const BuiltInFieldSlot& slot) {
  if (const auto* catalog = std::get_if<CatalogField>(&slot)) return context.role_catalog().Field(*catalog);
  if (const auto* referenced = std::get_if<ReferencedField>(&slot)) return context.references().Field(*referenced);
  return nullptr;
}

bool InTables(CatalogArray table, std::span<const CatalogArray> tables) {
  for (CatalogArray listed : tables) {
    if (listed == table) return true;
  }
  return false;
}

// Every table and every required field of those tables is recorded.
bool AllRecorded(DefinitionContext& context, std::span<const CatalogArray> tables) {
  for (CatalogArray table : tables) {
    if (context.role_catalog().Array(table) == nullptr) return false;
  }
  for (const BuiltInTableField& field : BuiltInTableFields()) {
    if (field.required && InTables(field.table, tables) && RecordedField(context, field.slot) == nullptr) {
      return false;
    }
  }
  return true;
}

// The first field in `order` whose type its rule refuses; null when all fit.
const BuiltInTableField* FirstWrongType(DefinitionContext& context, std::span<const CheckedField> order) {
  for (const CheckedField& checked : order) {
    const BuiltInTableField* listed = FindBuiltInTableField(checked.table, checked.name);
    const FieldDefinition* field = listed == nullptr ? nullptr : RecordedField(context, listed->slot);
    if (field == nullptr) continue;
    if (!AcceptsType(listed->rule, field->DataType(), field->Length(), field->Scale())) return listed;
  }
  return nullptr;
}

bool CheckTables(DefinitionContext& context, NSquemot::GeneralLog& log, std::span<const CatalogArray> tables,
                 std::span<const CheckedField> order, uint32_t missing_message, uint32_t type_message) {
  if (!AllRecorded(context, tables)) {
    context.ReportDefinitionError(log, missing_message, std::u16string_view());
    return false;
  }
  if (const BuiltInTableField* wrong = FirstWrongType(context, order)) {
    context.ReportDefinitionError(log, type_message, wrong->name);
    return false;
  }
  return true;
}

}  // namespace

bool CheckBuiltInTypesLoaded(DefinitionContext& context, NSquemot::GeneralLog& log) {
  bool mail = false;
  bool oauth = false;
  for (const DocumentType* type : context.document_types()) {
    mail = mail || type->IsMailProfiles();
    oauth = oauth || type->IsOAuthRegistrations();
    if (mail && oauth) return true;
  }
  const BuiltInType missing = mail ? BuiltInType::kOAuthRegistrations : BuiltInType::kMailProfiles;
  context.ReportDefinitionError(log, kMsgBuiltInTypeMissing, BuiltInTypeLabel(missing));
  return false;
}

bool CheckRegistrationTables(DefinitionContext& context, NSquemot::GeneralLog& log) {
  return CheckTables(context, log, kRegistrationTables, kRegistrationOrder, kMsgRegistrationsMissing,
                     kMsgRegistrationFieldType);
}

bool CheckProfileTables(DefinitionContext& context, NSquemot::GeneralLog& log) {
  return CheckTables(context, log, kProfileTables, kProfileOrder, kMsgProfilesMissing, kMsgProfileFieldType);
}

}  // namespace vantorel
