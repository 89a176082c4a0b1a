// The column plan of an import against the canonical definitions and their
// three roles: the paths down to the column nodes, the conditional
// identities along them, the users area, and each refusal with its message.
#include "scheduler/import_columns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canonical_suite.h"
#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/node_definition.h"
#include "foundation/text/utf.h"
#include "scheduler/import_files.h"

namespace vantorel {
namespace {

class ImportColumns : public test_support::CanonicalSuite {
 protected:
  static std::vector<uint32_t> Ids(const std::vector<const FieldDefinition*>& fields) {
    std::vector<uint32_t> ids;
    ids.reserve(fields.size());
    for (const FieldDefinition* field : fields) ids.push_back(field->GetNumber());
    return ids;
  }
  // Each path as the tables of its nodes joined by "/".
  static std::vector<std::string> Paths(const ImportColumnPlan& plan) {
    std::vector<std::string> paths;
    paths.reserve(plan.paths.size());
    for (const auto& path : plan.paths) {
      std::string text;
      for (const NodeDefinition* node : path) text += (text.empty() ? "" : "/") + NSquemot::ToUtf8(node->TableName());
      paths.push_back(text);
    }
    return paths;
  }
};

TEST_F(ImportColumns, PlansPathsAndConditionalIdentities) {
  const struct {
    const char* what;
    std::u16string type;
    std::vector<uint32_t> columns;
    std::vector<std::string> paths;
    std::vector<uint32_t> conditional;
    bool users;
  } kCases[] = {
      // Root, an array and an attached document: one path each, the root's
      // empty; the credit number is numbered under its condition.
      {"three nodes", u"invoice", {811, 840, 841, 830, 811}, {"", "rt_invoice_items", "rt_customer"}, {818}, false},
      {"array only", u"invoice", {840}, {"rt_invoice_items"}, {818}, false},
      // A conditional identity that is a column is filled from the record.
      {"identity as column", u"invoice", {818, 811}, {""}, {}, false},
      {"users register", u"users", {110, 113}, {""}, {}, true},
      {"no identity", u"customer", {710}, {""}, {}, false},
  };
  for (const auto& entry : kCases) {
    ImportColumnPlan plan;
    ImportPlanRefusal refusal;
    ASSERT_TRUE(PrepareImportColumns(load_->context(), entry.type, entry.columns, 1, u"job", plan, refusal))
        << entry.what << ": " << refusal.message;
    EXPECT_EQ(plan.type, load_->context().FindDocumentType(entry.type)) << entry.what;
    EXPECT_EQ(Ids(plan.fields), entry.columns) << entry.what;
    EXPECT_EQ(Paths(plan), entry.paths) << entry.what;
    EXPECT_EQ(Ids(plan.conditional_fields), entry.conditional) << entry.what;
    EXPECT_EQ(plan.users, entry.users) << entry.what;
  }
}

TEST_F(ImportColumns, RefusesWithTheMessageAndWhatItNames) {
  const struct {
    const char* what;
    std::u16string type;
    std::vector<uint32_t> columns;
    uint16_t role;
    uint32_t message;
    std::u16string argument;
  } kCases[] = {
      {"type gone", u"nosuch", {811}, 1, kMsgImportStructure, u"job"},
      {"field gone", u"invoice", {811, 99999}, 1, kMsgImportStructure, u"job"},
      {"another type's field", u"invoice", {710}, 1, kMsgImportStructure, u"job"},
      {"meta field", u"customer", {710, 714}, 1, kMsgImportStructure, u"job"},
      {"no role", u"invoice", {811}, 0, kMsgImportNoRight, u"invoice"},
      {"unknown role", u"invoice", {811}, 4, kMsgImportNoRight, u"invoice"},
      // The clerk may change the issue date, not the number.
      {"read-only field", u"invoice", {811, 810}, 2, kMsgImportNoRight, u"810"},
      {"auditor", u"invoice", {811}, 3, kMsgImportNoRight, u"811"},
  };
  for (const auto& entry : kCases) {
    ImportColumnPlan plan;
    ImportPlanRefusal refusal;
    EXPECT_FALSE(PrepareImportColumns(load_->context(), entry.type, entry.columns, entry.role, u"job", plan, refusal))
        << entry.what;
    EXPECT_EQ(refusal.message, entry.message) << entry.what;
    EXPECT_EQ(refusal.argument, entry.argument) << entry.what;
  }
  // The clerk's own columns pass.
  ImportColumnPlan plan;
  ImportPlanRefusal refusal;
  EXPECT_TRUE(PrepareImportColumns(load_->context(), u"invoice", {811, 812}, 2, u"job", plan, refusal))
      << refusal.message << " " << NSquemot::ToUtf8(refusal.argument);
}

TEST(ImportBadValueDetail, NamesRowAndFieldWithinTheLimit) {
  const std::u16string long_name(300, u'a');
  // 250 units, then a pair that would straddle the limit.
  const std::u16string straddling = std::u16string(250, u'b') + u"\U0001F600\U0001F600";
  const struct {
    uint64_t row;
    std::u16string name;
    std::u16string detail;
  } kCases[] = {
      {0, u"issue_date", u"0->issue_date"},
      {12, u"\u010Dislo", u"12->\u010Dislo"},
      {7, long_name, u"7->" + long_name.substr(0, kImportDetailLimit - 3)},
      // "1->" and 250 units leave one unit: the high surrogate is dropped.
      {1, straddling, u"1->" + std::u16string(250, u'b')},
  };
  for (const auto& entry : kCases) {
    const std::u16string detail = ImportBadValueDetail(entry.row, entry.name);
    EXPECT_EQ(detail, entry.detail) << entry.row;
    EXPECT_LE(detail.size(), kImportDetailLimit) << entry.row;
  }
}

}  // namespace
}  // namespace vantorel
