// The system tables as declared and queued: their exact DDL in both dialects,
// the dialect of each database, the text width SQL Server can hold, the
// settings that shape them, and names from the definitions that cannot be
// written.
#include "definitions/system_tables/system_table_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "database/ddl/sql_statement_list.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_fill.h"
#include "database/schema/stored_type_codes.h"
#include "database/sync/schema_statement_lists.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/rights/role_catalog.h"
#include "definitions/system_tables/system_table_generation.h"
#include "definitions/values/data_type.h"
#include "foundation/text/utf.h"
#include "support/model_builder.h"

namespace vantorel {
namespace {

using SetTexts = std::vector<std::u16string>;

// Copies the statements in list order into a plain vector, so one EXPECT_EQ checks their number,
// order and text together and a failure prints the whole lists.
SetTexts ListTableTexts(const SqlStatementList& list) { return SetTexts(list.begin(), list.end()); }

// The users table that the system tables' foreign keys point at: the expected texts below say
// REFERENCES rt_users(pdk) because of these two names. The last member tells whether the key is an
// identity column. Changing a name here changes the key texts expected throughout.
const UsersTableName kUsers{u"rt_users", u"pdk", true};

// An empty snapshot of a database of `dialect`.
void Empty(ExistingSchema& snapshot, uint8_t dialect) { ASSERT_TRUE(ExistingSchemaFill().Fill(snapshot, dialect)); }

// What one table yields when written in full. The create text comes back as the return value,
// while the index and key statements arrive through lists, so the three are kept apart and a
// mismatch points at the part that differs.
struct Queued {
  std::u16string create;
  SetTexts indexes;
  // The first text adds the primary key and any foreign keys in a single ALTER TABLE. For a
  // nonclustered key PostgreSQL needs a second statement, SET WITHOUT CLUSTER, so this can hold
  // two texts where SQL Server has one.
  SetTexts keys;
};

// Writes a table directly, without comparing it to a snapshot, so the result shows the declaration
// and the dialect alone. Tests of what a comparison would queue go through GenerateSystemTables
// instead.
Queued Create(const SqlTableDef& table) {
  SqlStatementList indexes;
  SqlStatementList keys;
  Queued queued;
  // The call fills both lists as it composes the create text, so they may be copied only after it
  // returns.
  queued.create = table.CreateStatement(indexes, keys, true);
  queued.indexes = ListTableTexts(indexes);
  queued.keys = ListTableTexts(keys);
  return queued;
}

// Builds a set against two empty databases. The dialects reach the set only through the snapshots,
// which is why even a test that wants nothing but texts has to fill them. Both snapshots end with
// this function; a test that goes on to GenerateSystemTables needs them again and therefore makes
// its own.
std::unique_ptr<SystemTableSet> Build(uint8_t main_dialect, uint8_t archive_dialect, SystemTableOptions options = {},
                                      const UsersTableName& users = kUsers) {
  ExistingSchema main;
  ExistingSchema archive;
  Empty(main, main_dialect);
  Empty(archive, archive_dialect);
  return BuildSystemTableSet(main, archive, options, users);
}

// The table named by a CREATE TABLE text.
std::u16string CreatedTable(const std::u16string& text) {
  // The name is what stands between the prefix and the next blank. For "CREATE TABLE settings (id
  // ..." the prefix is 13 long and the next blank is at 21, so 8 characters from 13 on give
  // "settings".
  const std::u16string prefix = u"CREATE TABLE ";
  // rfind from position 0 can match only at the very start, so this is a prefix test. Any other
  // statement comes back whole in parentheses: it then shows up in the failed comparison instead
  // of being dropped or cut to a wrong name.
  if (text.rfind(prefix, 0) != 0) return u"(" + text + u")";
  return text.substr(prefix.size(), text.find(u' ', prefix.size()) - prefix.size());
}

// Two orders are held apart here. The declared one is the order of the SystemTable values; the
// comparison order is the one statements are queued in, and it moves tables behind the ones they
// reference. tbljoblog, for example, is declared fifteenth but created right after tbljobs, and
// tblstores comes before tblfilestat.
TEST(SystemTableSet, DeclarationAndComparisonOrders) {
  // The two databases get different dialects on purpose: with equal ones, a table that took its
  // dialect from the wrong snapshot would go unnoticed.
  const auto set = Build(kDialectPostgreSql, kDialectSqlServer);
  const SetTexts declared = {u"settings",     u"drafts",        u"tbllocks",      u"tbllogons",      u"tblfiles",
                             u"tbljobs",      u"tblscanfile",   u"tblstatistics", u"tbldocstats",    u"tblsyncstats",
                             u"messages",     u"tblquerystats", u"tblindexstats", u"tblactstats",    u"tbljoblog",
                             u"tblmailfolds", u"tblmailmsgs",   u"tblmailacts",   u"tblregister",    u"tblfilestat",
                             u"tblstores",    u"tblhash",       u"tblerasedhash", u"tblerasedfield", u"tblerasedarray",
                             u"tbleraseddoc", u"tblerased",     u"tblperftest",   u"tblperf",        u"tblmimes"};
  SetTexts names;
  // The cast relies on the enumerators running from 0 to kSystemTableCount - 1 without gaps. A
  // table inserted in the middle shifts all later positions and has to be inserted at the same
  // place in the list above.
  for (std::size_t i = 0; i < kSystemTableCount; ++i) names.push_back(set->Name(static_cast<SystemTable>(i)));
  EXPECT_EQ(names, declared);

  // Each table takes the dialect of its database's snapshot.
  for (std::size_t i = 0; i < kSystemTableCount; ++i) {
    const auto table = static_cast<SystemTable>(i);
    // tblperftest counts as a main table here although it is also created in the archive: the set
    // starts it in the main dialect, and its dialect is switched for the archive comparison.
    EXPECT_EQ(set->Table(table).dialect(), table == SystemTable::kScanFile ? kDialectSqlServer : kDialectPostgreSql)
        << NSquemot::ToUtf8(set->Name(table));
  }
  // The users table and the mail profile table lie outside the numbered tables. The set knows them
  // by name and key column, but they are not in the list above and no CREATE TABLE for them is
  // expected below.
  EXPECT_EQ(set->users_table().Name(), u"rt_users");
  EXPECT_EQ(set->users_table().Column(0).name, u"pdk");
  EXPECT_EQ(set->mail_profile_table().Name(), u"rt_xmlpr");
  EXPECT_EQ(set->mail_profile_table().Column(0).name, u"pdk");

  // Against empty databases the tables are created in the comparison order:
  // every table after those its foreign keys reference; tblscanfile only in
  // the archive, tblperftest in both.
  ExistingSchema main;
  ExistingSchema archive;
  Empty(main, kDialectPostgreSql);
  Empty(archive, kDialectPostgreSql);
  // A new set is needed because the first one was built for a SQL Server archive. The set and the
  // snapshots handed to GenerateSystemTables have to describe the same pair of databases.
  const auto fresh = BuildSystemTableSet(main, archive, {}, kUsers);
  test_support::TestContext test;
  RoleCatalog& catalog = test.context().role_catalog();
  bool changed = false;
  // No log is passed, since no message is expected. The assertion is a fatal one because the lists
  // read below mean nothing after a failed run.
  ASSERT_TRUE(GenerateSystemTables(nullptr, *fresh, main, archive, catalog, changed));
  EXPECT_TRUE(changed);
  SetTexts main_created;
  for (const auto& text : catalog.main_lists().statements.tables) main_created.push_back(CreatedTable(text));
  // The order counts, not just the names. There are 29 of the 30 declared tables, tblscanfile
  // being the one left out. A table that gains a foreign key to a later one has to move behind it
  // here as well.
  EXPECT_EQ(main_created,
            (SetTexts{u"settings",       u"drafts",        u"tbllocks",      u"tbllogons",    u"tblfiles",
                      u"tbljobs",        u"tbljoblog",     u"tblstatistics", u"tbldocstats",  u"tblsyncstats",
                      u"messages",       u"tblquerystats", u"tblindexstats", u"tblactstats",  u"tblmailfolds",
                      u"tblmailmsgs",    u"tblmailacts",   u"tblregister",   u"tblstores",    u"tblfilestat",
                      u"tblhash",        u"tblerasedhash", u"tblerased",     u"tbleraseddoc", u"tblerasedarray",
                      u"tblerasedfield", u"tblperftest",   u"tblperf",       u"tblmimes"}));
  SetTexts archive_created;
  for (const auto& text : catalog.archive_lists().statements.tables) archive_created.push_back(CreatedTable(text));
  EXPECT_EQ(archive_created, (SetTexts{u"tblscanfile", u"tblperftest"}));
  // Empty databases hold nothing that could be in the way, so a drop queued here would mean that
  // the comparison took something for stored that is not.
  EXPECT_TRUE(catalog.main_lists().statements.drops.Empty());
  EXPECT_TRUE(catalog.archive_lists().statements.drops.Empty());
}

// One table in one dialect under one unicodedb setting, with everything it should write. The label
// leaves out the dialect, which the test adds to the trace, so two rows may share a label.
struct TextCase {
  const char* label;
  SystemTable table;
  uint8_t dialect;
  // Goes into SystemTableOptions::unicode. It turns VarChar and Text into NVarChar and NText on
  // SQL Server; the PostgreSQL rows that set it keep the plain types.
  bool unicode;
  Queued expected;
};

// The dialects differ in more than type names. SQL Server takes one ADD followed by all
// constraints, PostgreSQL wants ADD before each. A unique index on SQL Server treats two NULLs as
// equal, while PostgreSQL by default does not, hence NULLS NOT DISTINCT: without it settings could
// hold two rows with the same type and NULL in userid and tbid. Keys declared nonclustered say so
// inside the constraint on SQL Server and in a statement of their own on PostgreSQL.
const TextCase kTextCases[] = {
    {"settings",
     SystemTable::kSettings,
     kDialectSqlServer,
     false,
     {u"CREATE TABLE settings (id BigInt IDENTITY NOT NULL, type VarChar(32) NOT NULL, userid BigInt NULL, "
      u"tbid BigInt NULL, clxml Text NULL)",
      {u"CREATE UNIQUE INDEX i_settings_unique ON settings(type, userid, tbid)"},
      {u"ALTER TABLE settings ADD CONSTRAINT pk_settings PRIMARY KEY (id), CONSTRAINT fk_settings_userid FOREIGN "
       u"KEY (userid) REFERENCES rt_users(pdk)"}}},
    {"settings unicodedb",
     SystemTable::kSettings,
     kDialectSqlServer,
     true,
     {u"CREATE TABLE settings (id BigInt IDENTITY NOT NULL, type NVarChar(32) NOT NULL, userid BigInt NULL, "
      u"tbid BigInt NULL, clxml NText NULL)",
      {u"CREATE UNIQUE INDEX i_settings_unique ON settings(type, userid, tbid)"},
      {u"ALTER TABLE settings ADD CONSTRAINT pk_settings PRIMARY KEY (id), CONSTRAINT fk_settings_userid FOREIGN "
       u"KEY (userid) REFERENCES rt_users(pdk)"}}},
    {"settings",
     SystemTable::kSettings,
     kDialectPostgreSql,
     true,
     {u"CREATE TABLE settings (id BigInt GENERATED ALWAYS AS IDENTITY NOT NULL, type VarChar(32) NOT NULL, "
      u"userid BigInt NULL, tbid BigInt NULL, clxml Text NULL)",
      {u"CREATE UNIQUE INDEX i_settings_unique ON settings(type, userid, tbid) NULLS NOT DISTINCT"},
      {u"ALTER TABLE settings ADD CONSTRAINT pk_settings PRIMARY KEY (id), ADD CONSTRAINT fk_settings_userid "
       u"FOREIGN KEY (userid) REFERENCES rt_users(pdk)"}}},
    {"drafts",
     SystemTable::kDrafts,
     kDialectSqlServer,
     false,
     {u"CREATE TABLE drafts (dkey VarChar(32) NOT NULL, userid BigInt NOT NULL, type VarChar(256) NULL, "
      u"label VarChar(256) NULL, tplabel VarChar(256) NULL, udate DateTime NULL, clxml Text NULL)",
      {u"CREATE INDEX i_drafts_userid ON drafts(userid)"},
      {u"ALTER TABLE drafts ADD CONSTRAINT pk_drafts PRIMARY KEY NONCLUSTERED(dkey, userid), CONSTRAINT "
       u"fk_drafts_userid FOREIGN KEY (userid) REFERENCES rt_users(pdk)"}}},
    {"drafts",
     SystemTable::kDrafts,
     kDialectPostgreSql,
     false,
     {u"CREATE TABLE drafts (dkey VarChar(32) NOT NULL, userid BigInt NOT NULL, type VarChar(256) NULL, "
      u"label VarChar(256) NULL, tplabel VarChar(256) NULL, udate TimeStamp NULL, clxml Text NULL)",
      {u"CREATE INDEX i_drafts_userid ON drafts(userid)"},
      {u"ALTER TABLE drafts ADD CONSTRAINT pk_drafts PRIMARY KEY (dkey, userid), ADD CONSTRAINT fk_drafts_userid "
       u"FOREIGN KEY (userid) REFERENCES rt_users(pdk)",
       u"ALTER TABLE drafts SET WITHOUT CLUSTER"}}},
    {"tbllocks",
     SystemTable::kLocks,
     kDialectSqlServer,
     false,
     {u"CREATE TABLE tbllocks (id BigInt NOT NULL, string VarChar(200) NOT NULL, userid BigInt NOT NULL, "
      u"until DateTime NULL)",
      {},
      {u"ALTER TABLE tbllocks ADD CONSTRAINT pk_tbllocks PRIMARY KEY NONCLUSTERED(id, string), CONSTRAINT "
       u"fk_tbllocks_userid FOREIGN KEY (userid) REFERENCES rt_users(pdk)"}}},
    {"tbllocks",
     SystemTable::kLocks,
     kDialectPostgreSql,
     false,
     {u"CREATE TABLE tbllocks (id BigInt NOT NULL, string VarChar(200) NOT NULL, userid BigInt NOT NULL, "
      u"until TimeStamp NULL)",
      {},
      {u"ALTER TABLE tbllocks ADD CONSTRAINT pk_tbllocks PRIMARY KEY (id, string), ADD CONSTRAINT "
       u"fk_tbllocks_userid FOREIGN KEY (userid) REFERENCES rt_users(pdk)",
       u"ALTER TABLE tbllocks SET WITHOUT CLUSTER"}}},
    {"tblmailmsgs",
     SystemTable::kMailMessages,
     kDialectSqlServer,
     false,
     {u"CREATE TABLE tblmailmsgs (mid BigInt NOT NULL, profile BigInt NOT NULL, uidval BigInt NOT NULL, "
      u"uid BigInt NULL, msgid VarChar(512) NOT NULL, size BigInt NOT NULL, crc BigInt NOT NULL, "
      u"crdt DateTime NOT NULL, intdt DateTime NOT NULL, answered Bit NOT NULL, flagged Bit NOT NULL, "
      u"seen Bit NOT NULL, draft Bit NOT NULL, flags VarChar(512) NOT NULL, deldt DateTime NULL, "
      u"mine Bit NOT NULL, procsd Bit NOT NULL, xmlerr Bit NOT NULL DEFAULT 0)",
      {u"CREATE INDEX i_tblmailmsgs_profile ON tblmailmsgs(profile)",
       u"CREATE INDEX i_tblmailmsgs_uidval ON tblmailmsgs(uidval)",
       u"CREATE INDEX i_tblmailmsgs_uid ON tblmailmsgs(uid)", u"CREATE INDEX i_tblmailmsgs_msgid ON tblmailmsgs(msgid)",
       u"CREATE INDEX i_tblmailmsgs_size ON tblmailmsgs(size)", u"CREATE INDEX i_tblmailmsgs_crc ON tblmailmsgs(crc)"},
      {u"ALTER TABLE tblmailmsgs ADD CONSTRAINT pk_tblmailmsgs PRIMARY KEY (mid), CONSTRAINT fk_tblmailmsgs_profile "
       u"FOREIGN KEY (profile, uidval) REFERENCES tblmailfolds(profile, uidval)"}}},
    {"tblmailmsgs",
     SystemTable::kMailMessages,
     kDialectPostgreSql,
     false,
     {u"CREATE TABLE tblmailmsgs (mid BigInt NOT NULL, profile BigInt NOT NULL, uidval BigInt NOT NULL, "
      u"uid BigInt NULL, msgid VarChar(512) NOT NULL, size BigInt NOT NULL, crc BigInt NOT NULL, "
      u"crdt TimeStamp NOT NULL, intdt TimeStamp NOT NULL, answered Boolean NOT NULL, flagged Boolean NOT NULL, "
      u"seen Boolean NOT NULL, draft Boolean NOT NULL, flags VarChar(512) NOT NULL, deldt TimeStamp NULL, "
      u"mine Boolean NOT NULL, procsd Boolean NOT NULL, xmlerr Boolean NOT NULL DEFAULT false)",
      {u"CREATE INDEX i_tblmailmsgs_profile ON tblmailmsgs(profile)",
       u"CREATE INDEX i_tblmailmsgs_uidval ON tblmailmsgs(uidval)",
       u"CREATE INDEX i_tblmailmsgs_uid ON tblmailmsgs(uid)", u"CREATE INDEX i_tblmailmsgs_msgid ON tblmailmsgs(msgid)",
       u"CREATE INDEX i_tblmailmsgs_size ON tblmailmsgs(size)", u"CREATE INDEX i_tblmailmsgs_crc ON tblmailmsgs(crc)"},
      {u"ALTER TABLE tblmailmsgs ADD CONSTRAINT pk_tblmailmsgs PRIMARY KEY (mid), ADD CONSTRAINT "
       u"fk_tblmailmsgs_profile FOREIGN KEY (profile, uidval) REFERENCES tblmailfolds(profile, uidval)"}}},
    {"tblregister",
     SystemTable::kRegister,
     kDialectSqlServer,
     false,
     {u"CREATE TABLE tblregister (ref VarChar(32) NOT NULL, cnt BigInt NULL, till DateTime NULL, "
      u"typ VarChar(255) NOT NULL, req Text NULL, pars VarChar(512) NULL, resp VarChar(512) NULL, "
      u"uid BigInt NOT NULL, deldt DateTime NULL, optroles VarChar(64) NULL, denypage VarChar(512) NULL, "
      u"login BigInt NULL, what Char(1) NOT NULL DEFAULT 'r', resp_red Bit NOT NULL DEFAULT 0, "
      u"deny_red Bit NOT NULL DEFAULT 0, impersonate BigInt NULL, dt DateTime NOT NULL DEFAULT '1900-01-01')",
      {u"CREATE INDEX i_tblregister_typ ON tblregister(typ)", u"CREATE INDEX i_tblregister_uid ON tblregister(uid)",
       u"CREATE INDEX i_tblregister_deldt ON tblregister(deldt)",
       u"CREATE INDEX i_tblregister_what ON tblregister(what)"},
      {u"ALTER TABLE tblregister ADD CONSTRAINT pk_tblregister PRIMARY KEY NONCLUSTERED(ref), CONSTRAINT "
       u"fk_tblregister_uid FOREIGN KEY (uid) REFERENCES rt_users(pdk), CONSTRAINT fk_tblregister_login FOREIGN KEY "
       u"(login) REFERENCES rt_users(pdk), CONSTRAINT fk_tblregister_impersonate FOREIGN KEY (impersonate) "
       u"REFERENCES rt_users(pdk)"}}},
    {"tblregister",
     SystemTable::kRegister,
     kDialectPostgreSql,
     false,
     {u"CREATE TABLE tblregister (ref VarChar(32) NOT NULL, cnt BigInt NULL, till TimeStamp NULL, "
      u"typ VarChar(255) NOT NULL, req Text NULL, pars VarChar(512) NULL, resp VarChar(512) NULL, "
      u"uid BigInt NOT NULL, deldt TimeStamp NULL, optroles VarChar(64) NULL, denypage VarChar(512) NULL, "
      u"login BigInt NULL, what Char(1) NOT NULL DEFAULT 'r', resp_red Boolean NOT NULL DEFAULT false, "
      u"deny_red Boolean NOT NULL DEFAULT false, impersonate BigInt NULL, dt TimeStamp NOT NULL DEFAULT "
      u"'1900-01-01')",
      {u"CREATE INDEX i_tblregister_typ ON tblregister(typ)", u"CREATE INDEX i_tblregister_uid ON tblregister(uid)",
       u"CREATE INDEX i_tblregister_deldt ON tblregister(deldt)",
       u"CREATE INDEX i_tblregister_what ON tblregister(what)"},
      {u"ALTER TABLE tblregister ADD CONSTRAINT pk_tblregister PRIMARY KEY (ref), ADD CONSTRAINT fk_tblregister_uid "
       u"FOREIGN KEY (uid) REFERENCES rt_users(pdk), ADD CONSTRAINT fk_tblregister_login FOREIGN KEY (login) "
       u"REFERENCES rt_users(pdk), ADD CONSTRAINT fk_tblregister_impersonate FOREIGN KEY (impersonate) "
       u"REFERENCES rt_users(pdk)",
       u"ALTER TABLE tblregister SET WITHOUT CLUSTER"}}},
    {"tblerasedhash",
     SystemTable::kErasedHash,
     kDialectSqlServer,
     false,
     {u"CREATE TABLE tblerasedhash (id BigInt IDENTITY NOT NULL, hash VarChar(128) NOT NULL)",
      {u"CREATE INDEX i_tblerasedhash_hash ON tblerasedhash(hash)",
       u"CREATE UNIQUE INDEX i_tblerasedhash_unique ON tblerasedhash(hash)"},
      {u"ALTER TABLE tblerasedhash ADD CONSTRAINT pk_tblerasedhash PRIMARY KEY (id)"}}},
    {"tblerasedhash",
     SystemTable::kErasedHash,
     kDialectPostgreSql,
     false,
     {u"CREATE TABLE tblerasedhash (id BigInt GENERATED ALWAYS AS IDENTITY NOT NULL, hash VarChar(128) NOT NULL)",
      {u"CREATE INDEX i_tblerasedhash_hash ON tblerasedhash(hash)",
       u"CREATE UNIQUE INDEX i_tblerasedhash_unique ON tblerasedhash(hash) NULLS NOT DISTINCT"},
      {u"ALTER TABLE tblerasedhash ADD CONSTRAINT pk_tblerasedhash PRIMARY KEY (id)"}}},
    {"tblperf",
     SystemTable::kPerf,
     kDialectSqlServer,
     false,
     {u"CREATE TABLE tblperf (id BigInt IDENTITY NOT NULL, dt DateTime NOT NULL, cpu BigInt NOT NULL, "
      u"alloc BigInt NOT NULL, rand BigInt NOT NULL, cpuint BigInt NOT NULL, write BigInt NOT NULL, "
      u"hash BigInt NOT NULL, del BigInt NOT NULL, act_read BigInt NOT NULL, act_write BigInt NOT NULL, "
      u"act_del BigInt NOT NULL, hist_read BigInt NOT NULL, hist_write BigInt NOT NULL, hist_del BigInt NOT NULL, "
      u"web_read BigInt NOT NULL, web_write BigInt NOT NULL, web_del BigInt NOT NULL, files_read BigInt NOT NULL, "
      u"files_write BigInt NOT NULL, files_del BigInt NOT NULL, sweb_read BigInt NOT NULL, "
      u"sweb_write BigInt NOT NULL, sweb_del BigInt NOT NULL, sfiles_read BigInt NOT NULL, "
      u"sfiles_write BigInt NOT NULL, sfiles_del BigInt NOT NULL)",
      {u"CREATE INDEX i_tblperf_dt ON tblperf(dt)"},
      {u"ALTER TABLE tblperf ADD CONSTRAINT pk_tblperf PRIMARY KEY (id)"}}},
    {"tblperf",
     SystemTable::kPerf,
     kDialectPostgreSql,
     false,
     {u"CREATE TABLE tblperf (id BigInt GENERATED ALWAYS AS IDENTITY NOT NULL, dt TimeStamp NOT NULL, "
      u"cpu BigInt NOT NULL, alloc BigInt NOT NULL, rand BigInt NOT NULL, cpuint BigInt NOT NULL, "
      u"write BigInt NOT NULL, hash BigInt NOT NULL, del BigInt NOT NULL, act_read BigInt NOT NULL, "
      u"act_write BigInt NOT NULL, act_del BigInt NOT NULL, hist_read BigInt NOT NULL, hist_write BigInt NOT NULL, "
      u"hist_del BigInt NOT NULL, web_read BigInt NOT NULL, web_write BigInt NOT NULL, web_del BigInt NOT NULL, "
      u"files_read BigInt NOT NULL, files_write BigInt NOT NULL, files_del BigInt NOT NULL, "
      u"sweb_read BigInt NOT NULL, sweb_write BigInt NOT NULL, sweb_del BigInt NOT NULL, "
      u"sfiles_read BigInt NOT NULL, sfiles_write BigInt NOT NULL, sfiles_del BigInt NOT NULL)",
      {u"CREATE INDEX i_tblperf_dt ON tblperf(dt)"},
      {u"ALTER TABLE tblperf ADD CONSTRAINT pk_tblperf PRIMARY KEY (id)"}}},
    {"tblperftest",
     SystemTable::kPerfTest,
     kDialectSqlServer,
     false,
     {u"CREATE TABLE tblperftest (id BigInt NOT NULL, txt VarChar(4096) NOT NULL)",
      {},
      {u"ALTER TABLE tblperftest ADD CONSTRAINT pk_tblperftest PRIMARY KEY (id)"}}},
    // SQL Server refuses NVarChar(4096).
    {"tblperftest unicodedb",
     SystemTable::kPerfTest,
     kDialectSqlServer,
     true,
     {u"CREATE TABLE tblperftest (id BigInt NOT NULL, txt NVarChar(4000) NOT NULL)",
      {},
      {u"ALTER TABLE tblperftest ADD CONSTRAINT pk_tblperftest PRIMARY KEY (id)"}}},
    {"tblperftest unicodedb",
     SystemTable::kPerfTest,
     kDialectPostgreSql,
     true,
     {u"CREATE TABLE tblperftest (id BigInt NOT NULL, txt VarChar(4096) NOT NULL)",
      {},
      {u"ALTER TABLE tblperftest ADD CONSTRAINT pk_tblperftest PRIMARY KEY (id)"}}},
    {"tblmimes",
     SystemTable::kMimes,
     kDialectSqlServer,
     false,
     {u"CREATE TABLE tblmimes (ext VarChar(128) NOT NULL, ct VarChar(512) NOT NULL)",
      {u"CREATE INDEX i_tblmimes_ct ON tblmimes(ct)"},
      {u"ALTER TABLE tblmimes ADD CONSTRAINT pk_tblmimes PRIMARY KEY NONCLUSTERED(ext)"}}},
    {"tblmimes",
     SystemTable::kMimes,
     kDialectPostgreSql,
     false,
     {u"CREATE TABLE tblmimes (ext VarChar(128) NOT NULL, ct VarChar(512) NOT NULL)",
      {u"CREATE INDEX i_tblmimes_ct ON tblmimes(ct)"},
      {u"ALTER TABLE tblmimes ADD CONSTRAINT pk_tblmimes PRIMARY KEY (ext)",
       u"ALTER TABLE tblmimes SET WITHOUT CLUSTER"}}},
};

// Compares whole texts rather than fragments, so a change in column order, width, default or even
// spacing shows up. Whoever changes a declaration has to change the rows of both dialects with it.
TEST(SystemTableSet, ExactTextsOfBothDialects) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(std::string(c.label) + (c.dialect == kDialectSqlServer ? " SQL Server" : " PostgreSQL"));
    // Made anew for each row, so that the setting of one row cannot carry over into the next.
    // memory_optimized_ready keeps its default, under which the foreign keys are written.
    SystemTableOptions options;
    options.unicode = c.unicode;
    // Both databases get the row's dialect, so it makes no difference for the result which of them
    // a table belongs to.
    const auto set = Build(c.dialect, c.dialect, options);
    const Queued actual = Create(set->Table(c.table));
    EXPECT_EQ(actual.create, c.expected.create);
    EXPECT_EQ(actual.indexes, c.expected.indexes);
    EXPECT_EQ(actual.keys, c.expected.keys);
  }
}

// A main database whose tblmimes is still clustered on its key (as installed
// before the table became nonclustered) gets the key made nonclustered: on
// SQL Server dropped and added again, on PostgreSQL the clustering dropped.
TEST(SystemTableSet, MimesTableClusteredOnItsKeyIsMadeNonclustered) {
  // Runs all four combinations. The two with a nonclustered key stored are the counterpart: they
  // show that a database already in the wanted state gets no statement for this key.
  for (const bool stored_clustered : {true, false}) {
    for (const uint8_t dialect : {kDialectSqlServer, kDialectPostgreSql}) {
      SCOPED_TRACE(std::string(dialect == kDialectSqlServer ? "SQL Server" : "PostgreSQL") +
                   (stored_clustered ? ", stored clustered" : ", stored nonclustered"));
      // The snapshot knows the table and the name of its key, and nothing else. All other system
      // tables are missing from it, so the run also queues their creation, and the checks have to
      // pick out what concerns this key.
      ExistingSchemaFill fill;
      fill.AddTable(u"tblmimes");
      fill.AddConstraint(u"tblmimes", u"pk_tblmimes");
      // The clustering is recorded separately from the constraint. With AddConstraint alone the
      // key counts as stored and nonclustered, which is the second half of the loop.
      if (stored_clustered) fill.AddClusteredKey(u"tblmimes", u"pk_tblmimes");
      ExistingSchema main;
      ExistingSchema archive;
      ASSERT_TRUE(fill.Fill(main, dialect));
      Empty(archive, dialect);
      const auto set = BuildSystemTableSet(main, archive, {}, kUsers);
      test_support::TestContext test;
      RoleCatalog& catalog = test.context().role_catalog();
      bool changed = false;
      ASSERT_TRUE(GenerateSystemTables(nullptr, *set, main, archive, catalog, changed));
      const SchemaStatementLists& lists = catalog.main_lists().statements;
      // Keeps the statements that touch the primary key of tblmimes. Both the table name and the
      // key prefix are tested, because the missing tables queue primary keys of their own and
      // other statements may name tblmimes.
      const auto of_mimes = [](const SqlStatementList& list) {
        SetTexts texts;
        for (const auto& text : list) {
          const bool key = text.starts_with(u"ALTER TABLE tblmimes ") && text.find(u" pk_") != std::u16string::npos;
          // SET WITHOUT CLUSTER names no constraint, so the search for " pk_" would miss it; it is
          // matched by its full text instead.
          if (key || text == u"ALTER TABLE tblmimes SET WITHOUT CLUSTER") texts.push_back(text);
        }
        return texts;
      };
      // Both stay empty for a key stored nonclustered, in either dialect: nothing is to be dropped
      // and nothing added.
      SetTexts drops;
      SetTexts keys;
      // On SQL Server clustering is part of how the key itself is built, so the constraint has to
      // go and come back under the same name. The drop and the new key sit in separate lists.
      if (stored_clustered && dialect == kDialectSqlServer) {
        drops = {u"ALTER TABLE tblmimes DROP CONSTRAINT pk_tblmimes"};
        keys = {u"ALTER TABLE tblmimes ADD CONSTRAINT pk_tblmimes PRIMARY KEY NONCLUSTERED(ext)"};
      } else if (stored_clustered) {
        // On PostgreSQL clustering is only a mark on the table that says which index to order it
        // by. Removing the mark is enough, and the key stays in place, so no drop is expected.
        keys = {u"ALTER TABLE tblmimes SET WITHOUT CLUSTER"};
      }
      EXPECT_EQ(of_mimes(lists.drops), drops);
      EXPECT_EQ(of_mimes(lists.keys), keys);
    }
  }
}

// The case-insensitive indexes PostgreSQL needs where SQL Server's collation
// compares without case: queued with the new tables, looked up by name in a
// snapshot, never written on SQL Server.
TEST(SystemTableSet, CaseInsensitiveIndexesOnPostgreSqlOnly) {
  // Four of these are unique and cover the columns of their table's primary key. In tblmimes,
  // PostgreSQL's key on ext would accept both "txt" and "TXT"; the unique index on lower(ext)
  // refuses the second, as a collation without case does. The other two only serve lookups and
  // allow duplicates. The order is that of the table comparison, and the last check picks entries
  // by position.
  const SetTexts expected = {u"CREATE UNIQUE INDEX ci_drafts_dkey ON drafts(lower(dkey), userid)",
                             u"CREATE UNIQUE INDEX ci_tbllocks_string ON tbllocks(id, lower(string))",
                             u"CREATE INDEX ci_tblmailmsgs_msgid ON tblmailmsgs(profile, lower(msgid))",
                             u"CREATE UNIQUE INDEX ci_tblregister_ref ON tblregister(lower(ref))",
                             u"CREATE INDEX ci_tblfilestat_stem ON tblfilestat(lower(left(name, 29)))",
                             u"CREATE UNIQUE INDEX ci_tblmimes_ext ON tblmimes(lower(ext))"};
  for (uint8_t dialect : {kDialectSqlServer, kDialectPostgreSql}) {
    ExistingSchema main;
    ExistingSchema archive;
    Empty(main, dialect);
    Empty(archive, dialect);
    const auto set = BuildSystemTableSet(main, archive, {}, kUsers);
    test_support::TestContext test;
    RoleCatalog& catalog = test.context().role_catalog();
    bool changed = false;
    ASSERT_TRUE(GenerateSystemTables(nullptr, *set, main, archive, catalog, changed));
    SetTexts lowered;
    // The list also holds the ordinary indexes of all the new tables. A call of lower() is what
    // sets the case-insensitive ones apart, so it serves as the filter.
    for (const auto& text : catalog.main_lists().statements.indexes) {
      if (text.find(u"lower(") != std::u16string::npos) lowered.push_back(text);
    }
    // SQL Server expects an empty list, not a shorter one: not a single index of this kind may be
    // queued there.
    EXPECT_EQ(lowered, dialect == kDialectPostgreSql ? expected : SetTexts{});
    // The scan table's goes to the archive database.
    SetTexts archived;
    // Filtered the same way, but read from the archive's own lists. Finding this index among the
    // main statements would fail the comparison above, as it is not in the expected list.
    for (const auto& text : catalog.archive_lists().statements.indexes) {
      if (text.find(u"lower(") != std::u16string::npos) archived.push_back(text);
    }
    EXPECT_EQ(archived, dialect == kDialectPostgreSql
                            ? SetTexts{u"CREATE INDEX ci_tblscanfile_name ON tblscanfile(lower(name))"}
                            : SetTexts{});
  }

  // A snapshot that holds two of them (by name) gets only the others.
  ExistingSchemaFill fill;
  // The two tables are given without columns, as only the index names matter here. The other
  // tables stay missing, so their indexes are still queued together with the tables.
  fill.AddTable(u"tbllocks");
  // The name alone makes the index count as present; no columns or expression are given for it. An
  // index whose definition changes under an unchanged name would therefore not be queued by this
  // lookup.
  fill.AddIndex(u"tbllocks", u"ci_tbllocks_string");
  fill.AddTable(u"tblmimes");
  fill.AddIndex(u"tblmimes", u"ci_tblmimes_ext");
  ExistingSchema main;
  ExistingSchema archive;
  ASSERT_TRUE(fill.Fill(main, kDialectPostgreSql));
  Empty(archive, kDialectPostgreSql);
  const auto set = BuildSystemTableSet(main, archive, {}, kUsers);
  test_support::TestContext test;
  RoleCatalog& catalog = test.context().role_catalog();
  bool changed = false;
  ASSERT_TRUE(GenerateSystemTables(nullptr, *set, main, archive, catalog, changed));
  SetTexts lowered;
  for (const auto& text : catalog.main_lists().statements.indexes) {
    if (text.find(u"lower(") != std::u16string::npos) lowered.push_back(text);
  }
  // Positions 1 and 5 are the stored indexes on tbllocks and tblmimes. The remaining four keep
  // their order.
  EXPECT_EQ(lowered, (SetTexts{expected[0], expected[2], expected[3], expected[4]}));
}

// tblperftest is compared with the archive in the archive's dialect, and its
// width follows that dialect: a SQL Server main database with unicodedb and
// a PostgreSQL archive get NVarChar(4000) and VarChar(4096).
TEST(SystemTableSet, PerfTestTakesTheArchiveDialect) {
  // One declared table has to be written for two databases of different kinds in a single run. The
  // dialects are mixed here because with equal ones the switch between the two comparisons would
  // leave no trace.
  ExistingSchema main;
  ExistingSchema archive;
  Empty(main, kDialectSqlServer);
  Empty(archive, kDialectPostgreSql);
  SystemTableOptions options;
  // Needed for the widths to differ: without it SQL Server would get VarChar(4096), the same text
  // as PostgreSQL.
  options.unicode = true;
  const auto set = BuildSystemTableSet(main, archive, options, kUsers);
  test_support::TestContext test;
  RoleCatalog& catalog = test.context().role_catalog();
  bool changed = false;
  ASSERT_TRUE(GenerateSystemTables(nullptr, *set, main, archive, catalog, changed));
  // The main list holds all the other new tables too, so one text is searched for in it. The
  // archive gets just two tables and is compared as a whole.
  const SetTexts main_tables = ListTableTexts(catalog.main_lists().statements.tables);
  EXPECT_NE(std::find(main_tables.begin(), main_tables.end(),
                      u"CREATE TABLE tblperftest (id BigInt NOT NULL, txt NVarChar(4000) NOT NULL)"),
            main_tables.end());
  // The unicodedb setting is on for this archive as well, yet the columns stay VarChar: PostgreSQL
  // has no separate national type in these texts.
  EXPECT_EQ(ListTableTexts(catalog.archive_lists().statements.tables),
            (SetTexts{u"CREATE TABLE tblscanfile (id BigInt GENERATED ALWAYS AS IDENTITY NOT NULL, name VarChar(260) "
                      u"NULL, type BigInt NOT NULL DEFAULT 0, tbl VarChar(128) NULL, pkey BigInt NULL)",
                      u"CREATE TABLE tblperftest (id BigInt NOT NULL, txt VarChar(4096) NOT NULL)"}));
  // The keys have to follow the archive's dialect too, and both tables get theirs there, although
  // the set was built with a SQL Server main database.
  EXPECT_EQ(ListTableTexts(catalog.archive_lists().statements.keys),
            (SetTexts{u"ALTER TABLE tblscanfile ADD CONSTRAINT pk_tblscanfile PRIMARY KEY (id)",
                      u"ALTER TABLE tblperftest ADD CONSTRAINT pk_tblperftest PRIMARY KEY (id)"}));

  // And back: the switch is what decides, not the dialect the set was built in.
  set->SetPerfTestDialect(kDialectSqlServer);
  // The text is composed when it is asked for, so a switch made after the run takes effect on the
  // next call. Code that reads this table has to set the dialect it wants first.
  EXPECT_EQ(Create(set->Table(SystemTable::kPerfTest)).create,
            u"CREATE TABLE tblperftest (id BigInt NOT NULL, txt NVarChar(4000) NOT NULL)");
}

// A SQL Server database as the set created it is left alone under the same
// unicodedb setting; switched on, the text columns become national ones
// (tblperftest.txt at the width SQL Server takes) in both databases.
TEST(SystemTableSet, SqlServerTextColumnsFollowUnicodeDb) {
  // Describes one column in both of its forms, plain and national, so that a single table of
  // columns can stand for a database created with either setting.
  struct Stored {
    const char16_t* column;
    uint8_t plain_type;
    // Equal to plain_type for a column that is not text. That equality is what the filling code
    // uses to tell text columns from others, so a new row has to keep to it.
    uint8_t national_type;
    int32_t plain_length;  // bytes; a national column holds two a character
    bool nullable;
  };
  // These have to match the declaration of settings exactly in type, length and nullability. Any
  // difference would queue a column change and break the cases that expect none.
  const Stored settings[] = {{u"id", kStoredTypeBigInt, kStoredTypeBigInt, 8, false},
                             {u"type", kStoredTypeVarChar, kStoredTypeNVarChar, 32, false},
                             {u"userid", kStoredTypeBigInt, kStoredTypeBigInt, 8, true},
                             {u"tbid", kStoredTypeBigInt, kStoredTypeBigInt, 8, true},
                             {u"clxml", kStoredTypeText, kStoredTypeNText, 16, true}};
  const Stored perf_test[] = {{u"id", kStoredTypeBigInt, kStoredTypeBigInt, 8, false},
                              {u"txt", kStoredTypeVarChar, kStoredTypeNVarChar, 4096, false}};
  // Fills a snapshot the way a database looks after the set created it under the given setting.
  // The archive is filled without settings, which is a table of the main database.
  auto fill_database = [&](ExistingSchema& snapshot, bool national, bool with_settings) {
    ExistingSchemaFill fill;
    // Takes the columns as const auto& because the two arrays differ in length, five and two.
    // Taken by value they would decay to pointers and could not be looped over.
    auto add = [&](const char16_t* table, const auto& columns) {
      fill.AddTable(table);
      for (const Stored& stored : columns) {
        StoredColumn column;
        column.table = table;
        column.column = stored.column;
        // Tells text columns by their two differing type codes. Other columns keep their length
        // whatever the setting: a BigInt stays at 8.
        const bool text = stored.plain_type != stored.national_type;
        column.type_code = national ? stored.national_type : stored.plain_type;
        // An NVarChar column is stored with its length in bytes, two for each character: 32
        // becomes 64. The 4096 of tblperftest.txt does not become 8192 but 8000, since the column
        // is created as NVarChar(4000). clxml stays at 16 in both forms because it is NText and
        // not NVarChar.
        column.length = text && national && stored.national_type == kStoredTypeNVarChar
                            ? (stored.plain_length == 4096 ? 8000 : stored.plain_length * 2)
                            : stored.plain_length;
        column.nullable = stored.nullable;
        // Compared as views, because comparing the char16_t pointers would compare addresses.
        // settings.id is the one identity column here; tblperftest.id is declared without it.
        column.identity = std::u16string_view(table) == u"settings" && std::u16string_view(stored.column) == u"id";
        fill.AddColumn(column);
      }
      fill.AddConstraint(table, std::u16string(u"pk_") + table);
    };
    if (with_settings) {
      add(u"settings", settings);
      // The foreign key and the index are recorded along with the primary key. Left out, they
      // would count as missing, and the run would queue statements for a table meant to be found
      // complete.
      fill.AddConstraint(u"settings", u"fk_settings_userid");
      fill.AddIndex(u"settings", u"i_settings_unique");
    }
    add(u"tblperftest", perf_test);
    // A fatal assertion in a lambda leaves just the lambda, not the test that called it.
    ASSERT_TRUE(fill.Fill(snapshot, kDialectSqlServer));
  };
  // The statements that name settings or tblperftest.
  auto naming = [](const SchemaStatementLists& lists) {
    SetTexts found;
    // The order of this array fixes the order of the texts returned, whatever order they were
    // queued in: all drops first, then column changes, and so on. The expected lists below depend
    // on it.
    for (const SqlStatementList* list :
         {&lists.drops, &lists.column_changes, &lists.tables, &lists.keys, &lists.indexes}) {
      for (const auto& text : *list) {
        // The other system tables are missing from the snapshots and get created, so their
        // statements have to be filtered out. The blanks around settings keep the search from
        // matching it as part of a longer name.
        if (text.find(u" settings ") != std::u16string::npos || text.find(u"tblperftest") != std::u16string::npos) {
          found.push_back(text);
        }
      }
    }
    return found;
  };

  // The outer loop is the setting the database was created under, the inner one the setting it is
  // checked under. Two of the four pairs agree and two differ, one in each direction.
  for (bool national : {false, true}) {
    SCOPED_TRACE(national ? "created with unicodedb" : "created without unicodedb");
    for (bool unicode : {false, true}) {
      SCOPED_TRACE(unicode ? "checked with unicodedb" : "checked without unicodedb");
      ExistingSchema main;
      ExistingSchema archive;
      // Both databases are stored in the same form, as if created together; just the contents
      // differ.
      fill_database(main, national, true);
      fill_database(archive, national, false);
      SystemTableOptions options;
      options.unicode = unicode;
      const auto set = BuildSystemTableSet(main, archive, options, kUsers);
      test_support::TestContext test;
      RoleCatalog& catalog = test.context().role_catalog();
      bool changed = false;
      ASSERT_TRUE(GenerateSystemTables(nullptr, *set, main, archive, catalog, changed));
      const SetTexts main_found = naming(catalog.main_lists().statements);
      const SetTexts archive_found = naming(catalog.archive_lists().statements);
      // Not even a harmless repetition is accepted here. A width compared in characters with one
      // stored in bytes, such as 32 with 64, would queue a change at each check and fail these two
      // lines.
      if (unicode == national) {
        EXPECT_EQ(main_found, SetTexts{});
        EXPECT_EQ(archive_found, SetTexts{});
      } else if (unicode) {
        // Only the text columns appear, with their width in characters and the nullability
        // repeated. In ALTER COLUMN SQL Server would otherwise fall back to a default for it. The
        // BigInt columns are left alone.
        EXPECT_EQ(main_found, (SetTexts{u"ALTER TABLE settings ALTER COLUMN type NVarChar(32) NOT NULL",
                                        u"ALTER TABLE settings ALTER COLUMN clxml NText NULL",
                                        u"ALTER TABLE tblperftest ALTER COLUMN txt NVarChar(4000) NOT NULL"}));
        EXPECT_EQ(archive_found, SetTexts{u"ALTER TABLE tblperftest ALTER COLUMN txt NVarChar(4000) NOT NULL"});
      } else {
        // Going back, the column regains its full declared width: the limit of 4000 belongs to the
        // national type and does not stick to the table.
        EXPECT_EQ(archive_found, SetTexts{u"ALTER TABLE tblperftest ALTER COLUMN txt VarChar(4096) NOT NULL"});
      }
    }
  }
}

// With memory_optimized_ready no foreign key is created, and the comparison
// drops those the database holds, by name, keeping the primary keys.
TEST(SystemTableSet, MemoryOptimizedReadyHasNoForeignKeys) {
  // Covers the setting from both sides, first the texts of tables newly created, then the
  // comparison with a database that still has its foreign keys.
  for (uint8_t dialect : {kDialectSqlServer, kDialectPostgreSql}) {
    SCOPED_TRACE(dialect);
    SystemTableOptions options;
    options.memory_optimized_ready = true;
    const auto set = Build(dialect, dialect, options);
    for (std::size_t i = 0; i < kSystemTableCount; ++i) {
      // The loop runs over a member of the temporary that Create returns. Binding directly to the
      // member keeps the whole temporary alive for the loop.
      for (const auto& key : Create(set->Table(static_cast<SystemTable>(i))).keys) {
        EXPECT_EQ(key.find(u"FOREIGN KEY"), std::u16string::npos) << NSquemot::ToUtf8(key);
      }
    }
    // Makes sure that the setting takes away the foreign keys and nothing more. Without this line,
    // a set that wrote no keys at all would pass the loop above.
    EXPECT_EQ(Create(set->Table(SystemTable::kSettings)).keys,
              SetTexts{u"ALTER TABLE settings ADD CONSTRAINT pk_settings PRIMARY KEY (id)"});

    // Each of the two tables holds a primary and a foreign key, so the run has to tell them apart.
    // One foreign key has a single column and the other, on profile and uidval, has two; both are
    // recorded by name alone.
    ExistingSchemaFill fill;
    fill.AddTable(u"settings");
    fill.AddConstraint(u"settings", u"pk_settings");
    fill.AddConstraint(u"settings", u"fk_settings_userid");
    fill.AddTable(u"tblmailmsgs");
    fill.AddConstraint(u"tblmailmsgs", u"pk_tblmailmsgs");
    fill.AddConstraint(u"tblmailmsgs", u"fk_tblmailmsgs_profile");
    ExistingSchema main;
    ExistingSchema archive;
    ASSERT_TRUE(fill.Fill(main, dialect));
    Empty(archive, dialect);
    const auto compared = BuildSystemTableSet(main, archive, options, kUsers);
    test_support::TestContext test;
    RoleCatalog& catalog = test.context().role_catalog();
    bool changed = false;
    ASSERT_TRUE(GenerateSystemTables(nullptr, *compared, main, archive, catalog, changed));
    // The whole list is compared, so a primary key dropped along with the others would fail here.
    // The order is that of the table comparison, settings before tblmailmsgs.
    EXPECT_EQ(ListTableTexts(catalog.main_lists().statements.drops),
              (SetTexts{u"ALTER TABLE settings DROP CONSTRAINT fk_settings_userid",
                        u"ALTER TABLE tblmailmsgs DROP CONSTRAINT fk_tblmailmsgs_profile"}));
    // The list is not empty, as the missing tables still get their primary keys. It may not
    // contain a key for settings, whose primary key is stored already, nor a foreign key for any
    // table.
    for (const auto& key : catalog.main_lists().statements.keys) {
      EXPECT_EQ(key.find(u"settings ADD"), std::u16string::npos) << NSquemot::ToUtf8(key);
      EXPECT_EQ(key.find(u"FOREIGN KEY"), std::u16string::npos) << NSquemot::ToUtf8(key);
    }
  }
}

// A users area whose names cannot be written: the message names the culprit
// and nothing of the set is queued. The same long name fits SQL Server.
TEST(SystemTableSet, UnwritableUsersNamesQueueNothing) {
  // PostgreSQL takes names of up to 63 bytes, so 3 + 61 = 64 is the shortest that is too long. SQL
  // Server allows 128 characters, which is why the same name passes there.
  const std::u16string long_table = u"rt_" + std::u16string(61, u'u');  // 64 bytes
  struct Case {
    const char* label;
    UsersTableName users;
    uint8_t dialect;
    uint32_t message;  // 0: generated
    // What the log entry has to name, in UTF-8: table and key column joined by a dot, whichever of
    // the two is at fault.
    std::string detail;
  };
  // A blank is refused in both dialects and in either name, while the length depends on the
  // dialect. The last row is the counterpart that has to succeed, so that a check refusing long
  // names everywhere would be noticed.
  const Case cases[] = {
      {"blank in the key column",
       {u"rt_users", u"pd k", true},
       kDialectPostgreSql,
       kMsgBadDefinitionName,
       "rt_users.pd k"},
      {"blank in the key column",
       {u"rt_users", u"pd k", true},
       kDialectSqlServer,
       kMsgBadDefinitionName,
       "rt_users.pd k"},
      {"blank in the table", {u"rt users", u"pdk", true}, kDialectPostgreSql, kMsgBadDefinitionName, "rt users.pdk"},
      {"64 bytes",
       {long_table, u"pdk", true},
       kDialectPostgreSql,
       kMsgDefinitionNameTooLong,
       NSquemot::ToUtf8(long_table) + ".pdk"},
      {"64 bytes", {long_table, u"pdk", true}, kDialectSqlServer, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + (c.dialect == kDialectSqlServer ? " SQL Server" : " PostgreSQL"));
    ExistingSchema main;
    ExistingSchema archive;
    Empty(main, c.dialect);
    Empty(archive, c.dialect);
    // Building the set succeeds even with such names; they are refused when the statements are
    // generated. Callers therefore have to look at the result of GenerateSystemTables.
    const auto set = BuildSystemTableSet(main, archive, {}, c.users);
    test_support::TestContext test;
    RoleCatalog& catalog = test.context().role_catalog();
    bool changed = false;
    // Unlike the other tests this one passes a log, since the message is part of what is checked.
    const bool generated = GenerateSystemTables(&test.log(), *set, main, archive, catalog, changed);
    EXPECT_EQ(generated, c.message == 0);
    // A refused run must leave the flag at false, so that a caller does not take it for a change
    // of the database.
    EXPECT_EQ(changed, c.message == 0);
    if (c.message == 0) {
      EXPECT_TRUE(test.log().entries.empty());
      continue;
    }
    // One message for the whole run, although many tables reference the users table. The assertion
    // is fatal because entry 0 is read next.
    ASSERT_EQ(test.log().entries.size(), 1U);
    EXPECT_EQ(test.log().entries[0].id, c.message);
    EXPECT_EQ(test.log().entries[0].detail, c.detail);
    // Tables without any reference to the users table are held back too. A partly filled list
    // would create some tables and leave the rest missing.
    EXPECT_EQ(catalog.main_lists().statements.Size(), 0U);
    EXPECT_EQ(catalog.archive_lists().statements.Size(), 0U);
  }
}

// Checks where the two inputs of BuildSystemTableSet come from: the users table from the
// definitions, the options from the settings.
TEST(SystemTableSet, InputsFromSettingsAndDefinitions) {
  test_support::TestContext test;
  // Has to stand before the users area is set below. Without one there is no table to name, and
  // the result is empty rather than a set of empty names.
  EXPECT_FALSE(UsersTableOf(test.context()));
  test_support::ModelBuilder builder(test, u"x_users");
  // The table name comes from the array definition and the key column from its key_field, not from
  // the name given to the builder. The names differ from those in kUsers, so a fixed name in the
  // code could not pass.
  ArrayDefinition& root = builder.Root(1, u"rt_xusr");
  DataFieldDefinition& key = builder.Field(root, 0, u"pdk");
  root.key_field = &key;
  test.context().references().Array(ReferencedArray::kUsersArea) = &root;
  auto users = UsersTableOf(test.context());
  ASSERT_TRUE(users);
  EXPECT_EQ(users->table, u"rt_xusr");
  EXPECT_EQ(users->key_column, u"pdk");
  // Follows the option flag of the key field, which is not set yet at this point.
  EXPECT_FALSE(users->identity);
  // Added with |= so that other options of the field stay as they are. The definitions are then
  // read anew, since the change was made after the first call.
  key.option_flags |= option_flag::kIdentity;
  EXPECT_TRUE(UsersTableOf(test.context())->identity);

  // The two flags are given opposite values in both rounds. If one option were read from the
  // other's flag, both rounds would fail, whereas equal values would hide the mix-up.
  for (bool on : {false, true}) {
    test.settings().SetFlag(flag::unicodedb, on);
    test.settings().SetFlag(flag::memory_optimized_ready, !on);
    const SystemTableOptions options = SystemTableOptionsOf(test.settings());
    EXPECT_EQ(options.unicode, on);
    EXPECT_EQ(options.memory_optimized_ready, !on);
  }
}

}  // namespace
}  // namespace vantorel
