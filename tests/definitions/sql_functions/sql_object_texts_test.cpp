// The SQL functions and system views as queued for both dialects: the texts
// SQL Server has always been given, their PostgreSQL twins, the grants of
// new objects, the file references of the definitions in _files, and the
// names the definitions give that cannot be written.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "database/ddl/sql_statement_list.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_fill.h"
#include "definitions/definition_references.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/rights/role_catalog.h"
#include "definitions/sql_functions/sql_object_generation.h"
#include "definitions/system_tables/system_table_set.h"
#include "definitions/values/data_type.h"
#include "file_reference_model.h"
#include "foundation/text/utf.h"
#include "support/model_builder.h"

namespace vantorel {
namespace {

using ObjectTexts = std::vector<std::u16string>;

ObjectTexts ListObjectTexts(const SqlStatementList& list) { return ObjectTexts(list.begin(), list.end()); }

// The text of the CREATE statement naming `name` in `texts`, or "".
std::u16string Find(const ObjectTexts& texts, std::u16string_view name) {
  for (const std::u16string& text : texts) {
    for (std::u16string_view head : {u"CREATE VIEW ", u"CREATE OR REPLACE VIEW ", u"CREATE FUNCTION dbo.",
                                     u"CREATE OR REPLACE FUNCTION public."}) {
      if (text.rfind(std::u16string(head) + std::u16string(name), 0) != 0) continue;
      const char16_t next = text.size() > head.size() + name.size() ? text[head.size() + name.size()] : u' ';
      if (next == u' ' || next == u'\n' || next == u'(') return text;
    }
  }
  return u"";
}

std::string ObjectU8(std::u16string_view text) { return NSquemot::ToUtf8(text); }

// A definition model with a users area (pdk, the admin right mapped to the
// field "admin", the power-user right to "power") and, on request, document
// types with file references.
class SqlObjects : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }

  // A fresh context with only the users area.
  void Reset() {
    owned_ = std::make_unique<test_support::TestContext>();
    owned_->settings().dbase = u"invoices";
    test_support::AddUsersArea(*owned_);
  }

  void AddFileTypes() { test_support::AddFileTypes(*owned_); }

  // A fresh catalogue and the objects generated against empty snapshots of
  // `dialect`; answers what each generator answered.
  struct Generated {
    bool functions_ok = false;
    bool main_ok = false;
    bool archive_ok = false;
    bool changed = false;
  };
  Generated Generate(uint8_t dialect) {
    ExistingSchema snapshot;
    EXPECT_TRUE(ExistingSchemaFill().Fill(snapshot, dialect));
    set_ = BuildSystemTableSet(snapshot, snapshot, {}, UsersTableName{u"rt_users", u"pdk", true});
    RoleCatalog& catalog = owned_->context().role_catalog();
    catalog.Clear();
    Generated result;
    result.functions_ok = GenerateSqlFunctions(catalog, *set_, snapshot, u"logins", result.changed);
    result.main_ok = GenerateMainViews(catalog, *set_, snapshot, u"logins", result.changed);
    result.archive_ok = GenerateArchiveViews(catalog, *set_, snapshot, u"logins", result.changed);
    return result;
  }

  ObjectTexts Functions() { return ListObjectTexts(owned_->context().role_catalog().main_lists().functions); }
  ObjectTexts MainViews() { return ListObjectTexts(owned_->context().role_catalog().main_lists().views); }
  ObjectTexts ArchiveViews() { return ListObjectTexts(owned_->context().role_catalog().archive_lists().views); }

  std::unique_ptr<test_support::TestContext> owned_;
  std::unique_ptr<SystemTableSet> set_;
};

TEST_F(SqlObjects, SqlServerFunctionsAreQueuedWithoutGrants) {
  const Generated generated = Generate(kDialectSqlServer);
  ASSERT_TRUE(generated.functions_ok);
  EXPECT_TRUE(generated.changed);
  const ObjectTexts functions = Functions();
  // Twenty functions and nothing else: SQL Server grants its functions to
  // nobody.
  ASSERT_EQ(functions.size(), 20U);
  EXPECT_EQ(ObjectU8(functions[0]),
            "CREATE FUNCTION dbo.userid() RETURNS BigInt\nAS\nBEGIN\nRETURN (SELECT uid FROM dbo.tbllogons WHERE lid = "
            "@@SPID)\nEND");
  EXPECT_EQ(ObjectU8(functions[1]),
            "CREATE FUNCTION dbo.isadmin() RETURNS Bit\nAS\nBEGIN\nRETURN (SELECT admin FROM dbo.rt_users WHERE pdk = "
            "dbo.userid())\nEND");
  EXPECT_EQ(ObjectU8(functions[2]),
            "CREATE FUNCTION dbo.ispuser() RETURNS Bit\nAS\nBEGIN\nRETURN (SELECT power FROM dbo.rt_users WHERE pdk = "
            "dbo.userid())\nEND");
  // An unmapped right answers 0, not its system column.
  EXPECT_EQ(ObjectU8(functions[3]),
            "CREATE FUNCTION dbo.isimport() RETURNS Bit\nAS\nBEGIN\nRETURN (SELECT 0 FROM dbo.rt_users WHERE pdk = "
            "dbo.userid())\nEND");
  EXPECT_EQ(
      ObjectU8(functions[19]),
      "CREATE FUNCTION dbo.statts(@times BigInt) RETURNS SmallDateTime\nAS\nBEGIN\n"
      "RETURN CAST(CAST(((@times & (CAST(255 AS BigInt) * POWER(CAST(256 AS BigInt), 6))) / POWER(CAST(256 AS BigInt), "
      "6)) + 1900 AS VarChar) + '-' + CAST(((@times & (CAST(255 AS BigInt) * POWER(CAST(256 AS BigInt), 5))) / "
      "POWER(CAST(256 AS BigInt), 5)) + 1 AS VarChar) + '-' + CAST(((@times & (CAST(255 AS BigInt) * POWER(CAST(256 "
      "AS BigInt), 4))) / POWER(CAST(256 AS BigInt), 4)) AS VarChar) + ' ' + CAST((@times & (CAST(255 AS BigInt) * "
      "POWER(CAST(256 AS BigInt), 3))) / POWER(CAST(256 AS BigInt), 3) AS VarChar) + ':00:00' AS SmallDatetime)\nEND");
  const ObjectTexts names = {u"userid",     u"isadmin",  u"ispuser",    u"isimport",      u"isexport",
                             u"isdb",       u"isstat",   u"isguest",    u"isunlock",      u"islive",
                             u"ismanage",   u"isefiles", u"isallfolds", u"isfimport",     u"isdorequest",
                             u"isdoaction", u"isrepeat", u"ispubload",  u"isimpersonate", u"statts"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::u16string head = u"CREATE FUNCTION dbo." + names[i] + (i == 19 ? u"(@times" : u"()");
    EXPECT_EQ(functions[i].rfind(head, 0), 0U) << i;
  }
}

TEST_F(SqlObjects, SqlServerMainViews) {
  ASSERT_TRUE(Generate(kDialectSqlServer).main_ok);
  const ObjectTexts views = MainViews();
  // Each new view is followed by its grant to public.
  ASSERT_EQ(views.size(), 18U);
  for (std::size_t i = 1; i < views.size(); i += 2) {
    const std::u16string view = views[i - 1].substr(12, views[i - 1].find(u'\n') - 12);
    EXPECT_EQ(ObjectU8(views[i]), "GRANT SELECT ON " + ObjectU8(view) + " TO public");
  }
  const std::u16string stats = Find(views, u"_stats");
  EXPECT_EQ(stats.rfind(u"CREATE VIEW _stats\nAS\nSELECT dbo.statts(id) AS dt, id, flags, system_query_misses, ", 0),
            0U)
      << ObjectU8(stats);
  const std::u16string_view tail = u", system_users & 0xFFFF AS system_users FROM dbo.tblstatistics";
  EXPECT_EQ(stats.substr(stats.size() - tail.size()), tail) << ObjectU8(stats);
  EXPECT_EQ(stats.find(u"system_users,"), std::u16string::npos) << "the mask replaces the plain column";
  EXPECT_EQ(ObjectU8(Find(views, u"_querystats")),
            "CREATE VIEW _querystats\nAS\nSELECT dbo.statts(id) AS dt, id, uid, setting, type, cnt, average, disp, "
            "averagefetch, dispfetch\nFROM dbo.tblquerystats");
  EXPECT_EQ(ObjectU8(Find(views, u"_indexstats")),
            "CREATE VIEW _indexstats\nAS\nSELECT dbo.statts(id) AS dt, id, xdsid, cnt\nFROM dbo.tblindexstats");
  EXPECT_EQ(ObjectU8(Find(views, u"_actstats")),
            "CREATE VIEW _actstats\nAS\nSELECT dbo.statts(id) AS dt, id, name, success, fail, average, disp, "
            "maxdepth\nFROM dbo.tblactstats");
  EXPECT_EQ(ObjectU8(Find(views, u"_joblogs")),
            "CREATE VIEW _joblogs\nAS\nSELECT jl.jid, jl.ord, j.name, j.type, j.start, j.deleted, j.uid, jl.perf, "
            "jl.status, jl.detail\nFROM dbo.tbljoblog AS jl\nJOIN tbljobs AS j\nON jl.jid = j.id");
  EXPECT_EQ(
      ObjectU8(Find(views, u"_jobresults")),
      "CREATE VIEW _jobresults\nAS\nSELECT jl.jid, jl.ord, j.name, j.type, j.start, j.deleted, j.uid, jl.perf, "
      "jl.status, jl.detail, jl.out\nFROM dbo.tbljoblog AS jl\nJOIN tbljobs AS j\nON jl.jid = j.id\nWHERE j.uid = "
      "dbo.userid() OR dbo.isadmin() = 1");
  EXPECT_EQ(ObjectU8(Find(views, u"_delfiles")),
            "CREATE VIEW _delfiles\nAS\nSELECT *\nFROM dbo._files\nWHERE SUBSTRING(name, 7, 29) NOT IN (\nSELECT "
            "LEFT(name, 29)\nFROM dbo.tblfilestat)");
  EXPECT_EQ(ObjectU8(Find(views, u"_perf")), "CREATE VIEW _perf\nAS\nSELECT *\nFROM dbo.tblperf");
}

// Where the stored file's stem starts and how long it is follow the prefix
// of the file addresses and whether files keep their extension.
TEST_F(SqlObjects, DeletedFilesFollowThePrefixAndTheExtensionSetting) {
  struct Case {
    const char16_t* prefix;
    bool no_extension;
    const char* where;
  };
  const Case cases[] = {
      {u"files/", false, "WHERE SUBSTRING(name, 7, 29) NOT IN (\nSELECT LEFT(name, 29)\nFROM dbo.tblfilestat)"},
      {u"store/files/", true, "WHERE SUBSTRING(name, 13, 29) NOT IN (\nSELECT name\nFROM dbo.tblfilestat)"},
      {u"f", false, "WHERE SUBSTRING(name, 3, 29) NOT IN (\nSELECT LEFT(name, 29)\nFROM dbo.tblfilestat)"},
  };
  for (const Case& c : cases) {
    owned_->settings().outfileprefix = c.prefix;
    owned_->settings().SetFlag(flag::no_file_extension, c.no_extension);
    ASSERT_TRUE(Generate(kDialectSqlServer).main_ok);
    EXPECT_EQ(ObjectU8(Find(MainViews(), u"_delfiles")),
              std::string("CREATE VIEW _delfiles\nAS\nSELECT *\nFROM dbo._files\n") + c.where)
        << ObjectU8(c.prefix);
  }
}

TEST_F(SqlObjects, SqlServerFilesListEveryReferenceInRegistryOrder) {
  AddFileTypes();
  ASSERT_TRUE(Generate(kDialectSqlServer).main_ok);
  EXPECT_EQ(ObjectU8(Find(MainViews(), u"_files")),
            "CREATE VIEW _files\nAS\n"
            "SELECT scan AS name, scan_size AS size, 'rt_orders' AS tbl, pdk AS pkey FROM dbo.rt_orders WHERE scan <> "
            "'' AND\nscan IS NOT NULL\n"
            "UNION\nSELECT photo AS name, NULL AS size, 'rt_orders' AS tbl, pdk AS pkey FROM dbo.rt_orders WHERE photo "
            "<> '' AND\nphoto IS NOT NULL\n"
            "UNION\nSELECT ref AS name, size AS size, 'rt_orders_xc_add' AS tbl, psk AS pkey FROM dbo.rt_orders_xc_add "
            "WHERE typ = 'file' AND ref <> '' AND ref IS NOT NULL\n"
            "UNION\nSELECT bkmprp_rfrn AS name, NULL AS size, 'rt_xishd' AS tbl, psk AS pkey FROM dbo.rt_xishd WHERE "
            "bkmprp_type = 'file' AND bkmprp_rfrn <> '' AND bkmprp_rfrn IS NOT NULL\n"
            "UNION\nSELECT ref AS name, NULL AS size, 'rt_notes_xc_add' AS tbl, psk AS pkey FROM dbo.rt_notes_xc_add "
            "WHERE typ = 'file' AND ref <> '' AND ref IS NOT NULL\n");
  const ObjectTexts archive = ArchiveViews();
  EXPECT_EQ(ObjectU8(Find(archive, u"_files")),
            "CREATE VIEW _files\nAS\n"
            "SELECT scan AS name, 'rt_orders' AS tbl, pdk AS pkey FROM dbo.rt_orders WHERE scan <> '' AND\nscan IS NOT "
            "NULL\n"
            "UNION\nSELECT photo AS name, 'rt_orders' AS tbl, pdk AS pkey FROM dbo.rt_orders WHERE photo <> '' AND\n"
            "photo IS NOT NULL\n"
            "UNION\nSELECT ref AS name, 'rt_orders_xc_add' AS tbl, psk AS pkey FROM dbo.rt_orders_xc_add WHERE typ = "
            "'file' AND ref <> '' AND ref IS NOT NULL\n"
            "UNION\nSELECT bkmprp_rfrn AS name, 'rt_xishd' AS tbl, psk AS pkey FROM dbo.rt_xishd WHERE bkmprp_type = "
            "'file' AND bkmprp_rfrn <> '' AND bkmprp_rfrn IS NOT NULL\n"
            "UNION\nSELECT ref AS name, 'rt_notes_xc_add' AS tbl, psk AS pkey FROM dbo.rt_notes_xc_add WHERE typ = "
            "'file' AND ref <> '' AND ref IS NOT NULL\n");
  // The archive reads the file statistics of the main database.
  EXPECT_EQ(ObjectU8(Find(archive, u"_delfiles")),
            "CREATE VIEW _delfiles\nAS\nSELECT *\nFROM dbo._files\nWHERE SUBSTRING(name, 7, 29) NOT IN (\n\tSELECT "
            "LEFT(name, 29)\n\tFROM invoices.dbo.tblfilestat)");
  EXPECT_EQ(archive.size(), 4U) << "both views with their grants";
}

// Without any file reference the view still has its typed columns, so that
// the install does not fail on an empty select list.
TEST_F(SqlObjects, FilesWithoutReferencesAreAnEmptyTypedSelect) {
  ASSERT_TRUE(Generate(kDialectSqlServer).main_ok);
  EXPECT_EQ(ObjectU8(Find(MainViews(), u"_files")),
            "CREATE VIEW _files\nAS\nSELECT CAST(NULL AS VarChar(260)) AS name, CAST(NULL AS BigInt) AS size, "
            "CAST(NULL AS VarChar(128)) AS tbl, CAST(NULL AS BigInt) AS pkey WHERE 1=0");
  EXPECT_EQ(ObjectU8(Find(ArchiveViews(), u"_files")),
            "CREATE VIEW _files\nAS\nSELECT CAST(NULL AS VarChar(260)) AS name, CAST(NULL AS VarChar(128)) AS tbl, "
            "CAST(NULL AS BigInt) AS pkey WHERE 1=0");
}

TEST_F(SqlObjects, ArchiveDeletedFilesOnlyWithTheMainDatabaseReachable) {
  owned_->settings().SetFlag(flag::same_db_server, false);
  ASSERT_TRUE(Generate(kDialectSqlServer).archive_ok);
  EXPECT_EQ(Find(ArchiveViews(), u"_delfiles"), u"");
  EXPECT_NE(Find(ArchiveViews(), u"_files"), u"");
  // PostgreSQL never reads across databases, whatever the setting says.
  owned_->settings().SetFlag(flag::same_db_server, true);
  ASSERT_TRUE(Generate(kDialectPostgreSql).archive_ok);
  EXPECT_EQ(Find(ArchiveViews(), u"_delfiles"), u"");
  EXPECT_NE(Find(ArchiveViews(), u"_files"), u"");
}

// A name that cannot be written plain refuses the whole generation with the
// name in the message; nothing is queued.
TEST_F(SqlObjects, NamesThatCannotBeWrittenRefuseTheGeneration) {
  struct Case {
    const char* what;
    void (*spoil)(test_support::TestContext&);
    const char* name;
    bool functions;
    bool main;
    bool archive;
    uint8_t dialect = kDialectSqlServer;
  };
  const Case cases[] = {
      {"main database", [](test_support::TestContext& t) { t.settings().dbase = u"main-db"; }, "main-db", true, true,
       false},
      {"main database not set", [](test_support::TestContext& t) { t.settings().dbase.reset(); }, "dbase (not set)",
       true, true, false},
      {"mapped right",
       [](test_support::TestContext& t) {
         test_support::ModelBuilder builder(t, u"x_other");
         ArrayDefinition& root = builder.Root(50, u"rt_other");
         DataFieldDefinition& field = builder.Field(root, 500, u"is admin");
         builder.Register();
         t.context().references().Field(ReferencedField::kPImpersonate) = &field;
       },
       "is admin", false, true, true},
      {"file table",
       [](test_support::TestContext& t) {
         test_support::ModelBuilder builder(t, u"odd");
         ArrayDefinition& root = builder.Root(60, u"rt_odd;x");
         root.key_field = &builder.Field(root, 600, u"pdk");
         builder.Field(root, 601, u"scan").data_type = data_type::kFile;
         builder.Register();
       },
       "rt_odd;x", true, false, false},
      {"name longer than PostgreSQL keeps",
       [](test_support::TestContext& t) {
         test_support::ModelBuilder builder(t, u"long");
         ArrayDefinition& root = builder.Root(70, u"rt_" + std::u16string(61, u'a'));
         root.key_field = &builder.Field(root, 700, u"pdk");
         builder.Field(root, 701, u"scan").data_type = data_type::kImag;
         builder.Register();
       },
       nullptr, true, false, false, kDialectPostgreSql},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    c.spoil(*owned_);
    const Generated generated = Generate(c.dialect);
    EXPECT_EQ(generated.functions_ok, c.functions);
    EXPECT_EQ(generated.main_ok, c.main);
    EXPECT_EQ(generated.archive_ok, c.archive);
    // A refused generation queues nothing at all.
    if (!c.functions) {
      EXPECT_TRUE(Functions().empty());
    }
    if (!c.main) {
      EXPECT_TRUE(MainViews().empty());
    }
    if (!c.archive) {
      EXPECT_TRUE(ArchiveViews().empty());
    }
    // A bad name is 1000980, a name PostgreSQL would cut 1000981.
    const uint32_t message = c.name != nullptr ? 1000980 : 1000981;
    const std::string name = c.name != nullptr ? c.name : "rt_" + std::string(61, 'a');
    bool named = false;
    for (const auto& entry : owned_->log().entries) named = named || (entry.id == message && entry.detail == name);
    EXPECT_TRUE(named);
  }
}

// An object the database holds with the same text is left alone; one with
// another text is altered and keeps its grant.
TEST_F(SqlObjects, SqlServerSecondGenerationQueuesOnlyWhatChanged) {
  ASSERT_TRUE(Generate(kDialectSqlServer).main_ok);
  ExistingSchemaFill fill;
  for (const std::u16string& text : MainViews()) {
    if (text.rfind(u"CREATE VIEW ", 0) != 0) continue;
    fill.AddView(text.substr(12, text.find(u'\n') - 12), text);
  }
  for (const std::u16string& text : Functions()) {
    fill.AddFunction(text.substr(20, text.find(u'(') - 20), text);
  }
  ExistingSchema snapshot;
  ASSERT_TRUE(fill.Fill(snapshot, kDialectSqlServer));
  RoleCatalog& catalog = owned_->context().role_catalog();
  catalog.Clear();
  bool changed = false;
  ASSERT_TRUE(GenerateSqlFunctions(catalog, *set_, snapshot, u"", changed));
  ASSERT_TRUE(GenerateMainViews(catalog, *set_, snapshot, u"", changed));
  EXPECT_FALSE(changed);
  EXPECT_TRUE(Functions().empty());
  EXPECT_TRUE(MainViews().empty());

  // A document type gains a file field: only _files changes.
  AddFileTypes();
  ASSERT_TRUE(GenerateMainViews(catalog, *set_, snapshot, u"", changed));
  EXPECT_TRUE(changed);
  const ObjectTexts views = MainViews();
  ASSERT_EQ(views.size(), 1U);
  EXPECT_EQ(views[0].rfind(u"ALTER VIEW _files\nAS\nSELECT scan AS name", 0), 0U) << ObjectU8(views[0]);
}

// The twins: functions that views call run as their owner over public
// tables, rights are boolean, and every new function is taken from PUBLIC
// and given to the login group.
TEST_F(SqlObjects, PostgresFunctionsRunAsTheirOwnerAndGoToTheLoginGroup) {
  ASSERT_TRUE(Generate(kDialectPostgreSql).functions_ok);
  const ObjectTexts functions = Functions();
  ASSERT_EQ(functions.size(), 60U) << "each function, its revoke from PUBLIC and its grant";
  EXPECT_EQ(ObjectU8(functions[0]),
            "CREATE OR REPLACE FUNCTION public.userid()\n RETURNS bigint\n LANGUAGE sql\n STABLE SECURITY DEFINER\n "
            "SET search_path TO 'public', 'pg_temp'\nAS $function$SELECT l.uid FROM public.tbllogons l WHERE l.lid = "
            "pg_backend_pid()$function$\n");
  EXPECT_EQ(ObjectU8(functions[1]), "REVOKE EXECUTE ON FUNCTION public.userid() FROM PUBLIC");
  EXPECT_EQ(ObjectU8(functions[2]), "GRANT EXECUTE ON FUNCTION public.userid() TO logins");
  EXPECT_EQ(ObjectU8(Find(functions, u"isadmin")),
            "CREATE OR REPLACE FUNCTION public.isadmin()\n RETURNS boolean\n LANGUAGE sql\n STABLE SECURITY DEFINER\n "
            "SET search_path TO 'public', 'pg_temp'\nAS $function$SELECT u.admin FROM public.rt_users u WHERE u.pdk = "
            "public.userid()$function$\n");
  EXPECT_EQ(ObjectU8(Find(functions, u"isfimport")),
            "CREATE OR REPLACE FUNCTION public.isfimport()\n RETURNS boolean\n LANGUAGE sql\n STABLE SECURITY "
            "DEFINER\n SET search_path TO 'public', 'pg_temp'\nAS $function$SELECT false$function$\n");
  EXPECT_EQ(ObjectU8(Find(functions, u"statts")),
            "CREATE OR REPLACE FUNCTION public.statts(times bigint)\n RETURNS timestamp without time zone\n LANGUAGE "
            "sql\n IMMUTABLE SECURITY DEFINER\n SET search_path TO 'public', 'pg_temp'\nAS $function$SELECT "
            "make_timestamp(CAST((statts.times >> 48) & 255 AS integer) + 1900, CAST((statts.times >> 40) & 255 AS "
            "integer) + 1, CAST((statts.times >> 32) & 255 AS integer), CAST((statts.times >> 24) & 255 AS integer), "
            "0, 0)$function$\n");
  EXPECT_EQ(ObjectU8(functions[59]), "GRANT EXECUTE ON FUNCTION public.statts(times bigint) TO logins");
}

TEST_F(SqlObjects, PostgresViewsAreWrittenAsTheServerPrintsThem) {
  ASSERT_TRUE(Generate(kDialectPostgreSql).main_ok);
  const ObjectTexts views = MainViews();
  ASSERT_EQ(views.size(), 18U);
  EXPECT_EQ(ObjectU8(views[1]), "GRANT SELECT ON _stats TO logins");
  const std::u16string stats = Find(views, u"_stats");
  EXPECT_EQ(stats.rfind(u"CREATE OR REPLACE VIEW _stats AS\n SELECT statts(s.id) AS dt,\n    s.id,\n    s.flags,\n", 0),
            0U);
  const std::u16string_view tail = u"    (s.system_users & (65535)::bigint) AS system_users\n   FROM tblstatistics s";
  EXPECT_EQ(stats.substr(stats.size() - tail.size()), tail) << ObjectU8(stats);
  EXPECT_EQ(ObjectU8(Find(views, u"_jobresults")),
            "CREATE OR REPLACE VIEW _jobresults AS\n SELECT jl.jid,\n    jl.ord,\n    j.name,\n    j.type,\n    "
            "j.start,\n    j.deleted,\n    j.uid,\n    jl.perf,\n    jl.status,\n    jl.detail,\n    jl.\"out\"\n   "
            "FROM (tbljoblog jl\n     JOIN tbljobs j ON ((jl.jid = j.id)))\n  WHERE ((j.uid = userid()) OR "
            "isadmin())");
  EXPECT_EQ(ObjectU8(Find(views, u"_indexstats")),
            "CREATE OR REPLACE VIEW _indexstats AS\n SELECT statts(t.id) AS dt,\n    t.id,\n    t.xdsid,\n    "
            "t.cnt\n   FROM tblindexstats t");
  EXPECT_EQ(ObjectU8(Find(views, u"_delfiles")),
            "CREATE OR REPLACE VIEW _delfiles AS\n SELECT f.name,\n    f.size,\n    f.tbl,\n    f.pkey\n   FROM _files "
            "f\n  WHERE (NOT (lower(\"substring\"((f.name)::text, 7, 29)) IN ( SELECT lower(\"left\"((s.name)::text, "
            "29)) AS lower\n           FROM tblfilestat s)))");
  // Without any reference: the typed empty select, with and without size.
  EXPECT_EQ(ObjectU8(Find(views, u"_files")),
            "CREATE OR REPLACE VIEW _files AS\n SELECT NULL::character varying(260) AS name,\n    NULL::bigint AS "
            "size,\n    NULL::character varying(128) AS tbl,\n    NULL::bigint AS pkey\n  WHERE (1 = 0)");
  ASSERT_TRUE(Generate(kDialectPostgreSql).archive_ok);
  EXPECT_EQ(ObjectU8(Find(ArchiveViews(), u"_files")),
            "CREATE OR REPLACE VIEW _files AS\n SELECT NULL::character varying(260) AS name,\n    "
            "NULL::character varying(128) AS tbl,\n    NULL::bigint AS pkey\n  WHERE (1 = 0)");

  owned_->settings().outfileprefix = u"docs/";
  owned_->settings().SetFlag(flag::no_file_extension, true);
  ASSERT_TRUE(Generate(kDialectPostgreSql).main_ok);
  EXPECT_NE(Find(MainViews(), u"_delfiles")
                .find(u"lower(\"substring\"((f.name)::text, 6, 29)) IN ( SELECT lower((s.name)::text) AS lower\n"),
            std::u16string::npos)
      << ObjectU8(Find(MainViews(), u"_delfiles"));
}

// Every part casts what is not already of the view's column types, so
// _files keeps character varying(260), bigint, character varying(128) and
// bigint whatever the arrays hold; the type is compared case-insensitively.
TEST_F(SqlObjects, PostgresFilesCastEveryPartToTheViewsTypes) {
  AddFileTypes();
  ASSERT_TRUE(Generate(kDialectPostgreSql).main_ok);
  EXPECT_EQ(ObjectU8(Find(MainViews(), u"_files")),
            "CREATE OR REPLACE VIEW _files AS\n"
            " SELECT t.scan AS name,\n    t.scan_size AS size,\n    'rt_orders'::character varying(128) AS tbl,\n    "
            "t.pdk AS pkey\n   FROM rt_orders t\n  WHERE (((t.scan)::text <> ''::text) AND (t.scan IS NOT NULL))\n"
            "UNION\n"
            " SELECT t.photo AS name,\n    NULL::bigint AS size,\n    'rt_orders'::character varying(128) AS tbl,\n    "
            "t.pdk AS pkey\n   FROM rt_orders t\n  WHERE (((t.photo)::text <> ''::text) AND (t.photo IS NOT NULL))\n"
            "UNION\n"
            " SELECT t.ref AS name,\n    (t.size)::bigint AS size,\n    'rt_orders_xc_add'::character varying(128) AS "
            "tbl,\n    t.psk AS pkey\n   FROM rt_orders_xc_add t\n  WHERE ((lower((t.typ)::text) = 'file'::text) AND "
            "((t.ref)::text <> ''::text) AND (t.ref IS NOT NULL))\n"
            "UNION\n"
            " SELECT (t.bkmprp_rfrn)::character varying(260) AS name,\n    NULL::bigint AS size,\n    "
            "'rt_xishd'::character varying(128) AS tbl,\n    t.psk AS pkey\n   FROM rt_xishd t\n  WHERE "
            "((lower((t.bkmprp_type)::text) = 'file'::text) AND ((t.bkmprp_rfrn)::text <> ''::text) AND (t.bkmprp_rfrn "
            "IS NOT NULL))\n"
            "UNION\n"
            " SELECT t.ref AS name,\n    NULL::bigint AS size,\n    'rt_notes_xc_add'::character varying(128) AS "
            "tbl,\n    t.psk AS pkey\n   FROM rt_notes_xc_add t\n  WHERE ((lower((t.typ)::text) = 'file'::text) AND "
            "((t.ref)::text <> ''::text) AND (t.ref IS NOT NULL))");
  const std::u16string archive = Find(ArchiveViews(), u"_files");
  EXPECT_EQ(archive.find(u"size"), std::u16string::npos) << ObjectU8(archive);
  EXPECT_NE(archive.find(u" SELECT (t.bkmprp_rfrn)::character varying(260) AS name,\n    'rt_xishd'::character "
                         u"varying(128) AS tbl,\n"),
            std::u16string::npos)
      << ObjectU8(archive);
}

}  // namespace
}  // namespace vantorel
