// sql-query on SQL Server, scripted: the statement runs with " FOR XML RAW"
// as written, the database's XML arrives in rows that may cut an escaped
// name anywhere, and the pieces are mended as one text; a failure leaves no
// cache entry.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <memory>
#include <string>
#include <vector>

#include "actions/sql_query/sql_query_services.h"
#include "actions/sql_query/sql_query_writer.h"
#include "actions/transform_services.h"
#include "captured_log.h"
#include "database/logon/logon_database.h"
#include "documents/document_context.h"
#include "documents/query_result_cache.h"
#include "fake_odbc_driver.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/message_collector.h"
#include "foundation/text/utf.h"
#include "support/null_transform_services.h"

namespace vantorel {
namespace {

using test_support::FakeDiagRecord;
using test_support::FakeOdbcDriver;
using test_support::FakeResponse;
using test_support::FakeResultSet;

class ScriptedCacheContext final : public DocumentContext {
 public:
  uint64_t QueryCacheCapacity() const override { return 1U << 20; }
};

class ScriptedSqlServer final : public SqlQueryServices {
 public:
  SqlQuerySettings QuerySettings() override {
    SqlQuerySettings settings;
    settings.query_index = false;
    settings.query_duration = false;
    settings.dialect = kDialectSqlServer;
    return settings;
  }
  void CountQueryFields(std::u16string_view /*text*/) override {}
  QueryResultCache& QueryResults() override { return cache; }
  bool HasRoleAccount(uint16_t role) override { return role != 0 && role <= 3; }
  bool OpenRoleConnection(RoleConnectionSlot& slot, uint16_t role, const UserEntry* /*caller*/,
                          NSquemot::GeneralLog* log) override {
    slot = std::make_unique<LogonDatabase>(log, params, u"main", role, 0, nullptr, u"r00001", u"x", 1,
                                           driver.environment());
    return slot->IsConnected();
  }
  NSquemot::GeneralLog& QueryInstanceLog() override { return instance_log; }

  FakeOdbcDriver driver;
  DbConnectParams params{0, u"mssql"};
  ScriptedCacheContext context;
  QueryResultCache cache{context};
  test_support::CapturedLog instance_log;
};

struct Answer {
  bool result = false;
  std::string text;
};

Answer Build(SqlQueryWriter& writer, RoleConnectionSlot& slot, const char* element, uint16_t role = 2) {
  QDomDocument document;
  EXPECT_TRUE(document.setContent(QString::fromUtf8(element)));
  NSquemot::Buffer reply;
  Answer answer;
  {
    NSquemot::RequestContext caller(nullptr);
    NSquemot::MessageCollector log(0, &reply);
    answer.result = writer.BuildSqlQuery(log, reply, &slot, caller, document.documentElement(), role);
  }
  reply.MoveToStdString(answer.text);
  return answer;
}

// One row's column longer than a piece, with an escaped name cut by the
// piece's end: read whole and mended as one text.
TEST(SqlQueryWriterOnSqlServer, RunsTheTextWithForXmlRawAndMendsNamesAcrossPieces) {
  ScriptedSqlServer server;
  test_support::NullTransformServices statistics;
  SqlQueryWriter writer(server, statistics);
  server.driver.responses[u"SELECT a FROM t2 FOR XML RAW"] =
      FakeResponse{.sets = {FakeResultSet{.rows = {{u"one row"}}}}};
  server.driver.responses[u"SELECT a FROM t2; SELECT 2"] = FakeResponse{.sets = {FakeResultSet{.rows = {}}}};
  // A piece holds 2 033 units: the escape starts 3 units before its end.
  const std::u16string name(2033 - 5 - 3, u'n');
  const std::u16string row = u"<row " + name + u"_x00E9_=\"_x00E9_\" b_x0020_c=\"2\"/>";
  std::string bytes(reinterpret_cast<const char*>(row.data()), row.size() * sizeof(char16_t));
  server.driver.long_columns[1] = test_support::FakeLongColumn{.bytes = bytes};
  RoleConnectionSlot slot;
  const Answer xml = Build(writer, slot,
                           "<sql-query><select type=\"x\">SELECT a FROM t-!-</select>"
                           "<select avoid-xml=\"true\">SELECT a FROM t-!-; SELECT 2</select></sql-query>");
  EXPECT_TRUE(xml.result);
  EXPECT_EQ(xml.text,
            "<sql-query-result><result type=\"x\"><row " + NSquemot::ToUtf8(name) +
                "\xC3\xA9=\"_x00E9_\" b_x0020_c=\"2\"/></result><result type=\"\"></result></sql-query-result>");
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->role_index(), 2);
  // Neither the scanner nor the PostgreSQL names apply on SQL Server: the
  // batch reached the driver as written.
  EXPECT_EQ(server.driver.runs[u"SELECT a FROM t2; SELECT 2"], 1U);
}

TEST(SqlQueryWriterOnSqlServer, AFailureLeavesNoEntryAndTheNextRunAsksAgain) {
  ScriptedSqlServer server;
  test_support::NullTransformServices statistics;
  SqlQueryWriter writer(server, statistics);
  server.driver.responses[u"SELECT 1/0 FOR XML RAW"] =
      FakeResponse{.code = SQL_ERROR, .diagnostics = {FakeDiagRecord{u"22012", 8134, u"Divide by zero"}}};
  RoleConnectionSlot slot;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Answer failed = Build(writer, slot, "<sql-query><select>SELECT 1/0</select></sql-query>");
    EXPECT_FALSE(failed.result);
    EXPECT_NE(failed.text.find("Divide by zero"), std::string::npos) << failed.text;
    EXPECT_EQ(server.cache.EntryCount(), 0U);
  }
  EXPECT_EQ(server.driver.runs[u"SELECT 1/0 FOR XML RAW"], 2U);
  // Role 0 and a role without an account open nothing.
  for (const uint16_t role : {0, 4}) {
    const Answer refused = Build(writer, slot, "<sql-query><select>SELECT 1</select></sql-query>", role);
    EXPECT_FALSE(refused.result);
    EXPECT_NE(refused.text.find("1002013"), std::string::npos) << refused.text;
    EXPECT_EQ(slot, nullptr);
  }
  EXPECT_EQ(statistics.recorded, 0);
}

}  // namespace
}  // namespace vantorel
