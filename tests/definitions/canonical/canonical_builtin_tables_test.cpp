// The built-in tables of the shipped definition folder: each listed field is
// one the load needs, and the folder records what the built-in documents of
// the test data record.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "canonical/canonical_folder.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "read_file.h"
#include "reader/reader_fixture.h"
#include "support/builtin_documents.h"

namespace vantorel::test_support {
namespace {

constexpr uint32_t kCountMismatch = 1000069;
constexpr uint32_t kRegistrationMissing = 1000125;
constexpr uint32_t kProfileMissing = 1000143;

// Removes the field named `field` from the document element named
// `document` of `path`: the whole line that holds its start tag.
void RemoveCanonicalField(const std::string& path, std::string_view document, std::string_view field) {
  std::string text = ReadFile(path);
  const std::size_t start = text.find("<document name=\"" + std::string(document) + "\"");
  ASSERT_NE(start, std::string::npos) << path;
  const std::size_t end = text.find("</document>", start);
  std::size_t tag = text.find("<field ", start);
  const std::string name = " name=\"" + std::string(field) + "\"";
  while (tag < end && text.substr(tag, text.find('>', tag) - tag).find(name) == std::string::npos) {
    tag = text.find("<field ", tag + 1);
  }
  ASSERT_LT(tag, end) << field << " in " << path;
  const std::size_t line = text.rfind('\n', tag) + 1;
  text.erase(line, text.find('\n', tag) + 1 - line);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct RemovalCase {
  const char* document;
  const char* field;
  uint32_t message;
  const char* detail;  // null: not compared
};

std::vector<RemovalCase> RemovalCases() {
  std::vector<RemovalCase> cases;
  for (const char* field :
       {"hdr_prfnm",     "hdr_sndnm",   "hdr_frmadd",    "hdr_mlusr",     "smtp_srvr",     "smtp_port",
        "smtp_usrid",    "smtp_pssw",   "smtp_scp",      "smtp_sgnn",     "fdk1",          "imap_srvr",
        "imap_port",     "imap_usrid",  "imap_pssw",     "imap_scp",      "imap_sgnn",     "fdk2",
        "imap_mxnmoflg", "imap_mlinpr", "imap_grnl",     "imap_avdund",   "mthd_new",      "mthd_chng",
        "mthd_dlt",      "fldr_ngtlst", "sntstt_psscnt", "sntstt_pssfll", "sntstt_pssatt", "sntstt_avdfl"}) {
    cases.push_back({"x_mail_profile", field, kCountMismatch, "xmlpr"});
  }
  for (const char* field : {"mpptp", "fldr", "dsct", "prfr", "rcprf", "stsn", "rcstsn"}) {
    cases.push_back({"x_mail_profile", field, kCountMismatch, "xmlpr_fldr_fldr"});
  }
  for (const char* field : {"hdr_clnid", "hdr_clnscr", "hdr_rdrur", "hdr_addt", "hdr_type", "hdr_rfrs", "hdr_allscp",
                            "hdr_tstur", "hdr_bsz", "hdr_vldt", "hdr_user"}) {
    cases.push_back({"x_oauth_registr", field, kCountMismatch, "xoathr"});
  }
  cases.push_back({"x_oauth_registr", "vl_", kCountMismatch, "xoathr_scps_scp"});
  for (const char* field : {"sttn_trnfld", "xc_auth", "head_name", "xc_del", "xc_arch", "mtch_envsrv", "sttn_vldfrm",
                            "sttn_vldt", "mtch_usrid", "mtch_rlid"}) {
    cases.push_back({"x_action_registr", field, kRegistrationMissing, nullptr});
  }
  for (const char* field : {"head_name", "head_url", "head_pk", "head_usrid", "head_pssw", "body_usrid", "body_pssw",
                            "head_type", "head_dmn", "head_lgtur", "head_lgnsrv", "body_pblc", "body_prvt", "name",
                            "usrid", "rlid", "mtch_vrfstr", "mtch_rlid", "mtch_usrid"}) {
    cases.push_back({"x_web_auth_profile", field, kProfileMissing, nullptr});
  }
  return cases;
}

TEST(CanonicalBuiltInTables, EveryListedFieldIsNeeded) {
  for (const RemovalCase& row : RemovalCases()) {
    SCOPED_TRACE(testing::Message() << row.document << " without " << row.field);
    TemporaryDirectory directory;
    const std::string folder = CopyCanonicalFolder(directory);
    // Role 1 names every field in its current view too; the other roles do
    // not see the built-in types.
    RemoveCanonicalField(folder + "R0000001/history.dad", row.document, row.field);
    RemoveCanonicalField(folder + "R0000001/role.dad", row.document, row.field);

    CanonicalLoad load;
    EXPECT_FALSE(load.Load(folder));
    EXPECT_TRUE(load.context().HasDefinitionError());
    ASSERT_EQ(load.log().entries.size(), 1u);
    EXPECT_EQ(load.log().entries[0].id, row.message);
    if (row.detail != nullptr) {
      EXPECT_EQ(load.log().entries[0].detail, row.detail);
    }
  }
}

std::string Describe(const FieldDefinition* field) {
  if (field == nullptr) return "-";
  return NSquemot::ToUtf8(field->settings->name) + ":" + std::to_string(field->DataType());
}
std::string Describe(const ArrayDefinition* array) {
  return array == nullptr ? "-" : NSquemot::ToUtf8(array->TableName());
}
std::string Describe(const DocumentType* type) { return type == nullptr ? "-" : NSquemot::ToUtf8(type->name()); }

// Every slot the built-in documents fill, described by what it holds.
std::vector<std::string> BuiltInSlots(DefinitionContext& context) {
  std::vector<std::string> slots;
  RoleCatalog& catalog = context.role_catalog();
  slots.push_back(Describe(catalog.Type(CatalogType::kMailProfile)));
  slots.push_back(Describe(catalog.Type(CatalogType::kOAuthRegistration)));
  for (std::size_t i = 0; i < static_cast<std::size_t>(CatalogArray::kArrayCount); ++i) {
    slots.push_back(Describe(catalog.Array(static_cast<CatalogArray>(i))));
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(CatalogField::kCount); ++i) {
    slots.push_back(Describe(catalog.Field(static_cast<CatalogField>(i))));
  }
  const DefinitionReferences& references = context.references();
  slots.push_back(Describe(references.Array(ReferencedArray::kMailProfileRoot)));
  slots.push_back(Describe(references.Array(ReferencedArray::kOAuthRegistrationRoot)));
  for (std::size_t i = static_cast<std::size_t>(ReferencedField::kOAuthClientId);
       i < static_cast<std::size_t>(ReferencedField::kCount); ++i) {
    slots.push_back(Describe(references.Field(static_cast<ReferencedField>(i))));
  }
  return slots;
}

TEST(CanonicalBuiltInTables, RecordTheSlotsOfTheBuiltInTestDocuments) {
  ReaderFixture builder;
  ASSERT_TRUE(builder.ReadMaster(BuiltInDocuments()));
  CanonicalLoad canonical;
  ASSERT_TRUE(canonical.Load());

  const std::vector<std::string> expected = BuiltInSlots(builder.context());
  for (const std::string& slot : expected) EXPECT_NE(slot, "-");
  EXPECT_EQ(BuiltInSlots(canonical.context()), expected);
}

}  // namespace
}  // namespace vantorel::test_support
