// The SMS store's tables and procedures as the schema check queues them on
// SQL Server: the DDL of the three tables, the ten procedure texts word for
// word, and what a snapshot that already holds them (or a changed one)
// queues.
#include "definitions/installation/sms_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/ddl/sql_statement_list.h"
#include "database/ddl/sql_table_def.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_fill.h"
#include "definitions/installation/sms_routines.h"
#include "definitions/rights/role_catalog.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// Compares whole statement lists as UTF-8 vectors, so wording, order and number of statements are
// checked at once. One shared list of procedure texts plays two parts: it is the expected output
// for an empty snapshot, and the stored content of a snapshot that already has the procedures.
// Statements are queued in separate lists for tables, keys, indexes, drops and routines, and the
// fresh case looks at each of them. The last test leaves the schema aside and checks the text with
// which each routine is called on SQL Server and on PostgreSQL.
std::vector<std::string> SmsListTexts(const SqlStatementList& list) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < list.Size(); ++i) texts.push_back(NSquemot::ToUtf8(list[i]));
  return texts;
}

// The ten texts in their order, as SQL Server keeps them.
const std::vector<std::string>& SmsSqlServerTexts() {
  // Built on the first call and then shared by reference. The order matters twice: the generator's
  // output is compared with it entry by entry, and the second test pairs entry i with
  // kSmsRoutineNames[i] and takes entry 1 as save_tblsms. Only a comma ends an entry, so a lost
  // one would join two procedures into one text. The incidency table's save has no UPDATE branch
  // because its three columns are together the primary key, which leaves nothing else to change.
  static const std::vector<std::string> texts = {
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): the long texts are split over lines
      "CREATE PROCEDURE load_tblsms\nAS\nSELECT id, folder, phone, created, sent, received, valthru, text, unicode, "
      "data, type, status, f_read, flash, replypath, validity\nFROM dbo.tblsms\nORDER BY folder",
      "CREATE PROCEDURE save_tblsms\n@id BigInt,\n@folder BigInt,\n@phone VarChar(32),\n@created DateTime,\n@sent "
      "DateTime,\n@received DateTime,\n@valthru DateTime,\n@text VarChar(8000),\n@unicode NVarChar(4000),\n@data "
      "VarBinary(8000),\n@type TinyInt,\n@status TinyInt,\n@f_read Bit,\n@flash Bit,\n@replypath Bit,\n@validity "
      "TinyInt\nAS\nDECLARE @count TinyInt\nSELECT @count = Count(*) FROM dbo.tblsms WHERE id = @id\nIF @count = 0 "
      "INSERT INTO dbo.tblsms (id, folder, phone, created, sent, received, valthru, text, unicode, data, type, "
      "status, f_read, flash, replypath, validity) VALUES (@id, @folder, @phone, @created, @sent, @received, "
      "@valthru, @text, @unicode, @data, @type, @status, @f_read, @flash, @replypath, @validity)\nELSE UPDATE "
      "dbo.tblsms SET id = @id, folder = @folder, phone = @phone, created = @created, sent = @sent, received = "
      "@received, valthru = @valthru, text = @text, unicode = @unicode, data = @data, type = @type, status = @status, "
      "f_read = @f_read, flash = @flash, replypath = @replypath, validity = @validity WHERE id = @id\nRETURN @@ERROR",
      "CREATE PROCEDURE del_tblsms\n@id BigInt\nAS\nDELETE FROM dbo.tblsms WHERE id = @id\nRETURN @@ERROR",
      "CREATE PROCEDURE load_tblsmsfolders\nAS\nSELECT id, name, type, parent, level\nFROM dbo.tblsmsfolders\nORDER "
      "BY level",
      "CREATE PROCEDURE save_tblsmsfolders\n@id BigInt,\n@name NVarChar(1024),\n@type TinyInt,\n@parent "
      "BigInt,\n@level TinyInt\nAS\nDECLARE @count TinyInt\nSELECT @count = Count(*) FROM dbo.tblsmsfolders WHERE id "
      "= @id\nIF @count = 0 INSERT INTO dbo.tblsmsfolders (id, name, type, parent, level) VALUES (@id, @name, @type, "
      "@parent, @level)\nELSE UPDATE dbo.tblsmsfolders SET id = @id, name = @name, type = @type, parent = @parent, "
      "level = @level WHERE id = @id\nRETURN @@ERROR",
      "CREATE PROCEDURE del_tblsmsfolders\n@id BigInt\nAS\nDELETE FROM dbo.tblsmsfolders WHERE id = @id\nRETURN "
      "@@ERROR",
      "CREATE PROCEDURE load_tblsmsincidency\nAS\nSELECT provider, pid, mid\nFROM dbo.tblsmsincidency\nORDER BY mid",
      "CREATE PROCEDURE save_tblsmsincidency\n@provider BigInt,\n@pid BigInt,\n@mid BigInt\nAS\nINSERT INTO "
      "dbo.tblsmsincidency (provider, pid, mid) VALUES (@provider, @pid, @mid)\nRETURN @@ERROR",
      "CREATE PROCEDURE del_tblsmsincidency\n@provider BigInt,\n@pid BigInt,\n@mid BigInt\nAS\nDELETE FROM "
      "dbo.tblsmsincidency WHERE provider = @provider AND pid = @pid AND mid = @mid\nRETURN @@ERROR",
      "CREATE PROCEDURE delall_tblsmsincidency\nAS\nDELETE FROM dbo.tblsmsincidency\nRETURN @@ERROR"};
  return texts;
}

TEST(SmsSchemaOnSqlServer, AFreshDatabaseGetsTheTablesAndTheTenProcedures) {
  ExistingSchema snapshot;
  // No procedure or table was added to the fill, so the snapshot describes an empty database. The
  // later checks mean nothing without it, hence the assertion that stops the test.
  ASSERT_TRUE(ExistingSchemaFill().Fill(snapshot, kDialectSqlServer));
  MainSchemaLists lists;
  EXPECT_TRUE(DeclareSmsTables(snapshot, lists));
  const SchemaStatementLists& statements = lists.statements;
  // The tables come without any constraint; those follow in the key list, so creating a table
  // never depends on another one being there already. A folder's parent may be NULL, which a
  // foreign key does not check, so a folder can stand without a parent.
  EXPECT_EQ(SmsListTexts(statements.tables),
            (std::vector<std::string>{
                "CREATE TABLE tblsmsfolders (id BigInt NOT NULL, name NVarChar(1024) NOT NULL, type TinyInt NOT NULL, "
                "parent BigInt NULL, level TinyInt NOT NULL)",
                "CREATE TABLE tblsms (id BigInt NOT NULL, folder BigInt NOT NULL, phone VarChar(32) NOT NULL, created "
                "DateTime NOT NULL, sent DateTime NULL, received DateTime NULL, valthru DateTime NULL, text "
                "VarChar(8000) NULL, unicode NVarChar(4000) NULL, data VarBinary(8000) NULL, type TinyInt NOT NULL, "
                "status TinyInt NULL, f_read Bit NOT NULL, flash Bit NOT NULL, replypath Bit NOT NULL, validity "
                "TinyInt NOT NULL)",
                "CREATE TABLE tblsmsincidency (provider BigInt NOT NULL, pid BigInt NOT NULL, mid BigInt NOT NULL)"}));
  // The order is needed here: SQL Server accepts a foreign key only to columns with a primary key
  // or unique constraint or index. The folders get their key first, then the messages that refer
  // to them, then the incidency rows that refer to the messages. The folders' reference to their
  // own table works because the same statement adds the primary key ahead of it.
  EXPECT_EQ(SmsListTexts(statements.keys),
            (std::vector<std::string>{
                "ALTER TABLE tblsmsfolders ADD CONSTRAINT pk_tblsmsfolders PRIMARY KEY (id), CONSTRAINT "
                "fk_tblsmsfolders_parent FOREIGN KEY (parent) REFERENCES tblsmsfolders(id)",
                "ALTER TABLE tblsms ADD CONSTRAINT pk_tblsms PRIMARY KEY (id), CONSTRAINT fk_tblsms_folder FOREIGN KEY "
                "(folder) REFERENCES tblsmsfolders(id)",
                "ALTER TABLE tblsmsincidency ADD CONSTRAINT pk_tblsmsincidency PRIMARY KEY (provider, pid, mid), "
                "CONSTRAINT fk_tblsmsincidency_mid FOREIGN KEY (mid) REFERENCES tblsms(id)"}));
  // The primary keys are the only keys this schema asks for, so no separate index is expected, and
  // an empty snapshot holds nothing that would have to be dropped.
  EXPECT_TRUE(statements.indexes.Empty());
  EXPECT_TRUE(statements.drops.Empty());
  EXPECT_EQ(SmsListTexts(statements.routines), SmsSqlServerTexts());
}

TEST(SmsSchemaOnSqlServer, HeldTextsQueueNothingAndAChangedSaveIsAltered) {
  const std::vector<std::string>& texts = SmsSqlServerTexts();
  // One state of the database and the statements it should lead to. Only the stored text of
  // save_tblsms varies; the other nine procedures are stored exactly as expected in both cases.
  struct Case {
    const char* what;
    std::string stored_save;  // what the database holds as save_tblsms
    std::vector<std::string> queued;
  };
  std::string altered = texts[1];
  // Replaces the six letters of CREATE at the start, so the text begins "ALTER PROCEDURE
  // save_tblsms" and is otherwise unchanged. A CREATE would fail on SQL Server because the name is
  // taken, while ALTER replaces the body in place and keeps the permissions granted on the
  // procedure.
  altered.replace(0, 6, "ALTER");
  const std::vector<Case> cases = {
      {"all ten held", texts[1], {}},
      {"save_tblsms changed", "CREATE PROCEDURE save_tblsms\n@id BigInt\nAS\nRETURN 0", {altered}},
  };
  for (const Case& c : cases) {
    ExistingSchemaFill fill;
    // Pairs names and texts by index, so both lists must keep the same order. Index 1 takes the
    // case's own text; a name paired with a foreign text would count as a changed procedure and
    // queue more than the case expects.
    for (size_t i = 0; i < texts.size(); ++i) {
      fill.AddProcedure(kSmsRoutineNames[i], NSquemot::ToUtf16(i == 1 ? c.stored_save : texts[i]));
    }
    ExistingSchema snapshot;
    ASSERT_TRUE(fill.Fill(snapshot, kDialectSqlServer));
    // The generator is called directly with the three table definitions instead of through
    // DeclareSmsTables. The snapshot here has procedures but no tables, and this way no table
    // statements mix with the result.
    const SmsTables tables = BuildSmsTables(kDialectSqlServer);
    SqlStatementList procedures;
    // The answer tells whether anything was queued: false when all ten texts match, true when the
    // one ALTER is needed.
    EXPECT_EQ(GenerateSmsProcedures(procedures, *tables.messages, *tables.folders, *tables.reports, snapshot),
              !c.queued.empty())
        << c.what;
    // Comparing the whole list also shows that the nine unchanged procedures are left alone when
    // one differs.
    EXPECT_EQ(SmsListTexts(procedures), c.queued) << c.what;
  }
}

TEST(SmsRoutineCalls, TheStoreCallsEachRoutineWithItsOwnText) {
  struct Case {
    std::u16string_view name;
    const char* sql_server;
    const char* postgres;
  };
  // Both dialects use the same number of markers for a save or delete, but place them differently.
  // SQL Server has one for the return value before the call, as in "? = call del_tblsms(?)", while
  // PostgreSQL has them all inside the parentheses, as in "CALL del_tblsms(?,?)". Even
  // delall_tblsmsincidency, which takes no argument on SQL Server, therefore has one marker on
  // PostgreSQL. The loads bind nothing, and PostgreSQL reads their rows with a SELECT from a
  // function instead of a CALL.
  const Case cases[] = {
      {u"save_tblsms", "{? = call save_tblsms(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)}",
       "CALL save_tblsms(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"},
      {u"del_tblsms", "{? = call del_tblsms(?)}", "CALL del_tblsms(?,?)"},
      {u"save_tblsmsfolders", "{? = call save_tblsmsfolders(?,?,?,?,?)}", "CALL save_tblsmsfolders(?,?,?,?,?,?)"},
      {u"del_tblsmsfolders", "{? = call del_tblsmsfolders(?)}", "CALL del_tblsmsfolders(?,?)"},
      {u"save_tblsmsincidency", "{? = call save_tblsmsincidency(?,?,?)}", "CALL save_tblsmsincidency(?,?,?,?)"},
      {u"del_tblsmsincidency", "{? = call del_tblsmsincidency(?,?,?)}", "CALL del_tblsmsincidency(?,?,?,?)"},
      {u"delall_tblsmsincidency", "{? = call delall_tblsmsincidency()}", "CALL delall_tblsmsincidency(?)"},
      {u"load_tblsmsfolders", "{call load_tblsmsfolders}", "SELECT * FROM load_tblsmsfolders()"},
      {u"load_tblsms", "{call load_tblsms}", "SELECT * FROM load_tblsms()"},
      {u"load_tblsmsincidency", "{call load_tblsmsincidency}", "SELECT * FROM load_tblsmsincidency()"},
  };
  for (const Case& c : cases) {
    // The lookup goes by name, so the order of the cases need not follow the order of the
    // procedure texts.
    const RoutineDescriptor& routine = SmsRoutine(c.name);
    EXPECT_TRUE(routine.IsValid()) << NSquemot::ToUtf8(c.name);
    EXPECT_EQ(NSquemot::ToUtf8(routine.SqlServerCallText()), c.sql_server);
    EXPECT_EQ(NSquemot::ToUtf8(routine.PostgresCallText()), c.postgres);
  }
  // An unknown name is answered with a descriptor whose name is empty. The added x shows that the
  // whole name has to match, not just its beginning.
  EXPECT_TRUE(SmsRoutine(u"save_tblsmsx").name.empty());
}

}  // namespace
}  // namespace vantorel
