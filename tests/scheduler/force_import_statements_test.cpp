// The statements of a forced import run on the scripted SQL Server driver:
// the call texts and parameters of new and update rows of a root table and
// an array, texts of wide tables, the answers that stop a run, and the
// stamping of touched documents.
#include "scheduler/force_import_statements.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "force_import_world.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

using test_support::ArrayModel;
using test_support::RowValues;
using test_support::ScriptedForceImportTest;

// Role 1 has the node and every field of it.
void InFirstRole(ArrayDefinition& array) {
  array.settings->current_presence[0] = 1;
  for (auto& [id, field] : array.fields) field->settings->current_presence[0] = 1;
}

// An array below the model's root with its keys and `width` numbers.
ArrayDefinition& WideArray(ArrayModel& model, size_t width) {
  ArrayDefinition& wide = model.builder.Array(*model.root, 12, u"rt_wide");
  wide.key_field = &model.Add(wide, u"psk", data_type::kNumKey, 0, 0, key_flag::kPrimaryKey);
  model.Add(wide, u"tdk", data_type::kNumKey, 0, 0, 0, role_flag::kOwnerKey);
  model.Add(wide, u"tak", data_type::kNumKey, 0, 0, 0, role_flag::kOwnerKey);
  for (size_t i = 0; i < width; ++i) model.Add(wide, u"n" + NSquemot::ToUtf16(std::to_string(i)), data_type::kNumKey);
  InFirstRole(wide);
  return wide;
}

// "{? = call name(?,?,...)}" with `markers` markers after the status.
std::u16string CallText(const std::u16string& name, size_t markers) {
  std::u16string text = u"{? = call " + name + u"(";
  for (size_t i = 0; i < markers; ++i) text.append(i == 0 ? u"?" : u",?");
  return text + u")}";
}

int64_t BoundInt64(const test_support::FakeBoundParameter& parameter) {
  int64_t value = 0;
  if (parameter.bytes.size() == sizeof value) std::memcpy(&value, parameter.bytes.data(), sizeof value);
  return value;
}

class ForceImportStatementsTest : public ScriptedForceImportTest {
 protected:
  ForceImportStatementsTest() {
    InFirstRole(*model_.root);
    InFirstRole(*model_.items);
  }
  ArrayModel model_;
};

// Each row kind goes to main through pn_ (new) or ps_ (update) and to the
// archive through ps_, the values first, then what the table kind adds.
TEST_F(ForceImportStatementsTest, RowsCallTheRowRoutinesOfBothDatabases) {
  const struct {
    const char* name;
    bool root;
    bool new_row;
    std::vector<std::u16string> calls;
  } kCases[] = {
      {"new root row", true, true, {CallText(u"pn_orders", 3), CallText(u"ps_orders", 8)}},
      {"updated root row", true, false, {CallText(u"ps_orders", 3), CallText(u"ps_orders", 8)}},
      {"new array row", false, true, {CallText(u"pn_orders_items", 6), CallText(u"ps_orders_items", 7)}},
      {"updated array row", false, false, {CallText(u"ps_orders_items", 6), CallText(u"ps_orders_items", 7)}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<ForceImportRun> run = BegunRun();
    ForceImportTableStatements statements(*run);
    ASSERT_TRUE(statements.Prepare(c.root ? *model_.root : *model_.items));
    RowValues row(statements.fields());
    ASSERT_EQ(row.values().size(), c.root ? 3U : 4U);
    row[0].SetInt64(1234);
    ASSERT_TRUE(statements.SaveRow(row.values(), {2, c.new_row, u"7"}));
    ASSERT_TRUE(statements.Finish());
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_TRUE(Logged().empty());
    // The bound parameters of the archive call: the status, the values,
    // then the table kind's own.
    const auto& bound = driver_.bound_parameters;
    const size_t values = row.values().size();
    const size_t archive = bound.size() - (c.root ? values + 6 : values + 4);
    ASSERT_LT(archive, bound.size());
    EXPECT_EQ(bound[archive].direction, SQL_PARAM_OUTPUT);
    EXPECT_EQ(BoundInt64(bound[archive + 1]), 1234);
    const size_t own = archive + 1 + values;
    if (c.root) {
      EXPECT_EQ(BoundInt64(bound[own]), 5);  // the job's user
      EXPECT_EQ(bound[own + 1].direction, SQL_PARAM_INPUT_OUTPUT);
      EXPECT_EQ(bound[own + 2].sql_type, SQL_TYPE_TIMESTAMP);
      EXPECT_EQ(bound[own + 3].bytes, std::string("l\0o\0a\0d\0", 8));
      EXPECT_EQ(BoundInt64(bound[own + 4]), 31);
    } else {
      EXPECT_EQ(BoundInt64(bound[own]), std::numeric_limits<int64_t>::max());
      EXPECT_EQ(bound[own + 1].bytes, std::string(1, '\0'));
      EXPECT_EQ(bound[own + 2].sql_type, SQL_TYPE_TIMESTAMP);
    }
  }
}

// A routine answering other than 0 names its database, table and row; a
// failing call names the job, and for a new row also the row and its key.
// The archive is not called once main has refused.
TEST_F(ForceImportStatementsTest, AnswersAndFailuresStopTheRowWithTheirDetail) {
  const std::u16string main_insert = CallText(u"pn_orders", 3);
  const std::u16string main_update = CallText(u"ps_orders", 3);
  const std::u16string archive = CallText(u"ps_orders", 8);
  const struct {
    const char* name;
    bool new_row;
    std::u16string text;
    test_support::FakeResponse response;
    std::string logged;
    size_t calls;
  } kCases[] = {
      {"main answers 3", true, main_insert, {.outputs = {{3}}}, "2033363:DB:3, rt_orders[4]", 1},
      {"archive answers -5", false, archive, {.outputs = {{-5}}}, "2033363:ARCHDB:-5, rt_orders[4]", 2},
      {"main call fails on a new row", true, main_insert, {.code = SQL_ERROR}, "2033351:load 4(17)", 1},
      {"main call fails on an update row", false, main_update, {.code = SQL_ERROR}, "2033351:load", 1},
      {"archive call fails on a new row", true, archive, {.code = SQL_ERROR}, "2033351:load 4(17)", 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    driver_.responses.clear();
    host_.instance_log.Clear();
    const std::unique_ptr<ForceImportRun> run = BegunRun();
    driver_.responses[c.text] = c.response;
    ForceImportTableStatements statements(*run);
    ASSERT_TRUE(statements.Prepare(*model_.root));
    RowValues row(statements.fields());
    // The archive call runs behind the row: its failure shows once the
    // table's calls are finished.
    EXPECT_FALSE(statements.SaveRow(row.values(), {4, c.new_row, u"17"}) && statements.Finish());
    EXPECT_EQ(Logged(), std::vector<std::string>{c.logged});
    EXPECT_EQ(Calls().size(), c.calls);
  }
}

// The call texts grow with the table: no width is cut or refused, also past
// 2048 characters.
TEST_F(ForceImportStatementsTest, WideTablesKeepTheirWholeCallTexts) {
  for (const size_t width : {size_t{37}, size_t{1100}}) {
    SCOPED_TRACE(width);
    ArrayModel model;
    InFirstRole(*model.root);
    ArrayDefinition& wide = WideArray(model, width);
    const std::unique_ptr<ForceImportRun> run = BegunRun();
    ForceImportTableStatements statements(*run);
    ASSERT_TRUE(statements.Prepare(wide));
    EXPECT_EQ(statements.fields().size(), width + 3);
    RowValues row(statements.fields());
    ASSERT_TRUE(statements.SaveRow(row.values(), {1, true, u"1"}));
    ASSERT_TRUE(statements.Finish());
    const std::vector<std::u16string> expected{CallText(u"pn_wide", width + 5), CallText(u"ps_wide", width + 6)};
    EXPECT_EQ(Calls(), expected);
    if (width > 1000) EXPECT_GT(expected[1].size(), 2048U);
  }
}

// Touched documents get main pt_ (key, time, date) and archive pt_ with the
// run's details, key by key in ascending order; a refusal names the
// database, the type and the key.
TEST_F(ForceImportStatementsTest, TouchedDocumentsAreStampedKeyByKey) {
  const std::u16string main_touch = CallText(u"pt_orders", 3);
  const std::u16string archive_touch = CallText(u"pt_orders", 11);
  const struct {
    const char* name;
    std::optional<int64_t> impersonator;
    std::u16string refusing;
    bool result;
    std::vector<std::u16string> calls;
    std::vector<std::string> logged;
  } kCases[] = {
      {"both keys stamped", std::nullopt, u"", true, {main_touch, archive_touch, main_touch, archive_touch}, {}},
      {"run as another user", 8, u"", true, {main_touch, archive_touch, main_touch, archive_touch}, {}},
      {"main refuses", std::nullopt, main_touch, false, {main_touch}, {"2033363:DB:2, orders(4)"}},
      {"archive refuses",
       std::nullopt,
       archive_touch,
       false,
       {main_touch, archive_touch},
       {"2033363:ARCHDB:2, orders(4)"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    driver_.responses.clear();
    host_.instance_log.Clear();
    if (!c.refusing.empty()) driver_.responses[c.refusing].outputs = {{2}};
    const std::unique_ptr<ForceImportRun> run = BegunRun(c.impersonator);
    run->Touch(model_.root->document_type(), 9);
    run->Touch(model_.root->document_type(), 4);
    EXPECT_EQ(WriteTouchedDocuments(*run), c.result);
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_EQ(Logged(), c.logged);
    if (!c.result) continue;
    // Main: status, key, time, date; archive: status, key, time, date,
    // universal time, user, impersonator, label, date, job id, two options.
    const auto& bound = driver_.bound_parameters;
    ASSERT_EQ(bound.size(), 2 * (4 + 12));
    EXPECT_EQ(BoundInt64(bound[1]), 4);
    EXPECT_EQ(BoundInt64(bound[4 + 1]), 4);
    EXPECT_EQ(BoundInt64(bound[4 + 5]), 5);
    EXPECT_EQ(bound[4 + 6].indicator == SQL_NULL_DATA, !c.impersonator.has_value());
    if (c.impersonator) EXPECT_EQ(BoundInt64(bound[4 + 6]), *c.impersonator);
    EXPECT_EQ(bound[4 + 7].bytes, std::string("l\0o\0a\0d\0", 8));
    EXPECT_EQ(bound[4 + 8].indicator, SQL_NULL_DATA);
    EXPECT_EQ(BoundInt64(bound[4 + 9]), 31);
    EXPECT_EQ(bound[4 + 10].indicator, SQL_NULL_DATA);
    EXPECT_EQ(bound[4 + 11].indicator, SQL_NULL_DATA);
    EXPECT_EQ(BoundInt64(bound[16 + 1]), 9);
  }
}

}  // namespace
}  // namespace vantorel
