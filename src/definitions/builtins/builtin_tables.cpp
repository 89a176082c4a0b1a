/*
 * Holds the fixed lists of generic built-in tables and their fields, and searches them from front
 * to back. A table row ties a stem to its catalogue slot and required parent; that slot is then
 * the key under which the field rows are found. A caller therefore resolves the table first and
 * passes its slot on to the field search. The lists are never changed, and a search without a
 * match gives null.
 */
#include "definitions/builtins/builtin_tables.h"

#include <array>

namespace vantorel {
namespace {

using enum CatalogArray;
using Rule = FieldTypeRule;

// The parents form trees under the two top tables, and each row names only its direct parent:
// xprfl_prms_prms_usrid must stand under xprfl_prms_prms, which in turn must stand under xprfl. An
// array placed straight under xprfl with the longer name is refused. The message follows the tree,
// not the level, so all rows of one tree share it.
constexpr std::array kTables{
    BuiltInTable{u"xactrgs", kXactrgs, std::nullopt, kMsgRegistrationTableParent},
    BuiltInTable{u"xactrgs_mtch_usrid", kXactrgsMtchUsrid, kXactrgs, kMsgRegistrationTableParent},
    BuiltInTable{u"xactrgs_mtch_rlid", kXactrgsMtchRlid, kXactrgs, kMsgRegistrationTableParent},
    BuiltInTable{u"xprfl", kXprfl, std::nullopt, kMsgProfileTableParent},
    BuiltInTable{u"xprfl_prms_prms", kXprflPrmsPrms, kXprfl, kMsgProfileTableParent},
    BuiltInTable{u"xprfl_prms_prms_usrid", kXprflPrmsPrmsUsrid, kXprflPrmsPrms, kMsgProfileTableParent},
    BuiltInTable{u"xprfl_prms_prms_rlid", kXprflPrmsPrmsRlid, kXprflPrmsPrms, kMsgProfileTableParent},
    BuiltInTable{u"xprfl_mtch_vrfstr", kXprflMtchVrfstr, kXprfl, kMsgProfileTableParent},
    BuiltInTable{u"xprfl_mtch_rlid", kXprflMtchRlid, kXprfl, kMsgProfileTableParent},
    BuiltInTable{u"xprfl_mtch_usrid", kXprflMtchUsrid, kXprfl, kMsgProfileTableParent},
};

// The slot parameter is the variant, so a row can pass a CatalogField or a ReferencedField
// directly; the alternative chosen here decides where the field's pointer is stored later.
constexpr BuiltInTableField Required(CatalogArray table, std::u16string_view name, BuiltInFieldSlot slot, Rule rule) {
  return BuiltInTableField{table, name, slot, rule, true};
}
// The monostate slot makes the field check pass over the field without collecting it. The rule
// only fills the member, since optional fields are not type-checked.
constexpr BuiltInTableField Optional(CatalogArray table, std::u16string_view name) {
  return BuiltInTableField{table, name, std::monostate{}, Rule::kCharOrVarc, false};
}

// Names repeat between tables: head_name is listed for both kXactrgs and kXprfl, and mtch_usrid
// for three of the arrays, two of them with slots in use under different parents. A row is
// identified by table and name together, and each of these rows needs its own slot, or one field
// would overwrite the pointer of another.
const std::array kFields{
    Required(kXactrgs, u"sttn_trnfld", ReferencedField::kRegistrationTransferField, Rule::kCharOrVarc),
    Required(kXactrgs, u"xc_auth", CatalogField::kRegistrationAuthor, Rule::kNumbOrNumKey),
    Required(kXactrgs, u"head_name", ReferencedField::kRegistrationName, Rule::kCharOrVarc),
    Required(kXactrgs, u"xc_del", CatalogField::kRegistrationDeleted, Rule::kBool),
    Required(kXactrgs, u"xc_arch", CatalogField::kRegistrationArchived, Rule::kBool),
    Required(kXactrgs, u"mtch_envsrv", CatalogField::kRegistrationEnvServer, Rule::kBool),
    Required(kXactrgs, u"sttn_vldfrm", CatalogField::kRegistrationValidFrom, Rule::kMoment),
    Required(kXactrgs, u"sttn_vldt", CatalogField::kRegistrationValidTo, Rule::kMoment),
    Optional(kXactrgs, u"mtch_prndid"),
    Optional(kXactrgs, u"mtch_rqrpdk"),
    Optional(kXactrgs, u"sttn_unusid"),
    Optional(kXactrgs, u"sttn_unrlid"),
    Required(kXactrgsMtchUsrid, u"mtch_usrid", CatalogField::kRegistrationUserId, Rule::kNumbOrNumKey),
    Required(kXactrgsMtchRlid, u"mtch_rlid", CatalogField::kRegistrationRoleId, Rule::kNumbOrNumKey),
    Required(kXprfl, u"head_name", ReferencedField::kProfileHeadName, Rule::kCharOrVarc),
    Required(kXprfl, u"head_url", ReferencedField::kProfileHeadUrl, Rule::kCharOrVarc),
    Required(kXprfl, u"head_pk", ReferencedField::kProfileHeadPk, Rule::kCharOrVarc),
    Required(kXprfl, u"head_usrid", ReferencedField::kProfileHeadUserId, Rule::kCharOrVarc),
    Required(kXprfl, u"head_pssw", ReferencedField::kProfileHeadPassword, Rule::kCharOrVarc),
    Required(kXprfl, u"body_usrid", ReferencedField::kProfileBodyUserId, Rule::kCharOrVarc),
    Required(kXprfl, u"body_pssw", ReferencedField::kProfileBodyPassword, Rule::kCharOrVarc),
    Required(kXprfl, u"head_type", CatalogField::kProfileHeadType, Rule::kCharOrVarc),
    Required(kXprfl, u"head_dmn", ReferencedField::kProfileHeadDomain, Rule::kCharOrVarc),
    Required(kXprfl, u"head_lgtur", ReferencedField::kProfileHeadLogoutUrl, Rule::kCharOrVarc),
    Required(kXprfl, u"head_lgnsrv", ReferencedField::kProfileHeadLoginService, Rule::kCharOrVarc),
    Required(kXprfl, u"body_pblc", ReferencedField::kProfileBodyPublic, Rule::kCharOrVarc),
    Required(kXprfl, u"body_prvt", ReferencedField::kProfileBodyPrivate, Rule::kCharOrVarc),
    Required(kXprflPrmsPrms, u"name", ReferencedField::kProfileName, Rule::kCharOrVarc),
    Required(kXprflPrmsPrmsUsrid, u"usrid", CatalogField::kProfileUserId, Rule::kNumbOrNumKey),
    Required(kXprflPrmsPrmsRlid, u"rlid", CatalogField::kProfileRoleId, Rule::kNumbOrNumKey),
    Required(kXprflMtchVrfstr, u"mtch_vrfstr", ReferencedField::kProfileMatchVerifyString, Rule::kCharOrVarc),
    Required(kXprflMtchRlid, u"mtch_rlid", CatalogField::kProfileMatchRoleId, Rule::kNumbOrNumKey),
    Required(kXprflMtchUsrid, u"mtch_usrid", CatalogField::kProfileMatchUserId, Rule::kNumbOrNumKey),
};

}  // namespace

// The span refers to an array of static lifetime, so callers may keep it, and pointers to its
// elements, for the rest of the run.
std::span<const BuiltInTable> BuiltInTables() { return kTables; }

// The whole stem must match. "xprfl" is also the start of longer stems, so a prefix comparison
// would take xprfl_mtch_rlid for the top table. The caller removes the table prefix first; a name
// that still has it is not found.
const BuiltInTable* FindBuiltInTable(std::u16string_view stem) {
  for (const BuiltInTable& table : kTables) {
    if (table.stem == stem) return &table;
  }
  return nullptr;
}

std::span<const BuiltInTableField> BuiltInTableFields() { return kFields; }

// Both parts of the key are compared: with only the name, a search for head_name in kXprfl would
// stop at the row of kXactrgs, which comes first.
const BuiltInTableField* FindBuiltInTableField(CatalogArray table, std::u16string_view name) {
  for (const BuiltInTableField& field : kFields) {
    if (field.table == table && field.name == name) return &field;
  }
  return nullptr;
}

}  // namespace vantorel
