// sql-query on a prepared instance with the canonical definitions: the
// statements run under the role's own login, one read-only transaction with
// a time-out each, and the replies are checked byte for byte.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "actions/sql_query/sql_query_writer.h"
#include "documents/query_result_cache.h"
#include "foundation/log/message_collector.h"
#include "instance_preparation_live.h"
#include "query_stat_of.h"
#include "server/app_context/app_context_sql_queries.h"

namespace vantorel {
namespace {

using test_support::StatOf;

// Outcome of one request: what the run returned and the whole reply text. Both are needed because
// a failed request still has a reply, with its error element and the results of the selects before
// it.
struct QueryReply {
  bool result = false;
  std::string text;
};

// Between two calls of Ask on one context only the connection slot and the context's own state,
// such as cached results and statistics, carry over. The user table, document and log are built
// anew each time.
class SqlQueryLive : public InstancePreparationLive {
 protected:
  // Runs `request` (one sql-query element) as the system user in `role`; the
  // request's messages are flushed into the reply as the server does. The
  // role connection stays in `slot` for the next run.
  static QueryReply Ask(AppContext& context, const std::string& request, RoleConnectionSlot& slot, uint16_t role = 3) {
    // The role reaches the request through this one user row: with the default 3 the placeholder
    // -!- is answered as 3, with 2 as 2. The row's key 0 is the one looked up below.
    const std::unique_ptr<UserTable> users = test_support::FillTable({test_support::HandRow(0, u"system", role)});
    users->BuildEntries(3, {}, {});
    UserEntry* user = users->FindByKey(0);
    QDomDocument document;
    // The request needs a root around it, as RunActionsOfFirstChild is given the whole document. A
    // direct call of BuildSqlQuery takes the sql-query element itself. The text is read as UTF-8,
    // so Czech letters in a statement survive.
    EXPECT_TRUE(document.setContent(QString::fromStdString("<r>" + request + "</r>"))) << request;
    NSquemot::Buffer reply;
    QueryReply answer;
    {
      // The reply is read only after this block. Its objects go in reverse order, so the frame and
      // the log end before the connections and the caller they were built beside, and the log's
      // messages are in the reply by then.
      NSquemot::RequestContext caller(nullptr);
      user->LockRead();
      caller.user_entry = user;
      caller.flags |= NSquemot::kContextHoldsUser;
      std::unique_ptr<ServerDatabase> main;
      std::unique_ptr<ServerDatabase> archive;
      NSquemot::MessageCollector log(0, &reply);
      RequestFrame frame(context, {}, reply, caller, &main, &slot, &archive, log);
      answer.result = context.RunActionsOfFirstChild(document, frame);
    }
    reply.MoveToStdString(answer.text);
    return answer;
  }

  // For requests that must not depend on an earlier one: the slot starts empty and its connection
  // ends on return. Tests that look at what a connection keeps pass their own slot instead.
  static QueryReply Ask(AppContext& context, const std::string& request) {
    RoleConnectionSlot slot;
    return Ask(context, request, slot);
  }

  // The refusal's error element with the statement (escaped), as the tests'
  // log renders it without the message table.
  static std::string Refused(const std::string& statement) {
    // The caller passes the statement as the error shows it, with apostrophes already written as
    // entities. A select without avoid-xml is named with FOR XML RAW after it, one with avoid-xml
    // just as it was written.
    return "<error number=\"1000214\" detail=\"Soubor s chybami se nepodarilo nacist: Neznama chyba. (" + statement +
           ")\"/>";
  }
};

TEST_F(SqlQueryLive, RepliesByteForByte) {
  // Durations change from run to run, so a reply that carried them could not be compared with a
  // fixed text.
  more_config_ = "query_duration = false\n";
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::string long_value(10000, 'x');
    // Rows read many at a time: 130 rows span three fetches, a 10 000-unit
    // text with Czech letters and 300 bytes of bytea outgrow the bytes bound
    // to them and arrive whole, NULLs leave their attributes out.
    std::string long_row_text;
    // The two escaped bytes are one Czech letter in UTF-8. Each turn adds two characters, so 5000
    // turns give 10 000 UTF-16 units but 15 000 bytes, the same text as repeat builds in the
    // statement.
    for (int i = 0; i < 5000; ++i) long_row_text += "y\xC4\x8D";
    std::string long_row_bytes;
    // Four base64 characters hold three bytes, here three times 0xAB. A hundred groups make the
    // 300 bytes that decode builds from 600 hex digits, and as 300 divides by three there is no
    // padding.
    for (int i = 0; i < 100; ++i) long_row_bytes += "q6ur";
    std::string many_rows = "<sql-query-result><result type=\"\">";
    // Attributes follow the order of the select list: k, t, b, s. Row 50 has k, b and s, row 100
    // has all four, and row 130 has just k and s because 130 % 50 is 30.
    for (int k = 1; k <= 130; ++k) {
      many_rows += "<row k=\"" + std::to_string(k) + "\"";
      if (k == 100) many_rows += " t=\"" + long_row_text + "\"";
      if (k % 50 == 0) many_rows += " b=\"" + long_row_bytes + "\"";
      many_rows += " s=\"s" + std::to_string(k) + "\"/>";
    }
    many_rows += "</result></sql-query-result>";
    // The cases run in order on one context and share its result cache, so each needs a statement
    // of its own; a repeated one could be answered without running.
    const struct {
      const char* name;
      // The statement is XML text and is unescaped once by the parser before it runs. Characters
      // such as the less-than sign must therefore be written as entities here, and they come back
      // escaped in the reply.
      std::string request;
      // One refused select makes the whole request false, even when an earlier select was
      // answered. The last case shows it: the row of the first select is in the reply, followed by
      // the error of the second.
      bool result;
      // The whole reply, compared exactly. The bytes 00 ff 10 become AP8Q in base64, a space in a
      // column name becomes _x0020_, and with avoid-xml the values a, NULL and b give ab, as NULL
      // adds nothing.
      std::string reply;
    } kCases[] = {
        {"the role placeholder, a Czech name, a space in a name",
         "<sql-query><select type=\"t\">SELECT -!- AS r, 'a' AS \"\xC4\x8C\xC3\xADslo\", 1 AS \"a b\"</select>"
         "</sql-query>",
         true,
         "<sql-query-result><result type=\"t\"><row r=\"3\" \xC4\x8C\xC3\xADslo=\"a\" a_x0020_b=\"1\"/></result>"
         "</sql-query-result>"},
        {"NULL, bytea, timestamps, booleans, an escaped value",
         "<sql-query><select>SELECT NULL::int AS n, '\\x00ff10'::bytea AS b, "
         "timestamp '2024-01-02 03:04:05.123' AS t, timestamp '2024-01-02 03:04:05' AS u, true AS y, false AS z, "
         "'&lt;&amp;\"&gt;' AS v</select></sql-query>",
         true,
         "<sql-query-result><result type=\"\"><row b=\"AP8Q\" t=\"2024-01-02T03:04:05.123\" "
         "u=\"2024-01-02T03:04:05\" y=\"1\" z=\"0\" v=\"&lt;&amp;&quot;&gt;\"/></result></sql-query-result>"},
        {"integers of every width at their ends, an oid past the signed range",
         "<sql-query><select>SELECT '-32768'::int2 AS a, 2147483647 AS b, '-9223372036854775808'::int8 AS c, "
         "'9223372036854775807'::int8 AS d, '4294967295'::oid AS e, 0 AS f</select></sql-query>",
         true,
         "<sql-query-result><result type=\"\"><row a=\"-32768\" b=\"2147483647\" c=\"-9223372036854775808\" "
         "d=\"9223372036854775807\" e=\"4294967295\" f=\"0\"/></result></sql-query-result>"},
        {"a carriage return, a tab, an apostrophe, a character beyond 16 bits",
         "<sql-query><select>SELECT E'a\\r\\tb''\xF0\x9F\x98\x80' AS v</select></sql-query>", true,
         "<sql-query-result><result type=\"\"><row v=\"a&#x0D;\tb&apos;\xF0\x9F\x98\x80\"/></result>"
         "</sql-query-result>"},
        {"text, varchar and the types that the driver reads as text but reshapes as bytes",
         "<sql-query><select>SELECT 'a\xC4\x8D&lt;'::text AS t, '\xC5\xBDlu\xC5\xA5 '::varchar(9) AS v, "
         "'nm'::name AS n, 'e'::\"char\" AS c, 'ab'::char(4) AS p, '1 2'::int2vector AS i, "
         "'{1,2}'::int[] AS a, '{\"a\":1}'::json AS j, '&lt;a/&gt;'::xml AS x</select></sql-query>",
         true,
         "<sql-query-result><result type=\"\"><row t=\"a\xC4\x8D&lt;\" v=\"\xC5\xBDlu\xC5\xA5 \" n=\"nm\" c=\"e\" "
         "p=\"ab  \" i=\"1 2\" a=\"{1,2}\" j=\"{&quot;a&quot;:1}\" x=\"&lt;a/&gt;\"/></result></sql-query-result>"},
        {"rows of one query, one trailing semicolon, literals and comments",
         "<sql-query><select>SELECT x FROM (VALUES ('a;'), ('b')) v(x) -- ; here\n ;</select></sql-query>", true,
         "<sql-query-result><result type=\"\"><row x=\"a;\"/><row x=\"b\"/></result></sql-query-result>"},
        {"avoid-xml: column 1 of each row, no separator",
         "<sql-query><select avoid-xml=\"TRUE\">SELECT x, 'no' FROM (VALUES ('a'), (NULL), ('b')) v(x)</select>"
         "</sql-query>",
         true, "<sql-query-result><result type=\"\">ab</result></sql-query-result>"},
        {"avoid-xml: a 10 000-character value whole",
         "<sql-query><select avoid-xml=\"true\">SELECT repeat('x', 10000)</select></sql-query>", true,
         "<sql-query-result><result type=\"\">" + long_value + "</result></sql-query-result>"},
        {"rows past one fetch, values past their bound bytes",
         "<sql-query><select>SELECT g AS k, CASE WHEN g = 100 THEN repeat('y\xC4\x8D', 5000) END AS t, "
         "CASE WHEN g % 50 = 0 THEN decode(repeat('ab', 300), 'hex') END AS b, 's' || g AS s "
         "FROM generate_series(1, 130) g</select></sql-query>",
         true, many_rows},
        {"WITH and an empty select",
         "<sql-query><select type=\"a&amp;b\">WITH w AS (SELECT 2 AS k) SELECT k FROM w</select>"
         "<select type=\"e\"/></sql-query>",
         true,
         "<sql-query-result><result type=\"a&amp;b\"><row k=\"2\"/></result><result type=\"e\"/>"
         "</sql-query-result>"},
        {"a batch is refused and the next select does not run",
         "<sql-query><select>SELECT 1; SELECT 2</select><select>SELECT 3</select></sql-query>", false,
         "<sql-query-result>" + Refused("SELECT 1; SELECT 2 FOR XML RAW") + "</sql-query-result>"},
        {"a commit and a setting", "<sql-query><select>COMMIT; SET statement_timeout = 0</select></sql-query>", false,
         "<sql-query-result>" + Refused("COMMIT; SET statement_timeout = 0 FOR XML RAW") + "</sql-query-result>"},
        {"a command", "<sql-query><select>SET transaction_read_only = off</select></sql-query>", false,
         "<sql-query-result>" + Refused("SET transaction_read_only = off FOR XML RAW") + "</sql-query-result>"},
        {"a server file", "<sql-query><select>SELECT pg_read_file('/etc/passwd')</select></sql-query>", false,
         "<sql-query-result>" + Refused("SELECT pg_read_file(&apos;/etc/passwd&apos;) FOR XML RAW") +
             "</sql-query-result>"},
        {"a WAL message outlives the rollback",
         "<sql-query><select>SELECT pg_logical_emit_message(false, 'p', 'x')</select></sql-query>", false,
         "<sql-query-result>" +
             Refused("SELECT pg_logical_emit_message(false, &apos;p&apos;, &apos;x&apos;) FOR XML RAW") +
             "</sql-query-result>"},
        {"a session lock outlives the rollback",
         "<sql-query><select>SELECT PG_TRY_ADVISORY_LOCK_SHARED(7)</select></sql-query>", false,
         "<sql-query-result>" + Refused("SELECT PG_TRY_ADVISORY_LOCK_SHARED(7) FOR XML RAW") + "</sql-query-result>"},
        {"a transaction's lock ends with it",
         "<sql-query><select>SELECT pg_try_advisory_xact_lock(7) AS l</select></sql-query>", true,
         "<sql-query-result><result type=\"\"><row l=\"1\"/></result></sql-query-result>"},
        {"another database in capitals",
         "<sql-query><select avoid-xml=\"true\">SELECT * FROM MASTER.dbo.sysdatabases</select></sql-query>", false,
         "<sql-query-result>" + Refused("SELECT * FROM MASTER.dbo.sysdatabases") + "</sql-query-result>"},
        {"@@ inside a literal",
         "<sql-query><select>SELECT 1 AS a</select><select avoid-xml=\"true\">SELECT '@@'</select></sql-query>", false,
         "<sql-query-result><result type=\"\"><row a=\"1\"/></result>" + Refused("SELECT &apos;@@&apos;") +
             "</sql-query-result>"},
    };
    // Each case gets an empty slot, so a refused statement can't influence the next case through
    // its connection. The checks don't stop the loop, and the trace names the case that failed.
    for (const auto& test : kCases) {
      SCOPED_TRACE(test.name);
      const QueryReply reply = Ask(context, test.request);
      EXPECT_EQ(reply.result, test.result);
      EXPECT_EQ(reply.text, test.reply);
    }
    // Values no XML may hold become "?", as controls do, so the rows parse.
    EXPECT_EQ(Ask(context, "<sql-query><select>SELECT chr(65535) || chr(1) AS a</select></sql-query>").text,
              "<sql-query-result><result type=\"\"><row a=\"??\"/></result></sql-query-result>");
    // One attribute twice would not parse: the result is refused, naming the
    // column, as SQL Server's FOR XML RAW refuses it.
    for (const char* select : {"SELECT 1, 2", "SELECT 1 AS id, 2 AS id"}) {
      // The first statement names no columns, and PostgreSQL calls both ?column?, so it collides
      // just as the two columns named id do.
      SCOPED_TRACE(select);
      const QueryReply reply = Ask(context, std::string("<sql-query><select>") + select + "</select></sql-query>");
      EXPECT_FALSE(reply.result);
      EXPECT_NE(reply.text.find("number=\"1003130\""), std::string::npos) << reply.text;
      // The refusal has to come before the first row is written, otherwise half a result would
      // stand in front of the error.
      EXPECT_EQ(reply.text.find("<row"), std::string::npos) << reply.text;
    }
  }));
}

// Measured runs answer their durations and join the statistics; a repeat
// comes from the cache with durations of 0; another role is another entry;
// a failure leaves no entry and runs again the next time.
TEST_F(SqlQueryLive, CachesResultsAndCountsRuns) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    RoleConnectionSlot slot;
    // The two groups capture the durations, whose values can't be known beforehand. The match
    // covers the whole reply, so additional text such as an error element makes it fail.
    const std::regex measured(
        "<sql-query-result><result type=\"three\" duration-query=\"([0-9]+)\" duration-fetch=\"([0-9]+)\">"
        "<row a=\"[123]\"/></result></sql-query-result>");
    // The three statements differ only in the value they select. Each is therefore a result of its
    // own and has to run, while type, user and setting are the same and gather the runs under one
    // statistic.
    for (const char* value : {"1", "2", "3"}) {
      const QueryReply reply =
          Ask(context,
              std::string("<sql-query><select type=\"three\" user=\"5\" setting=\"7\" measure-time=\"true\">"
                          "SELECT ") +
                  value + " AS a</select></sql-query>",
              slot);
      std::smatch match;
      ASSERT_TRUE(reply.result) << reply.text;
      ASSERT_TRUE(std::regex_match(reply.text, match, measured)) << reply.text;
      // A duration of 0 is how a cached answer shows itself, so a measured run must report more
      // than that for both the query and the fetch.
      EXPECT_NE(match[1], "0");
      EXPECT_NE(match[2], "0");
    }
    // The statistic is found by the user, setting and type given as attributes of the select. The
    // statement's text plays no part, which is why three different statements count as 3.
    const QueryStat stat = StatOf(context, 5, 7, u"three");
    EXPECT_EQ(stat.count, 3U);
    EXPECT_GT(stat.avg, 0U);
    EXPECT_GT(stat.avg_fetch, 0U);
    EXPECT_GT(stat.sumsq, 0U);

    // This repeats the second of the three statements, so the cache must have kept more than the
    // latest result. The different spelling of the measure-time value must not turn it into a new
    // entry.
    const QueryReply cached = Ask(context,
                                  "<sql-query><select type=\"three\" user=\"5\" setting=\"7\" "
                                  "measure-time=\"TRUE\">SELECT 2 AS a</select></sql-query>",
                                  slot);
    EXPECT_EQ(cached.text,
              "<sql-query-result><result type=\"three\" duration-query=\"0\" duration-fetch=\"0\"><row a=\"2\"/>"
              "</result></sql-query-result>");
    // An answer from the cache is not a run: the count stays at 3 and zero durations don't pull
    // the averages down.
    EXPECT_EQ(StatOf(context, 5, 7, u"three").count, 3U);

    QueryResultCache& cache = context.query_result_cache();
    // The entries made so far are taken as a base, so the checks below count only what they add
    // themselves.
    const uint64_t entries = cache.EntryCount();
    const std::string by_role = "<sql-query><select>SELECT -!- AS r</select></sql-query>";
    // The same request text is asked for two roles on one slot, which last served role 3. If the
    // role were left out of what identifies a result, the second call would answer r as 2 and only
    // one entry would be added.
    EXPECT_NE(Ask(context, by_role, slot, 2).text.find("<row r=\"2\"/>"), std::string::npos);
    EXPECT_NE(Ask(context, by_role, slot, 3).text.find("<row r=\"3\"/>"), std::string::npos);
    EXPECT_EQ(cache.EntryCount(), entries + 2);

    // The division passes the scanner and fails in the database. The second attempt shows that the
    // failure was not kept: it must report the same error again, and the number of entries must
    // not move.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const QueryReply failed = Ask(context, "<sql-query><select>SELECT 1/0 AS a</select></sql-query>", slot);
      EXPECT_FALSE(failed.result);
      EXPECT_NE(failed.text.find("division by zero"), std::string::npos) << failed.text;
      EXPECT_EQ(failed.text.find("<result"), std::string::npos) << failed.text;
      EXPECT_EQ(cache.EntryCount(), entries + 2);
    }
    // The connection serves the next statement after the failure.
    EXPECT_EQ(Ask(context, "<sql-query><select>SELECT 4 AS a</select></sql-query>", slot).result, true);
  }));
}

// The database bounds what the scanner lets through: a data-modifying WITH
// fails in the read-only transaction, and so does a switch to read-write
// when the scanner is passed by; a statement past the time-out ends with the
// statement's error, and the slot's next statement is read-only and timed
// again.
TEST_F(SqlQueryLive, TheDatabaseBoundsWhatRuns) {
  // The time-out of 1 is what the statement later reads back as 1s. It is short enough for the
  // test to wait for and well below the five seconds of the sleeping statement.
  more_config_ = "query_timeout = 1\nquery_duration = false\n";
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    RoleConnectionSlot slot;
    // The statement reports the settings it runs under itself, so they are seen from inside its
    // own transaction. The placeholder is also replaced within a literal: n is answered as 3.
    const std::string bounds =
        "<sql-query><select>SELECT current_setting('transaction_read_only') AS ro, "
        "current_setting('statement_timeout') AS st, '-!-' AS n</select></sql-query>";
    const std::string bounded =
        "<sql-query-result><result type=\"\"><row ro=\"on\" st=\"1s\" n=\"3\"/></result></sql-query-result>";
    // A table every login may write, but not from a query.
    const std::unique_ptr<Database> main = Owner(kMain);
    // The grant matters: without it the insert could fail for lack of a privilege, and the test
    // would say nothing about the read-only transaction. The statement is reset after each command
    // so that the connection can take the next one.
    for (const char16_t* sql : {u"CREATE TABLE probe (k integer)", u"GRANT SELECT, INSERT ON probe TO PUBLIC"}) {
      ASSERT_TRUE(main->ExecDirect(nullptr, sql));
      ASSERT_TRUE(main->ResetStatement(nullptr, false));
    }
    const QueryReply modifying =
        Ask(context,
            "<sql-query><select>WITH d AS (INSERT INTO probe VALUES (1) RETURNING k) SELECT k FROM d</select>"
            "</sql-query>",
            slot);
    EXPECT_FALSE(modifying.result);
    // State 25006 is PostgreSQL's code for a write in a read-only transaction. The message names
    // the outer command, hence SELECT, although it is the INSERT inside the WITH that is
    // forbidden.
    EXPECT_NE(modifying.text.find("STATE=&apos;25006&apos; DESCR=&apos;ERROR: cannot execute SELECT in a read-only"),
              std::string::npos)
        << modifying.text;
    // The count is read over the owner's connection, outside the failed transaction, so it shows
    // what was really stored.
    EXPECT_EQ(QueryInt(*main, u"SELECT count(*)::integer FROM probe"), 0);

    const QueryReply slept = Ask(context, "<sql-query><select>SELECT pg_sleep(5) AS s</select></sql-query>", slot);
    EXPECT_FALSE(slept.result);
    EXPECT_NE(slept.text.find("statement timeout"), std::string::npos) << slept.text;
    // A time-out ends the statement but not the session, so the connection must still be in the
    // slot. With an empty slot the next check would tell nothing about a connection that has just
    // timed out.
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(Ask(context, bounds, slot).text, bounded);

    AppContextSqlQueries services(context);
    // This writer is called directly and leaves the scanner out, so statements that Ask would
    // refuse early get as far as the database.
    SqlQueryWriter unscanned(services, context, QueryScan::kOffForTests);
    const std::unique_ptr<UserTable> users = test_support::FillTable({test_support::HandRow(0, u"system", 3)});
    users->BuildEntries(3, {}, {});
    // Runs one statement through the writer without the scanner but on the same slot as Ask, so
    // both work on one connection. The caller has no user here; the role is given as the last
    // argument instead.
    const auto run_unscanned = [&](const char* statement) {
      QDomDocument document;
      EXPECT_TRUE(document.setContent(QString::fromUtf8(statement)
                                          .prepend("<sql-query><select avoid-xml='true'>")
                                          .append("</select></sql-query>")));
      NSquemot::Buffer reply;
      QueryReply answer;
      {
        NSquemot::RequestContext caller(nullptr);
        NSquemot::MessageCollector log(0, &reply);
        answer.result = unscanned.BuildSqlQuery(log, reply, &slot, caller, document.documentElement(), 3);
      }
      reply.MoveToStdString(answer.text);
      return answer;
    };
    // PostgreSQL refuses the switch to read-write once the transaction has taken its first
    // snapshot. The expected error therefore depends on a query having run in the same transaction
    // before this statement.
    const QueryReply read_write = run_unscanned("SET transaction_read_only = off");
    EXPECT_FALSE(read_write.result);
    EXPECT_NE(read_write.text.find("read-write mode must be set before any query"), std::string::npos)
        << read_write.text;
    // PostgreSQL lets each login change this setting, so the call itself succeeds. The last
    // argument, false, makes the value last for the session if the transaction commits, while a
    // rollback takes it back.
    const QueryReply no_timeout = run_unscanned("SELECT set_config('statement_timeout', '0', false)");
    EXPECT_TRUE(no_timeout.result) << no_timeout.text;
    EXPECT_EQ(Ask(context, bounds, slot).text, bounded);
  }));
}

// The role logins the statements run under read their views only: a login
// found with a widening attribute or membership loses it while the instance
// is prepared, as pg_roles tells.
TEST_F(SqlQueryLive, RoleLoginsAreNarrowed) {
  // Runs before Start, so that the preparation meets a login that already exists with too many
  // rights. The other two logins checked below are not created by this test.
  Run(u"CREATE ROLE r00003 LOGIN CREATEDB CREATEROLE PASSWORD 'Pw-123456'");
  Run(u"GRANT pg_read_server_files, pg_read_all_settings, pg_execute_server_program TO r00003");
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    const std::unique_ptr<Database> main = Owner(kMain);
    for (const char16_t* login : {u"r00001", u"r00002", u"r00003"}) {
      SCOPED_TRACE(NSquemot::ToUtf8(login));
      const std::u16string where = u" FROM pg_roles WHERE rolname = '" + std::u16string(login) + u"'";
      // The six flags are joined in the order listed, and only the first, the right to log in, may
      // be true. Left as created above, r00003 would give t,f,t,t,f,f. A login that doesn't exist
      // yields no row and can't match either.
      EXPECT_EQ(QueryText(*main,
                          u"SELECT concat_ws(',', rolcanlogin, rolsuper, rolcreaterole, rolcreatedb, "
                          u"rolbypassrls, rolreplication)" +
                              where),
                "t,f,f,f,f,f");
      // MEMBER counts direct and inherited membership alike. With the grants above still in place
      // r00003 would give t,f,t,f,t; the two roles that were not granted are checked as well.
      EXPECT_EQ(QueryText(*main,
                          u"SELECT concat_ws(',', pg_has_role(oid, 'pg_read_server_files', 'MEMBER'), "
                          u"pg_has_role(oid, 'pg_write_server_files', 'MEMBER'), "
                          u"pg_has_role(oid, 'pg_execute_server_program', 'MEMBER'), "
                          u"pg_has_role(oid, 'pg_read_all_data', 'MEMBER'), "
                          u"pg_has_role(oid, 'pg_read_all_settings', 'MEMBER'))" +
                              where),
                "f,f,f,f,f");
    }
    // And the role's statements still run.
    EXPECT_TRUE(Ask(*instance.app_context(), "<sql-query><select>SELECT 1 AS a</select></sql-query>").result);
  }));
}

// What a role login may run is bounded by the server's own grants, not by
// the filter or the scanner: with both passed by, the routines and commands
// that reach server files, programs, settings or other logins' backends are
// refused by PostgreSQL for the login itself, and the owner's backend keeps
// running.
TEST_F(SqlQueryLive, RoleLoginsReachNoServerRoutines) {
  // This setting and the writer's scan mode below switch off two separate checks. With either one
  // on, a statement could be refused before it reached PostgreSQL, and the state the test looks
  // for would be missing.
  more_config_ = "filter_query = false\n";
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    // The connection stays open for the whole test, because its backend is the target of the
    // terminate and cancel calls and is asked for its process id again at the end.
    const std::string owner_pid = QueryText(*main, u"SELECT pg_backend_pid()::text");
    ASSERT_FALSE(owner_pid.empty());
    // A backend of the instance's own login, which the server's connections
    // hold while it is up.
    const std::string instance_pid = QueryText(*main, u"SELECT min(pid)::text FROM pg_stat_activity WHERE usename = '" +
                                                          std::u16string(kInstanceLogin) + u"'");
    ASSERT_FALSE(instance_pid.empty());
    AppContextSqlQueries services(context);
    SqlQueryWriter unscanned(services, context, QueryScan::kOffForTests);
    RoleConnectionSlot slot;
    // 42501 is PostgreSQL's state for insufficient privilege, with the apostrophes as the reply
    // escapes them. Looking for the state keeps a statement that fails for another reason, such as
    // an unknown function or the read-only transaction, from passing as denied.
    const std::string denied = "STATE=&apos;42501&apos;";
    // Each statement has to be refused for the login's lack of rights alone. The read of
    // postgresql.conf with true as its last argument would answer NULL for a missing file, so a
    // missing file can't be what makes it fail.
    const std::vector<std::string> statements = {
        "SELECT pg_read_file('/etc/passwd') AS v",
        "SELECT pg_read_binary_file('/etc/passwd') AS v",
        "SELECT pg_read_file('postgresql.conf', 0, 10, true) AS v",
        "SELECT pg_ls_dir('.') AS v",
        "SELECT pg_stat_file('postgresql.conf') AS v",
        "SELECT lo_import('/etc/passwd') AS v",
        "SELECT lo_export(0, '/tmp/vantorel-lo-export') AS v",
        "SELECT pg_terminate_backend(" + owner_pid + ") AS v",
        "SELECT pg_cancel_backend(" + owner_pid + ") AS v",
        "SELECT pg_terminate_backend(" + instance_pid + ") AS v",
        "SELECT pg_cancel_backend(" + instance_pid + ") AS v",
        "SELECT pg_reload_conf() AS v",
        "SELECT pg_rotate_logfile() AS v",
        "SELECT pg_ls_logdir() AS v",
        "SELECT pg_ls_waldir() AS v",
        "SELECT pg_switch_wal() AS v",
        "SELECT pg_stat_reset() AS v",
        "SELECT current_setting('data_directory') AS v",
        "SELECT sourcefile FROM pg_file_settings",
        "SELECT line_number FROM pg_hba_file_rules",
        "SELECT pg_create_logical_replication_slot('s', 'test_decoding') AS v",
        "COPY (SELECT 1) TO PROGRAM 'true'",
        "COPY (SELECT 1) TO '/tmp/vantorel-copy-out'",
    };
    for (const std::string& statement : statements) {
      SCOPED_TRACE(statement);
      QDomDocument document;
      // The statement is put into the XML as it stands. An entry added to the list with a
      // less-than sign or an ampersand needs it escaped, or the parse fails here and ends the
      // test.
      ASSERT_TRUE(document.setContent(
          QString::fromStdString("<sql-query><select avoid-xml='true'>" + statement + "</select></sql-query>")));
      NSquemot::Buffer reply;
      bool result = false;
      {
        NSquemot::RequestContext caller(nullptr);
        NSquemot::MessageCollector log(0, &reply);
        // All statements use one slot, so each refusal must also leave the connection fit for the
        // next statement. The last argument is the role, as this caller has no user to take it
        // from.
        result = unscanned.BuildSqlQuery(log, reply, &slot, caller, document.documentElement(), 3);
      }
      std::string text;
      reply.MoveToStdString(text);
      EXPECT_FALSE(result) << text;
      EXPECT_NE(text.find(denied), std::string::npos) << text;
    }
    // An unchanged process id means the owner's connection is still served by the backend it began
    // with.
    EXPECT_EQ(QueryText(*main, u"SELECT pg_backend_pid()::text"), owner_pid);
    // The instance's backend must still be listed under its process id. This would reveal a
    // terminate that got through; a cancel leaves the backend running, so for that the denied
    // state above is the only evidence.
    EXPECT_EQ(
        QueryText(*main, u"SELECT count(*)::text FROM pg_stat_activity WHERE pid = " + NSquemot::ToUtf16(instance_pid)),
        "1");
    // And the login's own statements still run on the slot.
    EXPECT_TRUE(Ask(context, "<sql-query><select>SELECT 1 AS a</select></sql-query>", slot).result);
  }));
}

}  // namespace
}  // namespace vantorel
