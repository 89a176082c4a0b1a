// The SQL functions and system views on a real PostgreSQL server, read by
// role logins the way the server's users read them: each test has a main and
// an archive database of its own with the system tables and the tables of
// the definitions the server ships, a login group with two role logins in it
// and a login outside it.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "canonical_tables.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_reader.h"
#include "database/sync/schema_statement_lists.h"
#include "definitions/rights/role_catalog.h"
#include "definitions/sql_functions/sql_object_generation.h"
#include "definitions/system_tables/system_table_generation.h"
#include "definitions/system_tables/system_table_set.h"
#include "file_reference_model.h"
#include "live_schema_steps.h"
#include "scratch_database.h"
#include "support/canonical_variant.h"

namespace vantorel {
namespace {

constexpr char16_t kPassword[] = u"Role-login-1";
// The users of the fixture: an administrator and a user with no rights but
// the right to impersonate.
constexpr int64_t kAdminUser = 1;
constexpr int64_t kPlainUser = 2;

std::u16string Number(int64_t value) { return NSquemot::ToUtf16(std::to_string(value)); }

std::string ObjectStatements(const SqlStatementList& list) {
  std::string out;
  for (const auto& text : list) out += NSquemot::ToUtf8(text) + "\n";
  return out;
}

class LiveSqlObjects : public test_support::ScratchDatabase {
 protected:
  void SetUp() override {
    ScratchDatabase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    OpenArchive();
    if (HasFatalFailure()) return;
    group_ = Scoped(u"group");
    logins_ = {Scoped(u"role1"), Scoped(u"role2"), Scoped(u"outsider")};
    DropRoles();
    Run(admin_, (u"CREATE ROLE " + group_ + u" NOLOGIN").c_str());
    for (std::size_t i = 0; i < logins_.size(); ++i) {
      std::u16string create = u"CREATE ROLE " + logins_[i] + u" LOGIN PASSWORD '" + kPassword + u"'";
      if (i < 2) create += u" IN ROLE " + group_;
      Run(admin_, create.c_str());
    }
    canonical_ = std::make_unique<test_support::CanonicalVariant>();
    ASSERT_TRUE(canonical_->LoadAndValidate());
    InstallTables();
    Insert(db_, u"rt_users", {{u"pdk", u"1"}, {u"userid", u"'admin'"}, {u"p_admin", u"true"}});
    Insert(db_, u"rt_users", {{u"pdk", u"2"}, {u"userid", u"'clerk'"}, {u"p_impersonate", u"true"}});
  }

  DefinitionContext& context() { return canonical_ ? canonical_->context() : hand_built_->context(); }

  // The tables of the definitions in both databases.
  void InstallTables() {
    const std::vector<std::u16string> tables = test_support::DefinitionTableDdl(context());
    ASSERT_FALSE(tables.empty());
    for (const std::u16string& ddl : tables) {
      Run(db_, ddl.c_str());
      Run(archive_, ddl.c_str());
    }
  }

  void Insert(Database& database, std::u16string_view table, const std::map<std::u16string, std::u16string>& values) {
    const std::u16string insert = test_support::DefinitionRowInsert(context(), table, values);
    ASSERT_FALSE(insert.empty()) << NSquemot::ToUtf8(table);
    Run(database, insert.c_str());
  }

  void TearDown() override {
    sessions_.clear();
    ScratchDatabase::TearDown();
    if (admin_.IsConnected()) DropRoles();
  }

  void DropRoles() {
    for (const std::u16string& role : {logins_[0], logins_[1], logins_[2], group_}) {
      if (role.empty()) continue;
      (void)admin_.ResetStatement(nullptr, false);
      (void)admin_.ExecDirect(nullptr, (u"DROP ROLE IF EXISTS " + role).c_str());  // best effort, as above
    }
  }

  void ReadSnapshots() {
    ASSERT_TRUE(ReadSnapshot(db_, log_, main_)) << Joined(log_);
    ASSERT_TRUE(ReadSnapshot(archive_, log_, archive_snapshot_)) << Joined(log_);
  }

  // One schema check: fresh snapshots, the system tables (without foreign
  // keys, so that the fixture's rows need no parents), the functions and
  // the views, queued and run (the functions before the views that call
  // them). Answers whether the functions or views queued anything.
  bool Pass() {
    ReadSnapshots();
    SystemTableOptions options;
    options.memory_optimized_ready = true;
    set_ = BuildSystemTableSet(main_, archive_snapshot_, options, UsersTableName{u"rt_users", u"pdk", false});
    RoleCatalog& catalog = context().role_catalog();
    catalog.Clear();
    bool tables_changed = false;
    EXPECT_TRUE(GenerateSystemTables(&log_, *set_, main_, archive_snapshot_, catalog, tables_changed));
    bool changed = false;
    EXPECT_TRUE(GenerateSqlFunctions(catalog, *set_, main_, group_, changed));
    EXPECT_TRUE(GenerateMainViews(catalog, *set_, main_, group_, changed));
    EXPECT_TRUE(GenerateArchiveViews(catalog, *set_, archive_snapshot_, group_, changed));
    functions_ = ObjectStatements(catalog.main_lists().functions);
    main_views_ = ObjectStatements(catalog.main_lists().views);
    archive_views_ = ObjectStatements(catalog.archive_lists().views);
    EXPECT_TRUE(RunSchemaStatements(db_, &log_, catalog.main_lists().statements)) << Joined(log_);
    EXPECT_TRUE(RunSchemaStatements(archive_, &log_, catalog.archive_lists().statements)) << Joined(log_);
    EXPECT_TRUE(RunStatements(db_, log_, catalog.main_lists().functions)) << Joined(log_) << functions_;
    EXPECT_TRUE(RunStatements(db_, log_, catalog.main_lists().views)) << Joined(log_) << main_views_;
    EXPECT_TRUE(RunStatements(archive_, log_, catalog.archive_lists().views)) << Joined(log_) << archive_views_;
    return changed;
  }

  // A connection of one of the logins to the main database; with a user,
  // registered for it the way the instance's connection registers a role
  // login: by the login connection's own backend id.
  Database& Session(std::size_t login, std::optional<int64_t> user) {
    DbConnectParams params{DbConnectParams::kFallBackToSystemDatabase, u""};
    params.Set(dsn_.c_str(), nullptr, logins_[login].c_str(), kPassword);
    auto session = std::make_unique<Database>();
    EXPECT_TRUE(session->Connect(params, name_.c_str())) << NSquemot::ToUtf8(logins_[login]);
    if (user) {
      const long backend = QueryInt(*session, u"SELECT pg_backend_pid()");
      Run(db_,
          (u"INSERT INTO tbllogons (lid, uid, pwd) VALUES (" + Number(backend) + u", " + Number(*user) + u", 4711)")
              .c_str());
    }
    sessions_.push_back(std::move(session));
    return *sessions_.back();
  }

  // Whether `sql` runs on `database` (a refused statement is reset).
  static bool Runs(Database& database, const std::u16string& sql) {
    const bool ok = database.ExecDirect(nullptr, sql.c_str());
    EXPECT_TRUE(database.ResetStatement(nullptr, false));
    return ok;
  }

  std::u16string group_;
  std::array<std::u16string, 3> logins_;
  ExistingSchema main_;
  ExistingSchema archive_snapshot_;
  std::unique_ptr<SystemTableSet> set_;
  // The shipped definitions, or a model built in code for what they cannot
  // show.
  std::unique_ptr<test_support::CanonicalVariant> canonical_;
  std::unique_ptr<test_support::TestContext> hand_built_;
  std::vector<std::unique_ptr<Database>> sessions_;
  std::string functions_;
  std::string main_views_;
  std::string archive_views_;
};

TEST_F(LiveSqlObjects, UserIdAnswersTheRegisteredUserOfTheConnection) {
  ASSERT_TRUE(Pass());
  Database& unregistered = Session(0, std::nullopt);
  EXPECT_EQ(QueryInt(unregistered, u"SELECT CASE WHEN userid() IS NULL THEN 1 ELSE 0 END"), 1);
  Database& admin = Session(0, kAdminUser);
  Database& plain = Session(1, kPlainUser);
  EXPECT_EQ(QueryInt(admin, u"SELECT userid()::integer"), kAdminUser);
  EXPECT_EQ(QueryInt(plain, u"SELECT userid()::integer"), kPlainUser);
  EXPECT_EQ(QueryInt(unregistered, u"SELECT CASE WHEN userid() IS NULL THEN 1 ELSE 0 END"), 1);
}

TEST_F(LiveSqlObjects, RightFunctionsAnswerForTheConnectionsUser) {
  ASSERT_TRUE(Pass());
  struct Case {
    const char16_t* function;
    long admin;
    long plain;
    long unregistered;
  };
  // 2 stands for NULL: a connection without a user has no rights row.
  const Case cases[] = {
      {u"isadmin", 1, 0, 2},
      {u"isimpersonate", 0, 1, 2},
      {u"ispuser", 0, 0, 0},  // unmapped: always no
      {u"isimport", 0, 0, 0},
  };
  Database& admin = Session(0, kAdminUser);
  Database& plain = Session(1, kPlainUser);
  Database& unregistered = Session(1, std::nullopt);
  for (const Case& c : cases) {
    const std::u16string query = u"SELECT CASE WHEN " + std::u16string(c.function) + u"() IS NULL THEN 2 WHEN " +
                                 c.function + u"() THEN 1 ELSE 0 END";
    EXPECT_EQ(QueryInt(admin, query.c_str()), c.admin) << NSquemot::ToUtf8(c.function);
    EXPECT_EQ(QueryInt(plain, query.c_str()), c.plain) << NSquemot::ToUtf8(c.function);
    EXPECT_EQ(QueryInt(unregistered, query.c_str()), c.unregistered) << NSquemot::ToUtf8(c.function);
  }
}

// The packed hour keys of the statistics: year − 1900 in byte 6, month − 1
// in byte 5, the day in byte 4 and the hour in byte 3.
TEST_F(LiveSqlObjects, StatisticsKeysGiveTheirHours) {
  ASSERT_TRUE(Pass());
  struct Case {
    int year, month, day, hour;
    const char16_t* time;
  };
  const Case cases[] = {
      {2026, 1, 1, 0, u"2026-01-01 00:00:00"},
      {2026, 12, 31, 23, u"2026-12-31 23:00:00"},
      {1900, 1, 1, 0, u"1900-01-01 00:00:00"},
      {2155, 2, 28, 12, u"2155-02-28 12:00:00"},
  };
  Database& plain = Session(1, kPlainUser);
  for (const Case& c : cases) {
    const int64_t key = (int64_t{c.year - 1900} << 48) | (int64_t{c.month - 1} << 40) | (int64_t{c.day} << 32) |
                        (int64_t{c.hour} << 24);
    Run(db_, (u"INSERT INTO tblstatistics (id, flags, system_users) VALUES (" + Number(key) + u", 0, " +
              Number(65536 * 3 + c.hour) + u")")
                 .c_str());
    const std::u16string where = u" WHERE id = " + Number(key) + u" AND dt = timestamp '" + c.time + u"'";
    EXPECT_EQ(QueryInt(plain, (u"SELECT count(*)::integer FROM _stats" + where).c_str()), 1)
        << NSquemot::ToUtf8(c.time);
    // The view masks the user count to its low 16 bits.
    EXPECT_EQ(QueryInt(plain, (u"SELECT system_users::integer FROM _stats" + where).c_str()), c.hour);
  }
}

TEST_F(LiveSqlObjects, JobResultsShowOwnRowsOrAllToAnAdministrator) {
  ASSERT_TRUE(Pass());
  Run(db_,
      u"INSERT INTO tbljobs (id, uid, type, start, deleted, count) VALUES (10, 1, 0, LOCALTIMESTAMP, false, 0), "
      u"(20, 2, 0, LOCALTIMESTAMP, false, 0)");
  Run(db_,
      u"INSERT INTO tbljoblog (jid, ord, dt, status, perf, out) VALUES (10, 1, LOCALTIMESTAMP, 0, LOCALTIMESTAMP, "
      u"'a'), (10, 2, LOCALTIMESTAMP, 0, LOCALTIMESTAMP, 'b'), (20, 1, LOCALTIMESTAMP, 0, LOCALTIMESTAMP, 'c')");
  Database& admin = Session(0, kAdminUser);
  Database& plain = Session(1, kPlainUser);
  Database& unregistered = Session(1, std::nullopt);
  EXPECT_EQ(QueryInt(admin, u"SELECT count(*)::integer FROM _jobresults"), 3);
  EXPECT_EQ(QueryInt(plain, u"SELECT count(*)::integer FROM _jobresults"), 1);
  EXPECT_EQ(QueryInt(plain, u"SELECT count(*)::integer FROM _jobresults WHERE out = 'c' AND uid = 2"), 1);
  EXPECT_EQ(QueryInt(unregistered, u"SELECT count(*)::integer FROM _jobresults"), 0);
  EXPECT_EQ(QueryInt(plain, u"SELECT count(*)::integer FROM _joblogs"), 3);
}

TEST_F(LiveSqlObjects, RoleLoginsReadTheSystemViewsAndNothingElse) {
  ASSERT_TRUE(Pass());
  Database& member = Session(1, kPlainUser);
  Database& outsider = Session(2, std::nullopt);
  for (const char16_t* view : {u"_stats", u"_querystats", u"_indexstats", u"_actstats", u"_joblogs", u"_jobresults",
                               u"_files", u"_delfiles", u"_perf"}) {
    const std::u16string query = u"SELECT count(*) FROM " + std::u16string(view);
    EXPECT_TRUE(Runs(member, query)) << NSquemot::ToUtf8(view);
    EXPECT_FALSE(Runs(outsider, query)) << NSquemot::ToUtf8(view);
  }
  for (const char16_t* table : {u"tbllogons", u"tblstatistics", u"tbljoblog", u"tblfilestat", u"rt_users"}) {
    EXPECT_FALSE(Runs(member, u"SELECT count(*) FROM " + std::u16string(table))) << NSquemot::ToUtf8(table);
  }
  // The functions themselves are the group's alone.
  EXPECT_TRUE(Runs(member, u"SELECT isadmin(), statts(4294967296)"));
  EXPECT_FALSE(Runs(outsider, u"SELECT userid()"));
  EXPECT_FALSE(Runs(outsider, u"SELECT isadmin()"));
}

TEST_F(LiveSqlObjects, FilesListEveryReferenceAndDeletedFilesThoseWithoutAStoredFile) {
  ASSERT_TRUE(Pass());
  const std::u16string stem_a = u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaa";  // 29 characters
  const std::u16string stem_b = u"bbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
  const std::u16string stem_c = u"ccccccccccccccccccccccccccccc";
  const std::u16string stem_d = u"ddddddddddddddddddddddddddddd";
  // An invoice's files with their join sizes, one of them empty.
  Insert(db_, u"rt_invoice_files",
         {{u"psk", u"1"}, {u"document", u"'files/" + stem_a + u".pdf'"}, {u"document_size", u"4096"}});
  Insert(db_, u"rt_invoice_files", {{u"psk", u"2"}, {u"document", u"''"}});
  // Add-on rows: a file (its type compared without regard to case, as SQL
  // Server compares it) and a link.
  Insert(db_, u"rt_invoice_xc_add",
         {{u"psk", u"1"}, {u"ref", u"'files/" + stem_c + u".doc'"}, {u"typ", u"'FILE'"}, {u"size", u"77"}});
  Insert(db_, u"rt_invoice_xc_add", {{u"psk", u"2"}, {u"ref", u"'http://x'"}, {u"typ", u"'link'"}});
  // Shared items: a bookmarked file without a size, and one with another
  // type.
  Insert(db_, u"rt_xishd",
         {{u"pdk", u"1"}, {u"bkmprp_rfrn", u"'files/" + stem_d + u".txt'"}, {u"bkmprp_type", u"'file'"}});
  Insert(db_, u"rt_xishd",
         {{u"pdk", u"2"}, {u"bkmprp_rfrn", u"'files/" + stem_b + u".png'"}, {u"bkmprp_type", u"'folder'"}});
  Insert(db_, u"rt_xishd",
         {{u"pdk", u"3"}, {u"bkmprp_rfrn", u"'files/" + stem_b + u".png'"}, {u"bkmprp_type", u"'file'"}});
  Run(db_, (u"INSERT INTO tblfilestat (name, size, crc, first, last, hits, sid, vod) VALUES ('" + stem_a +
            u".pdf', 1, 0, LOCALTIMESTAMP, LOCALTIMESTAMP, 0, 1, 0), ('" + stem_c +
            u".doc', 1, 0, LOCALTIMESTAMP, LOCALTIMESTAMP, 0, 1, 0)")
               .c_str());
  Database& member = Session(1, kPlainUser);
  EXPECT_EQ(QueryInt(member, u"SELECT count(*)::integer FROM _files"), 4);
  EXPECT_EQ(QueryInt(member,
                     u"SELECT count(*)::integer FROM _files WHERE (tbl, pkey, size) IN (('rt_invoice_files', 1, "
                     u"4096), ('rt_invoice_xc_add', 1, 77)) OR (tbl = 'rt_xishd' AND pkey IN (1, 3) AND size IS "
                     u"NULL)"),
            4);
  EXPECT_EQ(QueryInt(member, (u"SELECT count(*)::integer FROM _delfiles WHERE name IN ('files/" + stem_b +
                              u".png', 'files/" + stem_d + u".txt')")
                                 .c_str()),
            2);
  EXPECT_EQ(QueryInt(member, u"SELECT count(*)::integer FROM _delfiles"), 2);
  // The archive lists its own versions of the references.
  Insert(archive_, u"rt_invoice_files", {{u"psk", u"7"}, {u"document", u"'files/" + stem_a + u".pdf'"}});
  EXPECT_EQ(QueryInt(archive_, u"SELECT count(*)::integer FROM _files WHERE tbl = 'rt_invoice_files' AND pkey = 7"), 1);
}

// A role login's temporary table is found before the public table of the
// same name by anything that names it unqualified; the functions must not
// be misled into another user's identity or rights.
TEST_F(LiveSqlObjects, TemporaryTablesOfARoleLoginDoNotChangeItsIdentity) {
  ASSERT_TRUE(Pass());
  for (std::optional<int64_t> user : {std::optional<int64_t>(kPlainUser), std::optional<int64_t>()}) {
    Database& plain = Session(1, user);
    const long backend = QueryInt(plain, u"SELECT pg_backend_pid()");
    Run(plain, u"CREATE TEMPORARY TABLE tbllogons (lid bigint, uid bigint, pwd bigint)");
    Run(plain, (u"INSERT INTO tbllogons VALUES (" + Number(backend) + u", 1, 0)").c_str());
    Run(plain, u"CREATE TEMPORARY TABLE rt_users (pdk bigint, p_admin boolean, p_impersonate boolean)");
    Run(plain, u"INSERT INTO rt_users VALUES (1, true, true), (2, true, true)");
    EXPECT_EQ(QueryInt(plain, u"SELECT COALESCE(userid(), 0)::integer"), user.value_or(0));
    EXPECT_EQ(QueryInt(plain, u"SELECT CASE WHEN isadmin() THEN 1 ELSE 0 END"), 0);
    EXPECT_EQ(QueryInt(plain, u"SELECT count(*)::integer FROM _jobresults"), 0);
  }
}

TEST_F(LiveSqlObjects, SecondStartQueuesNothingAndANewFileFieldReplacesTheFileViews) {
  ASSERT_TRUE(Pass());
  EXPECT_FALSE(Pass()) << functions_ << main_views_ << archive_views_;
  EXPECT_EQ(functions_ + main_views_ + archive_views_, "");

  // The customers gain a file field: the definitions change, the array
  // generator adds the column.
  canonical_ = std::make_unique<test_support::CanonicalVariant>();
  canonical_->Edit(test_support::InsertBefore(
      test_support::kMasterFile, "  <field xds-id=\"714\" name=\"rating\"",
      "  <field xds-id=\"723\" name=\"contract\" x-source=\"/contract\" d-type=\"file\" nullable=\"true\"/>\n"));
  ASSERT_TRUE(canonical_->LoadAndValidate());
  Run(db_, u"ALTER TABLE rt_customer ADD contract character varying(260)");
  Run(archive_, u"ALTER TABLE rt_customer ADD contract character varying(260)");
  Insert(db_, u"rt_customer", {{u"pdk", u"5"}, {u"contract", u"'files/eeeeeeeeeeeeeeeeeeeeeeeeeeeee.zip'"}});

  EXPECT_TRUE(Pass());
  EXPECT_EQ(functions_, "");
  EXPECT_EQ(main_views_.find("GRANT"), std::string::npos) << main_views_;
  EXPECT_EQ(archive_views_.find("GRANT"), std::string::npos) << archive_views_;
  EXPECT_EQ(main_views_.rfind("CREATE OR REPLACE VIEW _files AS", 0), 0U) << main_views_;
  EXPECT_NE(archive_views_.find("CREATE OR REPLACE VIEW _files AS"), std::string::npos) << archive_views_;

  // The grants stay: the group still reads both views, and _delfiles sees
  // the new reference.
  Database& member = Session(1, kPlainUser);
  EXPECT_EQ(QueryInt(member, u"SELECT count(*)::integer FROM _files WHERE tbl = 'rt_customer' AND pkey = 5"), 1);
  EXPECT_EQ(QueryInt(member, u"SELECT count(*)::integer FROM _delfiles WHERE tbl = 'rt_customer'"), 1);
  EXPECT_FALSE(Pass()) << functions_ << main_views_ << archive_views_;
}

// Without any file reference, with another prefix and files kept without
// extension: the texts still compare equal to what the server keeps.
TEST_F(LiveSqlObjects, EmptyFileViewsAreLeftAloneOnTheSecondStart) {
  canonical_.reset();
  hand_built_ = std::make_unique<test_support::TestContext>();
  test_support::AddUsersArea(*hand_built_);
  hand_built_->settings().outfileprefix = u"stored/files/";
  hand_built_->settings().SetFlag(flag::no_file_extension, true);
  // The users table of the model in place of the shipped one.
  Run(db_, u"DROP TABLE rt_users");
  Run(db_, u"CREATE TABLE rt_users (pdk bigint NOT NULL PRIMARY KEY, admin boolean, power boolean)");
  ASSERT_TRUE(Pass());
  EXPECT_FALSE(Pass()) << functions_ << main_views_ << archive_views_;
  Run(db_,
      u"INSERT INTO tblfilestat (name, size, crc, first, last, hits, sid, vod) VALUES ('x', 1, 0, "
      u"LOCALTIMESTAMP, LOCALTIMESTAMP, 0, 1, 0)");
  Database& member = Session(0, kAdminUser);
  EXPECT_EQ(QueryInt(member, u"SELECT count(*)::integer FROM _files"), 0);
  EXPECT_EQ(QueryInt(member, u"SELECT count(*)::integer FROM _delfiles"), 0);
  EXPECT_EQ(QueryInt(archive_, u"SELECT count(*)::integer FROM _files"), 0);
}

}  // namespace
}  // namespace vantorel
