// The texts of the job, statistics and performance procedures: their
// parameter blocks (the statistics and timings in the order the callers
// pass them, not the tables' column order), their national forms, and the
// key rewrite of prfixstatid.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "definitions/system_procedures/statistics_procedures.h"
#include "system_procedure_fixture.h"

namespace vantorel {
namespace {

using test_support::CreatedName;
using test_support::CreateText;
using test_support::SystemProcedureModel;
using test_support::Texts;
using test_support::U8;

// The hour row's values after id as the statistics collector passes them.
const std::vector<std::string> kStat = {"flags",
                                        "system_query_misses",
                                        "system_query_hits",
                                        "system_query_avg",
                                        "system_query_count",
                                        "system_query_size",
                                        "system_query_timelimit",
                                        "system_query_sizelimit",
                                        "system_draft_misses",
                                        "system_draft_hits",
                                        "system_draft_avg",
                                        "system_draft_count",
                                        "system_draft_size",
                                        "system_draft_timelimit",
                                        "system_draft_sizelimit",
                                        "system_disposed",
                                        "system_serviceloop",
                                        "system_dberror",
                                        "system_value",
                                        "system_job_count",
                                        "system_job_fimp",
                                        "system_job_imp",
                                        "system_job_exp",
                                        "system_job_file",
                                        "system_job_srv",
                                        "system_job_act",
                                        "system_job_req",
                                        "web_requests",
                                        "web_filerequests",
                                        "web_xmlrequests",
                                        "web_sessions",
                                        "web_compcount",
                                        "web_compression",
                                        "web_webloop",
                                        "web_disposed",
                                        "web_value",
                                        "web_misses",
                                        "web_hits",
                                        "web_avg",
                                        "web_count",
                                        "web_size",
                                        "web_timelimit",
                                        "web_sizelimit",
                                        "exchange_exchangeloop",
                                        "exchange_value",
                                        "web_sum2",
                                        "web_disp",
                                        "mem",
                                        "query_sum2",
                                        "query_disp",
                                        "draft_sum2",
                                        "draft_disp",
                                        "web_download",
                                        "web_sessionsterm",
                                        "web_sessionlasts",
                                        "web_xmldown",
                                        "web_soapdown",
                                        "web_filedown",
                                        "web_bigdown",
                                        "system_users"};
// The values pradddocstat takes after id and doc, in parameter order. The sum2 and disp pairs of
// the five caches stand together after adddoc instead of beside each cache's own misses and hits,
// and the two collision counts close the list. Block keeps this order and the test compares whole
// blocks, so moving a name here fails the test even when the set of names is unchanged.
const std::vector<std::string> kDocStat = {
    "cache_misses",     "cache_hits",          "cache_avg",          "cache_count",    "cache_size",
    "cache_timelimit",  "cache_sizelimit",     "state_misses",       "state_hits",     "state_avg",
    "state_timelimit",  "histstate_misses",    "histstate_hits",     "histstate_avg",  "histstate_timelimit",
    "view_misses",      "view_hits",           "view_avg",           "view_timelimit", "histview_misses",
    "histview_hits",    "histview_avg",        "histview_timelimit", "adddoc",         "cache_sum2",
    "cache_disp",       "state_sum2",          "state_disp",         "histstate_sum2", "histstate_disp",
    "view_sum2",        "view_disp",           "histview_sum2",      "histview_disp",  "abssize",
    "state_collisions", "histstate_collisions"};
// These are all the parameters of praddperf: no id or other head goes before them, so the block
// starts straight with cpu.
const std::vector<std::string> kPerf = {"cpu",        "alloc",      "rand",        "cpuint",       "write",
                                        "hash",       "del",        "act_read",    "act_write",    "act_del",
                                        "hist_read",  "hist_write", "hist_del",    "web_read",     "web_write",
                                        "web_del",    "files_read", "files_write", "files_del",    "sweb_read",
                                        "sweb_write", "sweb_del",   "sfiles_read", "sfiles_write", "sfiles_del"};

// Appends one BigInt parameter per name to the head, in the vector's order, with the line feed and
// tab the generated texts use. A head of "\n@id\tBigInt" and the name cnt give
// "\n@id\tBigInt,\n@cnt\tBigInt".
std::string Block(const std::string& head, const std::vector<std::string>& big_ints) {
  std::string block = head;
  // The comma belongs to the parameter before it, so it is left out only while the block is still
  // empty: an empty head with id and uid gives "\n@id\tBigInt,\n@uid\tBigInt". The std::string in
  // the middle is needed because two character pointers cannot be added.
  for (const std::string& name : big_ints) block += (block.empty() ? "" : ",") + std::string("\n@") + name + "\tBigInt";
  return block;
}

// "{V}" is "N" under unicodedb, "" otherwise.
const std::map<std::string, std::string>& MainBlocks() {
  // Expected parameter blocks by procedure name, with an empty string for a procedure that takes
  // no parameters. The golden test takes its names from the same table, so an entry added here is
  // covered by both tests. prperfwrite has no entry because unicodedb changes the width of its
  // text as well as the type, which the marker alone cannot express; both tests handle it
  // separately.
  static const std::map<std::string, std::string> blocks = {
      {"prloadjobs", ""},
      {"praddjob",
       "\n@id\tBigInt,\n@uid\tBigInt,\n@impuid\tBigInt,\n@type\tBigInt,\n@start\tDateTime,\n@name\t{V}VarChar(128),"
       "\n@data\t{V}Text"},
      {"prdeljob", "\n@id\tBigInt"},
      {"prjobcount", "\n@id\tBigInt,\n@count\tBigInt"},
      {"praddjoblog",
       "\n@jid\tBigInt,\n@ord\tBigInt,\n@dt\tDateTime,\n@status\tBigInt,\n@detail\t{V}VarChar(800),"
       "\n@perf\tDateTime,\n@out\t{V}Text"},
      {"prdeljoblog", "\n@dt\tDateTime"},
      {"praddstat", Block("\n@id\tBigInt", kStat)},
      {"prgetstat", "\n@id\tBigInt"},
      {"pradddocstat", Block("\n@id\tBigInt,\n@doc\t{V}VarChar(128)", kDocStat)},
      {"prgetdocstat", "\n@id\tBigInt"},
      {"praddsyncstat", Block("", {"id", "uid", "doc", "sent", "notif", "handled", "loop"})},
      {"prgetsyncstat", "\n@id\tBigInt"},
      {"praddquerystat", Block("\n@id\tBigInt,\n@uid\tBigInt,\n@setting\tBigInt,\n@type\t{V}VarChar(128)",
                               {"cnt", "average", "sum2", "disp", "averagefetch", "sum2fetch", "dispfetch"})},
      {"prgetquerystat", "\n@id\tBigInt"},
      {"praddindexstat", "\n@id\tBigInt,\n@xdsid\tBigInt,\n@cnt\tBigInt"},
      {"prgetindexstat", "\n@id\tBigInt"},
      {"praddactstat",
       Block("\n@id\tBigInt,\n@name\t{V}VarChar(128)", {"success", "fail", "average", "sum2", "disp", "maxdepth"})},
      {"prgetactstat", "\n@id\tBigInt"},
      {"prdelstats", "\n@id\tBigInt"},
      {"prfixstatid", ""},
      {"praddperf", Block("", kPerf)},
      {"prdelperf", "\n@dt\tDateTime"},
      {"prperfread", ""},
      {"prperfdel", ""},
  };
  return blocks;
}

// Takes the block by value, so the shared table keeps its markers for the pass with the other
// setting. For example "@detail\t{V}VarChar(800)" becomes NVarChar(800) with unicode and
// VarChar(800) without.
std::string National(std::string block, bool unicode) {
  // A block can hold several markers, as praddjob does for @name and @data. Each pass replaces the
  // first one left and puts no new marker in, so the search can start from the front again and
  // still ends.
  for (std::size_t at = block.find("{V}"); at != std::string::npos; at = block.find("{V}")) {
    block.replace(at, 3, unicode ? "N" : "");
  }
  return block;
}

// Generates the SQL Server procedures once without and once with unicodedb and compares each
// parameter block character by character, so order, types, widths, commas and white space all
// count.
TEST(JobStatisticsProcedureText, ParameterBlocksFollowTheCallersOrderAndUnicode) {
  // The sizes are checked apart from the texts, so a name lost from or added to a list shows up as
  // a wrong count and not only as a long block that differs.
  EXPECT_EQ(kStat.size(), 60U);
  EXPECT_EQ(kDocStat.size(), 37U);
  EXPECT_EQ(kPerf.size(), 25U);
  for (bool unicode : {false, true}) {
    // Each setting gets a model of its own, so no text from the first pass can be mistaken for one
    // of the second. The flag is set before Generate, which produces the texts.
    SystemProcedureModel model;
    model.settings().SetFlag(flag::unicodedb, unicode);
    ASSERT_TRUE(model.Generate(kDialectSqlServer));
    const Texts main = model.MainProcedures();
    for (const auto& [name, block] : MainBlocks()) {
      const std::u16string text = CreateText(main, NSquemot::ToUtf16(name));
      // Some procedures are expected to have an empty block, so without this check an empty text
      // could pass for a procedure without parameters.
      ASSERT_FALSE(text.empty()) << name;
      EXPECT_EQ(U8(test_support::ParameterBlock(text)), National(block, unicode)) << name << " unicode " << unicode;
    }
    // The scratch text: NVarChar stops at 4000 on SQL Server, as the
    // column's national form does.
    const std::string write_block =
        unicode ? "\n@id\tBigInt,\n@txt\tNVarChar(4000)" : "\n@id\tBigInt,\n@txt\tVarChar(4096)";
    // Only prperfwrite is looked up in the archive's procedures as well; the blocks in the table
    // are checked against the main database alone.
    for (const Texts& texts : {main, model.ArchiveProcedures()}) {
      EXPECT_EQ(U8(test_support::ParameterBlock(CreateText(texts, u"prperfwrite"))), write_block);
    }
  }
}

// The national forms of the family's texts on SQL Server have golden files
// of their own under sqlserver/unicode/; PostgreSQL has no national types,
// and its twins stay as they are.
TEST(JobStatisticsProcedureGolden, NationalTextsMatchTheirGoldenFiles) {
  // Three models are needed: PostgreSQL without and with unicodedb, which are compared with each
  // other, and SQL Server with unicodedb, which is compared with the golden files.
  SystemProcedureModel plain;
  ASSERT_TRUE(plain.Generate(kDialectPostgreSql));
  SystemProcedureModel national_pg;
  national_pg.settings().SetFlag(flag::unicodedb, true);
  ASSERT_TRUE(national_pg.Generate(kDialectPostgreSql));
  SystemProcedureModel national;
  national.settings().SetFlag(flag::unicodedb, true);
  ASSERT_TRUE(national.Generate(kDialectSqlServer));
  std::vector<std::string> names;
  for (const auto& [name, block] : MainBlocks()) names.push_back(name);
  names.emplace_back("prperfwrite");
  for (const std::string& name : names) {
    const std::u16string name16 = NSquemot::ToUtf16(name);
    // The whole texts are compared here, bodies included, and not just the parameter blocks.
    EXPECT_EQ(CreateText(national_pg.MainProcedures(), name16), CreateText(plain.MainProcedures(), name16)) << name;
    const std::u16string text = CreateText(national.MainProcedures(), name16);
    // The parameter block decides whether a golden file is expected. praddjob has NVarChar and
    // NText parameters and is compared with sqlserver/unicode/praddjob.sql, while prdeljob takes
    // only a BigInt and is passed over. A procedure that gains its first national parameter
    // therefore needs a new file there.
    if (test_support::ParameterBlock(text).find(u"NVarChar") != std::u16string::npos ||
        test_support::ParameterBlock(text).find(u"NText") != std::u16string::npos) {
      test_support::ExpectGolden("sqlserver/unicode/" + name + ".sql", text);
    }
  }
}

// Every power of 256 is taken in BigInt (POWER keeps its first argument's
// type), and the keys of all five detail tables are rewritten before the
// old hour rows are deleted.
TEST(JobStatisticsProcedureText, KeyRewriteWritesBigIntPowersAndRewritesEveryDetailTable) {
  SystemProcedureModel model;
  ASSERT_TRUE(model.Generate(kDialectSqlServer));
  const std::string text = U8(CreateText(model.MainProcedures(), u"prfixstatid"));
  std::size_t powers = 0;
  // Searching on from at + 1 moves past the match just checked; starting again at the same
  // position would find it forever.
  for (std::size_t at = text.find("POWER("); at != std::string::npos; at = text.find("POWER(", at + 1)) {
    ++powers;
    // The expected start is exactly 25 characters long. With a plain 256, POWER would return an
    // int, whose largest value is 2147483647: 256 to the third is 16777216 and fits, but 256 to
    // the fourth is 4294967296 and overflows.
    EXPECT_EQ(text.compare(at, 25, "POWER(CAST(256 AS BigInt)"), 0) << text.substr(at, 40);
  }
  // The loop checks nothing when the text holds no POWER at all, so the count makes sure that at
  // least one was seen.
  EXPECT_GT(powers, 0U);
  const std::size_t delete_at = text.find("DELETE FROM dbo.tblstatistics");
  // This has to hold before the loop below: npos is the largest size_t, so with no DELETE in the
  // text every UPDATE that was found would count as coming before it.
  ASSERT_NE(delete_at, std::string::npos);
  for (const char* table : {"tblquerystats", "tblsyncstats", "tbldocstats", "tblindexstats", "tblactstats"}) {
    const std::size_t at = text.find(std::string("UPDATE dbo.") + table + " SET id = ");
    // A missing UPDATE fails here too, since its position is then npos, which is not less than
    // delete_at. The order of the five updates among themselves is left open.
    EXPECT_LT(at, delete_at) << table;
  }
  // The text already in the string shows that the rewrite is added after it and replaces nothing.
  // Comparing addresses shows that the function returns the caller's own string and not a copy, so
  // calls can be chained.
  std::u16string appended = u"X\n";
  EXPECT_EQ(&AppendStatisticsIdRewrite(appended, u"tbldocstats"), &appended);
  // With a start position of 0, rfind can match only at the beginning, so a result of 0 means that
  // the string starts with this text.
  EXPECT_EQ(appended.rfind(u"X\nUPDATE dbo.tbldocstats SET id = ", 0), 0U);
}

}  // namespace
}  // namespace vantorel
