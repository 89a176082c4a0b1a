// ScanSingleQuery against PostgreSQL's own lexer: a prepared statement holds
// one command, so PQprepare refuses exactly the texts in which PostgreSQL
// finds a second one. Every text here is one the scanner must judge as the
// server does; texts the scanner refuses more strictly (";;", a first word
// other than a query's) are left to the scanner's own table.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>

#include "actions/sql_query/single_query_scanner.h"
#include "foundation/text/utf.h"
#include "live_cluster.h"

namespace vantorel {
namespace {

struct ConnectionCloser {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};

struct ResultClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};

TEST(ScanSingleQueryLive, FindsASecondCommandWherePostgresFindsOne) {
  const std::optional<test_support::LiveCluster> cluster = test_support::FindLiveCluster();
  VANTOREL_REQUIRE_CLUSTER(cluster);
  const std::string info = "host=" + cluster->host + " port=" + cluster->port + " user=" + cluster->user +
                           " password=" + cluster->password + " dbname=postgres sslmode=disable";
  const std::unique_ptr<PGconn, ConnectionCloser> connection(PQconnectdb(info.c_str()));
  ASSERT_EQ(PQstatus(connection.get()), CONNECTION_OK) << PQerrorMessage(connection.get());
  const char* const kTexts[] = {
      "SELECT 1",
      "SELECT 1;",
      "SELECT ';' AS a",
      "SELECT 'it''s; here'",
      "SELECT E'\\'; still inside'",
      "SELECT 'back\\'; SELECT 2 --'",
      "SELECT $$;$$, $tag$ $$; $tag$",
      "SELECT \"a;\"\"b\" FROM (SELECT 1 AS \"a;\"\"b\") t",
      "SELECT 1 /* ; /* nested ; */ still ; */",
      "SELECT 1 -- ; comment",
      "SELECT U&'d\\0061t;a'",
      "WITH t AS (SELECT ';' AS x) SELECT x FROM t",
      "VALUES (';')",
      "SELECT 1; SELECT 2",
      "SELECT 1; -- tail\n SELECT 2",
      "SELECT 1 /* open */; SELECT 2",
      "select 'a'\n'b; c'",
      "select 'a' -- note\n'b; c'",
      "select E'a' -- note\n  '\\';'",
      "select E'a'\n'\\'';select 1;--'",
      "select E'a'\n\n'\\\\';select 1;--'",
      "select $q$;$q$; select 2",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    const std::unique_ptr<PGresult, ResultClearer> result(PQprepare(connection.get(), "", text, 0, nullptr));
    const bool one_command = PQresultStatus(result.get()) == PGRES_COMMAND_OK;
    if (!one_command) {
      const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
      // Only a second command may refuse these texts: each is valid SQL.
      ASSERT_STREQ(state, "42601") << PQresultErrorMessage(result.get());
    }
    EXPECT_EQ(ScanSingleQuery(NSquemot::ToUtf16(text)).has_value(), one_command) << PQresultErrorMessage(result.get());
  }
}

}  // namespace
}  // namespace vantorel
