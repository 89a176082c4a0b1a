// A document read on SQL Server through the scripted driver: the read
// routines of the root and of its array are called with their own call
// texts, with the date-time as a second parameter when the read is as of a
// time, and the rows they answer fill the records.
#include <gtest/gtest.h>

#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "arrays/array_model.h"
#include "definitions/arrays/row_procedures.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/document_loader.h"
#include "documents/field_value.h"
#include "documents/node_record.h"
#include "documents/visited_items.h"
#include "foundation/text/utf.h"
#include "scripted_database_test.h"

namespace vantorel {
namespace {

using test_support::FakeResultSet;

// Reads on the scripted connection, as of `at` when set.
class SqlServerReadLoader final : public DocumentLoader {
 public:
  explicit SqlServerReadLoader(Database& connection) : connection_(connection) {}
  Database* ReadConnection(std::unique_ptr<ServerDatabase>* /*holder*/, bool /*archive*/,
                           NSquemot::GeneralLog* /*sink*/) override {
    return &connection_;
  }
  bool ReadVersions(Document& /*document*/, Database& /*connection*/, NSquemot::GeneralLog* /*sink*/) override {
    return true;
  }
  bool ReadTree(DocumentItem& item, std::int64_t dkey, Database& connection, bool& found, NSquemot::GeneralLog* sink,
                const NSquemot::DateTimeFields* /*at*/) override {
    return item.root_record().ReadTree(dkey, connection, found, sink, at ? &*at : nullptr);
  }
  bool ResolveNewKeys(DocumentItem& item, NSquemot::GeneralLog* sink) override {
    return item.root_record().ResolveNewKeys(sink, nullptr, nullptr);
  }
  void ReportError(Database& /*connection*/, NSquemot::GeneralLog& /*sink*/) override {}
  NSquemot::GeneralLog* InstanceLog() override { return nullptr; }

  std::optional<NSquemot::DateTimeFields> at;

 private:
  Database& connection_;
};

class RecordReadSqlServer : public test_support::ScriptedDatabaseTest {};

std::string SqlServerText(const NodeRecord& record, const FieldDefinition& field) {
  const FieldValue* value = record.Value(field);
  if (value == nullptr || value->IsNull()) return "<null>";
  QString text;
  value->ToText(text);
  return text.toStdString();
}

// What the driver ran, one text a line, for failure messages.
std::string SqlServerCalls(test_support::FakeOdbcDriver& driver) {
  const std::lock_guard<std::mutex> lock(driver.mutex);
  std::string lines;
  for (const std::u16string& text : driver.executed) lines += NSquemot::ToUtf8(text) + "\n";
  return lines;
}

// One row of `routine`'s result: the cells of the columns named in
// `cells`, NULL for the others.
std::vector<std::optional<std::u16string>> SqlServerRow(const RoutineDescriptor& routine,
                                                        const std::map<std::u16string, std::u16string>& cells) {
  std::vector<std::optional<std::u16string>> row;
  for (const ResultColumn& column : routine.result_sets.front().columns) {
    const auto found = cells.find(column.name);
    row.push_back(found != cells.end() ? std::optional<std::u16string>(found->second) : std::nullopt);
  }
  return row;
}

SQLSMALLINT SqlServerColumns(const RoutineDescriptor& routine) {
  return static_cast<SQLSMALLINT>(routine.result_sets.front().columns.size());
}

TEST_F(RecordReadSqlServer, EachRoutineIsCalledWithItsOwnText) {
  struct Case {
    const char* name;
    bool as_of_time;
    std::vector<std::u16string> calls;
  };
  const Case cases[] = {
      {"the current version", false, {u"{call pr_orders(?)}", u"{call pr_orders_items(?)}"}},
      {"as of a date-time", true, {u"{call pr_orders(?,?)}", u"{call pr_orders_items(?,?)}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ArrayModel model;
    // Role 1 has both arrays and every field, which gives the routines
    // their columns.
    model.test.context().set_role_count(1);
    for (ArrayDefinition* array : {model.root, model.items}) {
      array->settings->current_presence.assign(1, 1);
      for (auto& [id, field] : array->fields) field->settings->current_presence.assign(1, 1);
    }
    DocumentCache cache(model.root->document_type());
    SqlServerReadLoader loader(db_);
    cache.set_loader(&loader);
    if (c.as_of_time) loader.at = NSquemot::DateTimeFields{2026, 3, 14, 15, 9, 26, 535000000};
    const RowRoutines orders = ArrayRowRoutines(*model.root);
    const RowRoutines items = ArrayRowRoutines(*model.items);
    const RoutineDescriptor& order_read = c.as_of_time ? orders.archive_read : orders.main_read;
    const RoutineDescriptor& item_read = c.as_of_time ? items.archive_read : items.main_read;
    {
      const std::lock_guard<std::mutex> lock(driver_.mutex);
      driver_.executed.clear();
      driver_.bound_parameters.clear();
      driver_.responses.clear();
      driver_.responses[c.calls[0]].sets = {FakeResultSet{
          SqlServerColumns(order_read), {SqlServerRow(order_read, {{u"pdk", u"7"}, {u"title", u"Order"}})}}};
      // Two rows in the routine's order (not the keys'), the second deleted.
      driver_.responses[c.calls[1]].sets = {FakeResultSet{
          SqlServerColumns(item_read),
          {SqlServerRow(item_read, {{u"psk", u"22"}, {u"tdk", u"7"}, {u"tak", u"7"}, {u"__deleted__", u"0"}}),
           SqlServerRow(item_read, {{u"psk", u"21"}, {u"tdk", u"7"}, {u"tak", u"7"}, {u"__deleted__", u"1"}})}}};
    }
    DocumentItem* item = nullptr;
    ASSERT_TRUE(cache.Acquire(nullptr, 7, item, &log_)) << test_support::Joined(log_) << SqlServerCalls(driver_);
    ASSERT_NE(item, nullptr);
    std::vector<std::string> calls;
    std::vector<test_support::FakeBoundParameter> parameters;
    {
      const std::lock_guard<std::mutex> lock(driver_.mutex);
      for (const std::u16string& text : driver_.executed) {
        if (text.starts_with(u"{call ")) calls.push_back(NSquemot::ToUtf8(text));
        EXPECT_LE(text.size(), 145U);
      }
      parameters = driver_.bound_parameters;
    }
    std::vector<std::string> wanted;
    for (const std::u16string& text : c.calls) wanted.push_back(NSquemot::ToUtf8(text));
    EXPECT_EQ(calls, wanted);
    // Every call binds the key as a big integer and, as of a time, the
    // date-time as a timestamp of 23 characters with 3 digits.
    std::size_t keys = 0;
    std::size_t times = 0;
    for (const test_support::FakeBoundParameter& parameter : parameters) {
      if (parameter.number == 1) {
        EXPECT_EQ(parameter.c_type, SQL_C_SBIGINT);
        EXPECT_EQ(parameter.sql_type, SQL_BIGINT);
        ++keys;
      } else if (parameter.number == 2) {
        EXPECT_EQ(parameter.c_type, SQL_C_TYPE_TIMESTAMP);
        EXPECT_EQ(parameter.sql_type, SQL_TYPE_TIMESTAMP);
        EXPECT_EQ(parameter.column_size, 23U);
        EXPECT_EQ(parameter.digits, 3);
        ++times;
      }
    }
    EXPECT_EQ(keys, c.calls.size());
    EXPECT_EQ(times, c.as_of_time ? c.calls.size() : 0U);

    const ItemRecord& root = item->root_record();
    EXPECT_EQ(SqlServerText(root, *model.title), "Order");
    EXPECT_EQ(SqlServerText(root, *model.due), "<null>");
    const ChildSet* rows = root.FindChildSet(*model.items);
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->records().size(), 2U);
    EXPECT_EQ(rows->records()[0]->Key(), 22);
    EXPECT_FALSE(rows->records()[0]->IsDeleted());
    EXPECT_EQ(rows->records()[1]->Key(), 21);
    EXPECT_TRUE(rows->records()[1]->IsDeleted());
    if (item->IsWriteLockedByMe()) {
      ThreadVisitedItems visited;
      item->ReleaseWriteLevelTree(*visited);
    } else {
      item->ReleaseReadLockTree();
    }
    (void)cache.Clear();
  }
}

}  // namespace
}  // namespace vantorel
