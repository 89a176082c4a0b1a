/*
 * Describes the two built-in document types: their names, their tables with the number of fields
 * each must have, and the type rule of every such field. A type's kind selects its slice of the
 * table list, a table from that slice selects its field rows, and a row may name a reference slot
 * in which the field is to be recorded. The table list and the field list have to be changed
 * together, because readers compare the fields they counted with the number stored for the table.
 */
#include "definitions/builtins/builtin_types.h"

#include <array>

namespace vantorel {
namespace {

using Rule = FieldTypeRule;

// Wider than the two names below, which both begin with it: a type called "x_other" passes the
// prefix test although it has no built-in kind.
constexpr std::u16string_view kBuiltInTypePrefix = u"x_";
constexpr std::u16string_view kMailProfileTypeName = u"x_mail_profile";
constexpr std::u16string_view kOAuthRegistrationTypeName = u"x_oauth_registr";

// Full table names, prefix included, while the generic built-in tables are listed by stem. The
// lookup here must be given the name unshortened.
constexpr std::u16string_view kMailProfiles = u"rt_xmlpr";
constexpr std::u16string_view kMailFolders = u"rt_xmlpr_fldr_fldr";
constexpr std::u16string_view kOAuthClients = u"rt_xoathr";
constexpr std::u16string_view kOAuthScopes = u"rt_xoathr_scps_scp";

// Each type's tables stand together, mail profiles first.
constexpr std::array kTypeTables{
    BuiltInTypeTable{BuiltInType::kMailProfiles, kMailProfiles, 30},
    BuiltInTypeTable{BuiltInType::kMailProfiles, kMailFolders, 7},
    BuiltInTypeTable{BuiltInType::kOAuthRegistrations, kOAuthClients, 11},
    BuiltInTypeTable{BuiltInType::kOAuthRegistrations, kOAuthScopes, 1},
};

// A listed field is counted and type-checked but leaves no pointer behind: the empty slot tells
// the field check to collect nothing.
constexpr BuiltInTypeField Listed(std::u16string_view table, std::u16string_view name, Rule rule) {
  return BuiltInTypeField{table, name, rule, std::nullopt};
}
// Same checks as for a listed field, with a slot in addition, for a field that must be reachable
// later through the context's references.
constexpr BuiltInTypeField Recorded(std::u16string_view table, std::u16string_view name, Rule rule,
                                    ReferencedField slot) {
  return BuiltInTypeField{table, name, rule, slot};
}

// The number of rows per table must equal the count in kTypeTables: 30 and 7 for mail, 11 and 1
// for OAuth. A row added here without raising that count would make a definition holding all the
// fields fail, with 31 counted against 30. The order of the rows has no effect on the result,
// since no name occurs twice within a table.
constexpr std::array kTypeFields{
    Listed(kMailProfiles, u"hdr_prfnm", Rule::kVarc),
    Listed(kMailProfiles, u"hdr_sndnm", Rule::kVarc),
    Listed(kMailProfiles, u"hdr_frmadd", Rule::kVarc),
    Listed(kMailProfiles, u"smtp_srvr", Rule::kVarc),
    Listed(kMailProfiles, u"smtp_usrid", Rule::kVarc),
    Listed(kMailProfiles, u"smtp_pssw", Rule::kVarc),
    Listed(kMailProfiles, u"smtp_scp", Rule::kVarc),
    Listed(kMailProfiles, u"imap_srvr", Rule::kVarc),
    Listed(kMailProfiles, u"imap_usrid", Rule::kVarc),
    Listed(kMailProfiles, u"imap_pssw", Rule::kVarc),
    Listed(kMailProfiles, u"imap_scp", Rule::kVarc),
    Listed(kMailProfiles, u"mthd_new", Rule::kVarc),
    Listed(kMailProfiles, u"mthd_chng", Rule::kVarc),
    Listed(kMailProfiles, u"mthd_dlt", Rule::kVarc),
    Listed(kMailProfiles, u"smtp_sgnn", Rule::kVarcOfThirtyTwoOrMore),
    Listed(kMailProfiles, u"imap_sgnn", Rule::kVarcOfThirtyTwoOrMore),
    Listed(kMailProfiles, u"hdr_mlusr", Rule::kNumKey),
    Listed(kMailProfiles, u"fdk1", Rule::kNumKey),
    Listed(kMailProfiles, u"fdk2", Rule::kNumKey),
    Listed(kMailProfiles, u"smtp_port", Rule::kNumb),
    Listed(kMailProfiles, u"imap_port", Rule::kNumb),
    Listed(kMailProfiles, u"imap_mxnmoflg", Rule::kNumb),
    Listed(kMailProfiles, u"imap_mlinpr", Rule::kNumb),
    Listed(kMailProfiles, u"imap_grnl", Rule::kNumb),
    Listed(kMailProfiles, u"fldr_ngtlst", Rule::kBool),
    Listed(kMailProfiles, u"sntstt_psscnt", Rule::kBool),
    Listed(kMailProfiles, u"sntstt_pssfll", Rule::kBool),
    Listed(kMailProfiles, u"sntstt_pssatt", Rule::kBool),
    Listed(kMailProfiles, u"sntstt_avdfl", Rule::kBool),
    Listed(kMailProfiles, u"imap_avdund", Rule::kBool),
    Listed(kMailFolders, u"mpptp", Rule::kVarc),
    Listed(kMailFolders, u"fldr", Rule::kVarc),
    Listed(kMailFolders, u"dsct", Rule::kBool),
    Listed(kMailFolders, u"prfr", Rule::kBool),
    Listed(kMailFolders, u"rcprf", Rule::kBool),
    Listed(kMailFolders, u"stsn", Rule::kBool),
    Listed(kMailFolders, u"rcstsn", Rule::kBool),
    Recorded(kOAuthClients, u"hdr_clnid", Rule::kVarc, ReferencedField::kOAuthClientId),
    Recorded(kOAuthClients, u"hdr_clnscr", Rule::kVarc, ReferencedField::kOAuthClientSecret),
    Recorded(kOAuthClients, u"hdr_rdrur", Rule::kVarc, ReferencedField::kOAuthRedirectUri),
    Recorded(kOAuthClients, u"hdr_addt", Rule::kVarc, ReferencedField::kOAuthAdditional),
    Listed(kOAuthClients, u"hdr_rfrs", Rule::kBool),
    Listed(kOAuthClients, u"hdr_allscp", Rule::kBool),
    Listed(kOAuthClients, u"hdr_tstur", Rule::kBool),
    Listed(kOAuthClients, u"hdr_bsz", Rule::kNumbOrNumKey),
    Listed(kOAuthClients, u"hdr_vldt", Rule::kNumbOrNumKey),
    Listed(kOAuthClients, u"hdr_user", Rule::kNumKey),
    Listed(kOAuthClients, u"hdr_type", Rule::kCharOrVarcOfOne),
    Recorded(kOAuthScopes, u"vl_", Rule::kVarc, ReferencedField::kOAuthValue),
};

}  // namespace

// Exact comparison, so a longer name that merely begins with one of the two gives kNone.
BuiltInType BuiltInTypeOfName(std::u16string_view type_name) {
  if (type_name == kMailProfileTypeName) return BuiltInType::kMailProfiles;
  if (type_name == kOAuthRegistrationTypeName) return BuiltInType::kOAuthRegistrations;
  return BuiltInType::kNone;
}

bool IsBuiltInTypeName(std::u16string_view type_name) { return type_name.starts_with(kBuiltInTypePrefix); }

// The text completes the error about missing tables. It is empty for kNone, which that check does
// not report, as such a type has no tables to miss.
std::u16string_view BuiltInTypeLabel(BuiltInType type) {
  switch (type) {
    case BuiltInType::kMailProfiles:
      return u"Mail";
    case BuiltInType::kOAuthRegistrations:
      return u"OAuth";
    case BuiltInType::kNone:
      break;
  }
  return {};
}

// The slices are fixed positions in kTypeTables: elements 0 and 1 are the mail tables, 2 and 3 the
// OAuth tables. Inserting or reordering rows there without adjusting these offsets would hand a
// type the tables of the other.
std::span<const BuiltInTypeTable> BuiltInTypeTables(BuiltInType type) {
  switch (type) {
    case BuiltInType::kMailProfiles:
      return std::span(kTypeTables).subspan(0, 2);
    case BuiltInType::kOAuthRegistrations:
      return std::span(kTypeTables).subspan(2, 2);
    case BuiltInType::kNone:
      break;
  }
  return {};
}

// The search stays within the slice of the given type, so an OAuth table name used in a mail
// profile type is not found, and kNone finds nothing whatever the name.
const BuiltInTypeTable* FindBuiltInTypeTable(BuiltInType type, std::u16string_view table_name) {
  for (const BuiltInTypeTable& table : BuiltInTypeTables(type)) {
    if (table.table_name == table_name) return &table;
  }
  return nullptr;
}

std::span<const BuiltInTypeField> BuiltInTypeFields() { return kTypeFields; }

// The table name alone is enough to select the rows, without the type, because the four table
// names differ. The pointer returned leads into the constant list and stays valid.
const BuiltInTypeField* FindBuiltInTypeField(const BuiltInTypeTable& table, std::u16string_view name) {
  for (const BuiltInTypeField& field : kTypeFields) {
    if (field.table_name == table.table_name && field.name == name) return &field;
  }
  return nullptr;
}

}  // namespace vantorel
