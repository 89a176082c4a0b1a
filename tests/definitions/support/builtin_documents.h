#pragma once
// The built-in document types as test data: the mail profiles, the OAuth
// client registrations, and one type each for the action-registration and
// the web-authentication tables, with every listed field in the type the
// server requires and the system fields their procedures read. The canonical
// definitions the server ships describe the same types; a test that loads
// both compares what they record.
#include <string>
#include <vector>

#include "support/definition_text_builder.h"

namespace vantorel::test_support {

struct BuiltInFieldRow {
  const char* name;
  const char* d_type;
  // Reserved names (foreign keys) are written without xds-id.
  bool reserved = false;
};

struct BuiltInArrayRow {
  const char* id;
  const char* previous;  // empty for the root
  const char* table;
  std::vector<BuiltInFieldRow> fields;
};

struct BuiltInDocumentRow {
  const char* name;
  const char* short_name;
  unsigned first_field_id;  // the xds-id of the first listed field; the others follow
  std::vector<BuiltInArrayRow> arrays;
};

inline const std::vector<BuiltInDocumentRow>& BuiltInDocumentRows() {
  static const std::vector<BuiltInDocumentRow> rows{
      {"x_mail_profile",
       "mlpr",
       5000,
       {{"1", "", "xmlpr", {{"hdr_prfnm", "varc(100)"},   {"hdr_sndnm", "varc(100)"},  {"hdr_frmadd", "varc(200)"},
                            {"smtp_srvr", "varc(200)"},   {"smtp_usrid", "varc(100)"}, {"smtp_pssw", "varc(100)"},
                            {"smtp_scp", "varc(200)"},    {"imap_srvr", "varc(200)"},  {"imap_usrid", "varc(100)"},
                            {"imap_pssw", "varc(100)"},   {"imap_scp", "varc(200)"},   {"mthd_new", "varc(50)"},
                            {"mthd_chng", "varc(50)"},    {"mthd_dlt", "varc(50)"},    {"smtp_sgnn", "varc(32)"},
                            {"imap_sgnn", "varc(32)"},    {"hdr_mlusr", "num-key"},    {"fdk1", "num-key", true},
                            {"fdk2", "num-key", true},    {"smtp_port", "numb(5)"},    {"imap_port", "numb(5)"},
                            {"imap_mxnmoflg", "numb(5)"}, {"imap_mlinpr", "numb(5)"},  {"imap_grnl", "numb(5)"},
                            {"fldr_ngtlst", "bool"},      {"sntstt_psscnt", "bool"},   {"sntstt_pssfll", "bool"},
                            {"sntstt_pssatt", "bool"},    {"sntstt_avdfl", "bool"},    {"imap_avdund", "bool"}}},
        {"2",
         "1",
         "xmlpr_fldr_fldr",
         {{"mpptp", "varc(50)"},
          {"fldr", "varc(200)"},
          {"dsct", "bool"},
          {"prfr", "bool"},
          {"rcprf", "bool"},
          {"stsn", "bool"},
          {"rcstsn", "bool"}}}}},
      {"x_oauth_registr",
       "oathr",
       5100,
       {{"1",
         "",
         "xoathr",
         {{"hdr_clnid", "varc(100)"},
          {"hdr_clnscr", "varc(100)"},
          {"hdr_rdrur", "varc(500)"},
          {"hdr_addt", "varc(500)"},
          {"hdr_rfrs", "bool"},
          {"hdr_allscp", "bool"},
          {"hdr_tstur", "bool"},
          {"hdr_bsz", "numb(5)"},
          {"hdr_vldt", "numb(10)"},
          {"hdr_user", "num-key"},
          {"hdr_type", "char"},
          {"xc_del", "bool"},
          {"xc_arch", "bool"}}},
        {"2", "1", "xoathr_scps_scp", {{"vl_", "varc(100)"}}}}},
      {"x_action_registr",
       "actrgs",
       5200,
       {{"1",
         "",
         "xactrgs",
         {{"sttn_trnfld", "varc(100)"},
          {"xc_auth", "num-key"},
          {"head_name", "varc(100)"},
          {"xc_del", "bool"},
          {"xc_arch", "bool"},
          {"mtch_envsrv", "bool"},
          {"sttn_vldfrm", "datetime"},
          {"sttn_vldt", "datetime"},
          {"mtch_prndid", "num-key"},
          {"mtch_rqrpdk", "num-key"},
          {"sttn_unusid", "num-key"},
          {"sttn_unrlid", "numb(5)"}}},
        {"2", "1", "xactrgs_mtch_usrid", {{"mtch_usrid", "num-key"}}},
        {"3", "1", "xactrgs_mtch_rlid", {{"mtch_rlid", "numb(5)"}}}}},
      {"x_web_auth_profile",
       "prfl",
       5300,
       {{"1",
         "",
         "xprfl",
         {{"head_name", "varc(100)"},
          {"head_url", "varc(500)"},
          {"head_pk", "varc(500)"},
          {"head_usrid", "varc(100)"},
          {"head_pssw", "varc(100)"},
          {"body_usrid", "varc(100)"},
          {"body_pssw", "varc(100)"},
          {"head_type", "char"},
          {"head_dmn", "varc(200)"},
          {"head_lgtur", "varc(500)"},
          {"head_lgnsrv", "varc(100)"},
          {"body_pblc", "varc(2000)"},
          {"body_prvt", "varc(2000)"},
          {"xc_del", "bool"},
          {"xc_arch", "bool"}}},
        {"2", "1", "xprfl_prms_prms", {{"name", "varc(100)"}}},
        {"3", "2", "xprfl_prms_prms_usrid", {{"usrid", "num-key"}}},
        {"4", "2", "xprfl_prms_prms_rlid", {{"rlid", "numb(5)"}}},
        {"5", "1", "xprfl_mtch_vrfstr", {{"mtch_vrfstr", "varc(200)"}}},
        {"6", "1", "xprfl_mtch_rlid", {{"mtch_rlid", "numb(5)"}}},
        {"7", "1", "xprfl_mtch_usrid", {{"mtch_usrid", "num-key"}}}}},
  };
  return rows;
}

// One built-in document as a master type: the root keyed by pdk, every
// other array by psk with its tak and tdk.
inline TypeSpec BuiltInDocument(const BuiltInDocumentRow& row) {
  TypeSpec type = Document({{"name", row.name}, {"short", row.short_name}});
  unsigned next_id = row.first_field_id;
  for (const BuiltInArrayRow& array_row : row.arrays) {
    const std::string path = std::string("/") + row.short_name + "/" + array_row.table;
    ArraySpec array = Array({{"id", array_row.id}, {"table", array_row.table}, {"basic", "true"}});
    if (*array_row.previous == '\0') {
      array.attributes.Set("distance", "0");
      array.fields.push_back(Field({{"name", "pdk"}, {"d-type", "num-key"}}));
    } else {
      array.attributes.Set("previous", array_row.previous);
      array.fields.push_back(Field({{"name", "psk"}, {"x-source", path + "/item"}, {"d-type", "num-key"}}));
      array.fields.push_back(Field({{"name", "tak"}, {"d-type", "num-key"}}));
      array.fields.push_back(Field({{"name", "tdk"}, {"d-type", "num-key"}}));
    }
    for (const BuiltInFieldRow& field_row : array_row.fields) {
      FieldSpec field = Field({{"name", field_row.name}});
      if (!field_row.reserved) field.attributes.Set("xds-id", std::to_string(next_id++));
      field.attributes.Set("x-source", path + "/" + field_row.name).Set("d-type", field_row.d_type);
      array.fields.push_back(std::move(field));
    }
    type.arrays.push_back(std::move(array));
  }
  return type;
}

// The built-in document of that type name; throws when there is none.
inline TypeSpec BuiltInDocument(std::string_view name) {
  for (const BuiltInDocumentRow& row : BuiltInDocumentRows()) {
    if (row.name == name) return BuiltInDocument(row);
  }
  throw std::out_of_range("no built-in document " + std::string(name));
}

inline std::vector<TypeSpec> BuiltInDocuments() {
  std::vector<TypeSpec> types;
  for (const BuiltInDocumentRow& row : BuiltInDocumentRows()) types.push_back(BuiltInDocument(row));
  return types;
}

}  // namespace vantorel::test_support
