// The forced import job on a prepared instance, on a copy of the canonical
// definitions whose invoice items have notes below them: table files of a
// temporary force_import_dir become rows of the main and the archive
// database, read back with SQL; update rows change stored documents, which
// get their stamps and history; every failure leaves both databases as they
// were and the instance running; a file of the users' table has the users
// reloaded; author fields follow the job's user and run-as; and an instance
// served by its own main loop reports the pause a run holds.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "database/odbc/db_connect_params.h"
#include "definitions/arrays/row_procedure_texts.h"
#include "definitions/arrays/row_procedures.h"
#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "force_import_live.h"
#include "foundation/text/utf.h"
#include "import_job_live.h"
#include "main_loop_world.h"
#include "scheduler/force_import_job.h"
#include "scheduler/force_import_messages.h"
#include "scheduler/force_import_statements.h"
#include "server/instance/instance_reference.h"
#include "server/instance/instance_service_main.h"
#include "users/user_manager.h"

namespace vantorel {
namespace {

using test_support::ForceLiveHost;
using test_support::LateAcknowledgingLoop;
using test_support::LoopedForceImports;

using Cells = std::map<std::string, std::string>;

std::string Upper(std::u16string_view name) {
  std::string text = NSquemot::ToUtf8(std::u16string(name));
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The canonical folder with notes (array 806) below the invoice items, and
// an invoice field of the user a job that runs as another was made by.
// With `customer_link`, the customer also names an invoice (fdk1, shown
// through the attached node 701), a reference from an earlier type to a
// later one of the same level.
std::string WriteForceImportDefinitions(const test_support::TemporaryDirectory& directory, bool customer_link) {
  namespace fs = std::filesystem;
  fs::copy(VANTOREL_SOURCE_DIR "/data/definitions", directory.path(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const auto edit = [&](const char* file, const std::string& after, const std::string& added) {
    const fs::path path = fs::path(directory.path()) / file;
    std::stringstream read;
    read << std::ifstream(path).rdbuf();
    std::string text = read.str();
    const std::size_t at = text.find(after);
    EXPECT_NE(at, std::string::npos) << file << ": " << after;
    if (at != std::string::npos) text.insert(at + after.size(), added);
    std::ofstream(path, std::ios::trunc) << text;
  };
  edit("R0000001/history.dad",
       "<field xds-id=\"842\" name=\"unit_price\" x-source=\"/items/item/unit_price\" d-type=\"numb(12,2)\"/>\n"
       "</array>",
       "\n<array id=\"806\" previous=\"802\" table=\"invoice_item_notes\" basic=\"true\">"
       "\n  <field name=\"psk\" x-source=\"/items/item/notes/note\" d-type=\"num-key\"/>"
       "\n  <field name=\"tak\" d-type=\"num-key\"/>"
       "\n  <field name=\"tdk\" d-type=\"num-key\"/>"
       "\n  <field xds-id=\"880\" name=\"remark\" x-source=\"/items/item/notes/note/text\" d-type=\"varc(100)\" "
       "nullable=\"true\"/>"
       "\n</array>");
  edit("R0000001/history.dad",
       "<field xds-id=\"827\" name=\"xc_lauth\" x-source=\"/changed/author\" d-type=\"num-key\"/>",
       "\n  <field xds-id=\"828\" name=\"xc_rauth\" x-source=\"/changed/reader\" d-type=\"num-key\" "
       "nullable=\"true\"/>");
  edit("R0000001/role.dad", "<field xds-id=\"827\" name=\"xc_lauth\"/>",
       "\n  <field xds-id=\"828\" name=\"xc_rauth\"/>");
  if (customer_link) {
    edit("R0000001/history.dad",
         "<field xds-id=\"722\" name=\"xc_lauth\" x-source=\"/changed/author\" d-type=\"num-key\"/>",
         "\n  <field name=\"fdk1\" x-source=\"/last_invoice\" d-type=\"num-key\" nullable=\"true\"/>\n</array>"
         "\n<array id=\"701\" previous=\"700\" table=\"invoice\" key-prev=\"700\" join-key=\"fdk1\">"
         "\n  <field name=\"pdk\"/>\n  <field xds-id=\"790\" name=\"note\" x-source=\"/last_invoice/note\"/>");
    edit("R0000001/role.dad", "<field xds-id=\"722\" name=\"xc_lauth\"/>",
         "\n  <field name=\"fdk1\"/>\n</array>\n<array id=\"701\" previous=\"700\" table=\"invoice\">"
         "\n  <field name=\"pdk\"/>\n  <field xds-id=\"790\" name=\"note\"/>");
  }
  edit("R0000001/role.dad", "<field xds-id=\"842\" name=\"unit_price\"/>\n</array>",
       "\n<array id=\"806\" previous=\"802\" table=\"invoice_item_notes\">\n  <field name=\"psk\"/>\n  <field "
       "name=\"tak\"/>\n  <field name=\"tdk\"/>\n  <field xds-id=\"880\" name=\"remark\"/>\n</array>");
  return directory.path() + "/";
}

// What one run of the job logged and answered.
struct ForceRun {
  bool valid = false;
  bool ran = false;
  std::vector<std::string> lines;  // "id:detail"
  std::string text;
};

class ForceImportJobLive : public InstancePreparationLive {
 protected:
  void SetUp() override {
    InstancePreparationLive::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    definitions_dir_ = WriteForceImportDefinitions(definitions_, customer_link_);
    more_config_ = "force_import_dir = " + root_.path() + "\ncodepage = utf8\n";
    std::map<uint32_t, std::string> texts;
    for (uint32_t id = kMsgForceImportStart; id <= kMsgForceImportNoRepeatRight; ++id) texts[id] = "m";
    fake_.SetMessages(texts);
    std::filesystem::create_directories(Folder());
  }

  std::string Folder() const { return root_.path() + "/load"; }

  // Runs a loaded job "load" (id 31) of `attributes` as `user`.
  ForceRun Run(ForceLiveHost& host, const std::string& attributes = "", int64_t user = 0) {
    QDomDocument document;
    EXPECT_TRUE(document.setContent(QString::fromStdString("<job " + attributes + "/>")));
    JobArguments arguments;
    arguments.host = &host;
    arguments.element = document.documentElement();
    arguments.user = user;
    arguments.id = 31;
    arguments.name = u"load";
    arguments.type = kJobTypeForceImport;
    ForceImportJob job(arguments);
    ForceRun run;
    run.valid = !job.IsInvalid();
    host.log.Clear();
    if (run.valid) run.ran = job.Execute();
    for (const test_support::JobLoggedLine& line : host.log.Lines()) {
      run.lines.push_back(std::to_string(line.id) + ":" + line.text);
      run.text += run.lines.back() + "\n";
    }
    return run;
  }

  // The file of table rt_<stem>: the header of its fields, then a row of
  // each of `rows`, "<DEFAULT>" where a row names no cell.
  void WriteTable(DefinitionContext& definitions, const std::string& stem, const std::vector<Cells>& rows,
                  const std::string& name = "") {
    const ArrayDefinition* table = definitions.FindArrayByTable(u"rt_" + NSquemot::ToUtf16(stem));
    ASSERT_NE(table, nullptr) << stem;
    std::string text;
    const std::vector<FieldDefinition*> fields = ForceImportFields(*table);
    for (size_t i = 0; i < fields.size(); ++i) text += (i == 0 ? "" : ";") + NSquemot::ToUtf8(fields[i]->Name());
    text += "\r\n";
    for (const Cells& row : rows) {
      for (size_t i = 0; i < fields.size(); ++i) {
        const auto found = row.find(NSquemot::ToUtf8(fields[i]->Name()));
        text += (i == 0 ? "" : ";") + (found != row.end() ? found->second : std::string("<DEFAULT>"));
      }
      text += "\r\n";
    }
    std::ofstream(Folder() + "/" + (name.empty() ? stem + ".csv" : name), std::ios::binary | std::ios::trunc) << text;
  }

  std::set<std::string> Left() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  void EmptyFolder() {
    for (const std::string& name : Left()) std::filesystem::remove(Folder() + "/" + name);
  }

  // One text of a query's rows, "|" between rows.
  std::string Rows(Database& db, const std::u16string& select) {
    return QueryText(db, u"SELECT coalesce(string_agg(r, '|'), '') FROM (" + select + u") AS q(r)");
  }

  // The next start's definitions give the customer a link to an invoice.
  bool customer_link_ = false;
  test_support::TemporaryDirectory definitions_;
  test_support::TemporaryDirectory root_;
  test_support::FakeJobHost fake_;
};

// New rows of two types and three levels: every key renumbered, references
// to new rows translated, "<key" cells taken as they stand, the
// self-numbering field numbered, the author and stamp fields the job's; the
// working files gone, the table files kept; the instance paused while the
// run held the pause and running after it.
TEST_F(ForceImportJobLive, NewRowsGetNewKeysAndTheirReferencesFollow) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    AppContext& context = *instance.app_context();
    LateAcknowledgingLoop loop;
    LoopedForceImports imports(*instance.job_host().ForceImports(), loop);
    ForceLiveHost host(instance, fake_, imports);
    const std::string stored = SaveNewInvoice(context, *main, "stored");
    ASSERT_FALSE(stored.empty());

    WriteTable(context, "customer", {{{"pdk", "501"}, {"name", "Nový zákazník"}, {"company_no", "CZ-FI-1"}}});
    WriteTable(
        context, "invoice",
        {{{"pdk", "601"}, {"issue_date", "2024-03-01"}, {"due_date", "2024-04-01"}, {"note", "první"}, {"fdk1", "501"}},
         {{"pdk", "602"}, {"issue_date", "2024-03-02"}, {"due_date", "2024-04-02"}, {"note", "druhá"}}});
    WriteTable(context, "invoice_items",
               {{{"psk", "701"}, {"tak", "601"}, {"tdk", "601"}, {"description", "a"}},
                {{"psk", "702"}, {"tak", "602"}, {"tdk", "602"}, {"description", "b"}}});
    WriteTable(context, "invoice_item_notes", {{{"psk", "801"}, {"tak", "702"}, {"tdk", "602"}, {"remark", "n"}}});
    const std::set<std::string> files = Left();
    const ForceRun run = Run(host);
    ASSERT_TRUE(run.valid);
    ASSERT_TRUE(run.ran) << run.text;
    EXPECT_EQ(run.lines.front(), std::to_string(kMsgForceImportStart) + ":load");
    EXPECT_EQ(run.lines.back(), std::to_string(kMsgForceImportDone) + ":(null)");
    EXPECT_EQ(Left(), files);  // the table files stay without "delete"
    EXPECT_TRUE(loop.SettledPauses(1));
    EXPECT_EQ(loop.pauses.load(), 1);
    EXPECT_EQ(loop.continues.load(), 1);
    EXPECT_TRUE(loop.Running());

    // The new customer and invoices have keys of their own, the first
    // invoice names the new customer, both are numbered and stamped.
    const std::string new_customer =
        QueryText(*main, u"SELECT pdk::text FROM rt_customer WHERE company_no = 'CZ-FI-1'");
    ASSERT_FALSE(new_customer.empty());
    EXPECT_NE(new_customer, "501");
    EXPECT_EQ(QueryText(*main, u"SELECT name FROM rt_customer WHERE company_no = 'CZ-FI-1'"), "Nový zákazník");
    EXPECT_EQ(Rows(*main, u"SELECT note || ':' || (pdk NOT IN (601, 602) AND pdk > " + NSquemot::ToUtf16(stored) +
                              u") || ':' || coalesce(fdk1::text, '-') || ':' || (number > 0) || ':' || xc_auth || "
                              u"':' || xc_lauth || ':' || (xc_crdt = current_date) || ':' || (xc_chdt = current_date) "
                              u"FROM rt_invoice WHERE note IN ('první', 'druhá') ORDER BY note DESC"),
              "první:true:" + new_customer + ":true:0:0:true:true|druhá:true:-:true:0:0:true:true");
    EXPECT_EQ(QueryInt(*main, u"SELECT count(DISTINCT number) FROM rt_invoice WHERE note IN ('první', 'druhá')"), 2);
    // Items under their new invoices, the note under its new item.
    EXPECT_EQ(Rows(*main,
                   u"SELECT i.description || ':' || v.note FROM rt_invoice_items i JOIN rt_invoice v ON "
                   u"v.pdk = i.tak AND v.pdk = i.tdk WHERE v.note IN ('první', 'druhá') ORDER BY 1"),
              "a:první|b:druhá");
    EXPECT_EQ(Rows(*main,
                   u"SELECT n.remark || ':' || i.description || ':' || v.note FROM rt_invoice_item_notes n "
                   u"JOIN rt_invoice_items i ON i.psk = n.tak JOIN rt_invoice v ON v.pdk = n.tdk"),
              "n:b:druhá");
    // The archive holds the same rows and a history row of each new
    // document, labelled with the job.
    EXPECT_EQ(QueryInt(*archive, u"SELECT count(*) FROM rt_invoice WHERE note IN ('první', 'druhá')"), 2);
    EXPECT_EQ(QueryInt(*archive, u"SELECT count(*) FROM rt_customer WHERE company_no = 'CZ-FI-1'"), 1);
    EXPECT_EQ(QueryInt(*archive, u"SELECT count(*) FROM rt_invoice_items WHERE description IN ('a', 'b')"), 2);
    EXPECT_EQ(QueryInt(*archive, u"SELECT count(*) FROM rt_invoice_item_notes WHERE remark = 'n'"), 1);
    EXPECT_EQ(Rows(*archive,
                   u"SELECT DISTINCT label || '/' || numkey FROM ht_invoice h JOIN rt_invoice r ON r.pdk = "
                   u"h.dkey WHERE r.note IN ('první', 'druhá')"),
              "load/31");
  }));
}

// Update rows copy the stored record and change what their cells say; a new
// item under a "<key" invoice touches it; the touched invoice gets its stamp
// and history, and the cached copy shows the imported values.
TEST_F(ForceImportJobLive, UpdateRowsChangeStoredDocumentsAndTheirHistory) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    AppContext& context = *instance.app_context();
    LateAcknowledgingLoop loop;
    LoopedForceImports imports(*instance.job_host().ForceImports(), loop);
    ForceLiveHost host(instance, fake_, imports);
    const std::string stored = SaveNewInvoice(context, *main, "before");
    ASSERT_FALSE(stored.empty());
    const std::u16string key = NSquemot::ToUtf16(stored);
    const std::string get = "<get-document><document dkey='" + stored + "' type='invoice'/></get-document>";
    std::string read;
    ASSERT_TRUE(RunDocumentRequest(context, 1, false, get, read));
    const std::string number = QueryText(*main, u"SELECT number::text FROM rt_invoice WHERE pdk = " + key);
    const long history = QueryInt(*archive, u"SELECT count(*) FROM ht_invoice WHERE dkey = " + key);

    Cells update{{"pdk", "<" + stored}, {"note", "after"}, {"currency", "EUR"}};
    for (const char* kept : {"number", "issue_date", "due_date", "total", "paid", "kind", "credit_number", "assignee",
                             "fdk1", "xc_del", "xc_arch", "xc_crdt", "xc_crtm", "xc_auth"}) {
      update[kept] = "<ORIGINAL>";
    }
    WriteTable(context, "invoice", {update});
    WriteTable(context, "invoice_items",
               {{{"psk", "1"}, {"tak", "<" + stored}, {"tdk", "<" + stored}, {"description", "added"}}});
    const ForceRun run = Run(host);
    ASSERT_TRUE(run.ran) << run.text;
    EXPECT_EQ(QueryText(*main, u"SELECT note || '/' || currency || '/' || number FROM rt_invoice WHERE pdk = " + key),
              "after/EUR/" + number);
    EXPECT_EQ(QueryText(*main, u"SELECT description FROM rt_invoice_items WHERE tak = " + key + u" AND tdk = " + key),
              "added");
    EXPECT_EQ(QueryText(*archive, u"SELECT description FROM rt_invoice_items WHERE tdk = " + key), "added");
    // The update row's version and the stamp of the touched invoice, both
    // the job's.
    EXPECT_EQ(QueryInt(*archive, u"SELECT count(*) FROM ht_invoice WHERE dkey = " + key), history + 2);
    EXPECT_EQ(QueryText(*archive,
                        u"SELECT string_agg(DISTINCT label || '/' || numkey || '/' || userid, ',') FROM "
                        u"ht_invoice WHERE label IS NOT NULL AND dkey = " +
                            key),
              "load/31/0");
    EXPECT_EQ(QueryInt(*main, u"SELECT count(*) FROM rt_invoice WHERE xc_chdt = current_date AND pdk = " + key), 1);
    read.clear();
    ASSERT_TRUE(RunDocumentRequest(context, 1, false, get, read));
    EXPECT_NE(read.find("after"), std::string::npos) << read;
    EXPECT_NE(read.find("added"), std::string::npos) << read;
    EXPECT_EQ(imports.clearings, 1);
  }));
}

// The author fields take the job's user (the one it runs as), the reading
// author the user who made a job that runs as another and null otherwise,
// and the stamp fields the run's one stamp: in a new row, and in the update
// row of a stored invoice, whose creation author and stamp stay whatever
// its cells say.
TEST_F(ForceImportJobLive, AuthorAndStampFieldsAreTheJobUsersAndTheRunsStamp) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    AppContext& context = *instance.app_context();
    // Users 5 and 6, copies of the system user.
    for (const char16_t* sql :
         {u"CREATE TEMPORARY TABLE fi_users AS SELECT * FROM rt_users WHERE pdk = 0",
          u"UPDATE fi_users SET pdk = 5, userid = 'fi-five'", u"INSERT INTO rt_users SELECT * FROM fi_users",
          u"UPDATE fi_users SET pdk = 6, userid = 'fi-six'", u"INSERT INTO rt_users SELECT * FROM fi_users"}) {
      ASSERT_TRUE(main->ExecDirect(nullptr, sql)) << NSquemot::ToUtf8(sql);
      ASSERT_TRUE(main->ResetStatement(nullptr, false));
    }
    ASSERT_TRUE(context.user_manager().Load(instance.log(), *main));
    ASSERT_NE(context.user_manager().FindUserByKey(6), nullptr);

    const struct {
      const char* name;
      std::string attributes;
      std::string author;  // xc_auth of the new row, xc_lauth of both
      std::string reader;  // xc_rauth of both
    } kCases[] = {
        {"own", "", "5", "null"},
        {"run-as", "run-as='6'", "6", "5"},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      EmptyFolder();
      LateAcknowledgingLoop loop;
      LoopedForceImports imports(*instance.job_host().ForceImports(), loop);
      ForceLiveHost host(instance, fake_, imports);
      const std::string stored = SaveNewInvoice(context, *main, std::string("stored-") + c.name);
      ASSERT_FALSE(stored.empty());
      const std::u16string key = NSquemot::ToUtf16(stored);
      const std::string created =
          QueryText(*main, u"SELECT xc_auth || '/' || (xc_crdt + xc_crtm::time) FROM rt_invoice WHERE pdk = " + key);
      const std::string new_note = std::string("new-") + c.name;
      Cells update{{"pdk", "<" + stored}, {"note", std::string("updated-") + c.name}};
      for (const char* kept : {"number", "issue_date", "due_date", "total", "paid", "kind", "credit_number", "assignee",
                               "fdk1", "xc_del", "xc_arch", "currency"}) {
        update[kept] = "<ORIGINAL>";
      }
      WriteTable(
          context, "invoice",
          {update, {{"pdk", "601"}, {"issue_date", "2024-03-01"}, {"due_date", "2024-04-01"}, {"note", new_note}}});
      const ForceRun run = Run(host, c.attributes, 5);
      ASSERT_TRUE(run.valid);
      ASSERT_TRUE(run.ran) << run.text;

      const std::u16string rows =
          u" FROM rt_invoice WHERE (pdk = " + key + u" OR note = '" + NSquemot::ToUtf16(new_note) + u"')";
      const std::string users = "updated-" + std::string(c.name) + ":" + created.substr(0, created.find('/')) + ":" +
                                c.author + ":" + c.reader + "|" + new_note + ":" + c.author + ":" + c.author + ":" +
                                c.reader;
      const std::u16string users_query =
          u"SELECT note || ':' || xc_auth || ':' || xc_lauth || ':' || coalesce(xc_rauth::text, 'null')";
      EXPECT_EQ(Rows(*main, users_query + rows + u" ORDER BY note DESC"), users);
      // The archive's latest version of each holds the same.
      EXPECT_EQ(Rows(*archive, u"SELECT r FROM (SELECT DISTINCT ON (pdk) note, " + users_query.substr(7) + u" AS r" +
                                   rows + u" ORDER BY pdk, __histid__ DESC) AS v ORDER BY note DESC"),
                users);
      // One stamp for both rows, the new row's creation too, taken now; the
      // stored invoice keeps its creation.
      EXPECT_EQ(QueryInt(*main, u"SELECT count(DISTINCT xc_chdt + xc_chtm::time)" + rows), 1);
      EXPECT_EQ(QueryInt(*main, u"SELECT count(*)" + rows +
                                    u" AND xc_crdt + xc_crtm::time = xc_chdt + xc_chtm::time AND note = '" +
                                    NSquemot::ToUtf16(new_note) + u"'"),
                1);
      EXPECT_EQ(QueryInt(*main, u"SELECT count(*)" + rows +
                                    u" AND abs(extract(epoch FROM localtimestamp - (xc_chdt + xc_chtm::time))) < 120"),
                2);
      EXPECT_EQ(
          QueryText(*main, u"SELECT xc_auth || '/' || (xc_crdt + xc_crtm::time) FROM rt_invoice WHERE pdk = " + key),
          created);
    }
  }));
}

// Each failure of a crafted file: its message and detail; afterwards both
// databases hold nothing of the run, the instance runs, and the working
// files stay, or go with keep-temp.
TEST_F(ForceImportJobLive, FailuresLeaveBothDatabasesAsTheyWere) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    AppContext& context = *instance.app_context();
    const std::string stored = SaveNewInvoice(context, *main, "kept");
    ASSERT_FALSE(stored.empty());
    const Cells dates{{"issue_date", "2024-03-01"}, {"due_date", "2024-04-01"}};
    const std::vector<FieldDefinition*> invoice_fields = ForceImportFields(*context.FindArrayByTable(u"rt_invoice"));
    const auto invoice = [&](Cells cells) {
      cells.insert(dates.begin(), dates.end());
      return cells;
    };
    // `count` new customers, customer `marked` named `name`; company
    // numbers after `prefix`.
    const auto customers = [&](int count, int marked, const std::string& name, const std::string& prefix) {
      std::vector<Cells> rows;
      for (int i = 1; i <= count; ++i) {
        const std::string key = std::to_string(i);
        rows.push_back({{"pdk", key}, {"name", i == marked ? name : "n" + key}, {"company_no", prefix + key}});
      }
      WriteTable(context, "customer", rows);
    };
    const struct {
      const char* name;
      std::function<void()> write;
      std::string attributes;
      std::string logged;             // the failure's "id:detail"
      std::set<std::string> working;  // the working files left
    } kCases[] = {
        {"a header of too few columns",
         [&] { std::ofstream(Folder() + "/invoice.csv") << "pdk;note\r\n"; },
         "",
         std::to_string(kMsgForceImportColumnCount) + ":" + std::to_string(invoice_fields.size()),
         {"_invoice.csv"}},
        {"a header naming no field, in upper case otherwise",
         [&] {
           std::string header;
           for (size_t i = 0; i < invoice_fields.size(); ++i) {
             header += (i == 0 ? "" : ";") + (i == 2 ? std::string("nope") : Upper(invoice_fields[i]->Name()));
           }
           std::ofstream(Folder() + "/invoice.csv") << header << "\r\n";
         },
         "",
         std::to_string(kMsgForceImportColumnName) + ":2",
         {"_invoice.csv"}},
        {"a document that is not there",
         [&] {
           WriteTable(context, "invoice", {invoice({{"pdk", "<999999"}})});
         },
         "",
         std::to_string(kMsgForceImportNoDocument) + ":999999",
         {"_invoice.csv"}},
        {"a row that is not there",
         [&] {
           WriteTable(context, "invoice_items", {{{"psk", "<999998"}, {"tak", "<" + stored}, {"tdk", "<" + stored}}});
         },
         "",
         std::to_string(kMsgForceImportNoRow) + ":999998",
         {"_invoice_items.csv"}},
        {"a key that is no number",
         [&] {
           WriteTable(context, "invoice", {invoice({{"pdk", "x1"}})});
         },
         "",
         std::to_string(kMsgForceImportKeyValue) + ":x1",
         {"_invoice.csv"}},
        {"a date that is no date, with keep-temp",
         [&] {
           WriteTable(context, "invoice", {invoice({{"pdk", "1"}, {"issue_date", "no date"}})});
         },
         "keep-temp='true'",
         std::to_string(kMsgForceImportCellValue) + ":no date",
         {}},
        {"a second customer of the same number, after the first was written",
         [&] {
           WriteTable(context, "customer",
                      {{{"pdk", "1"}, {"name", "a"}, {"company_no", "CZ-SAME"}},
                       {{"pdk", "2"}, {"name", "b"}, {"company_no", "CZ-SAME"}}});
         },
         "",
         std::to_string(kMsgForceImportFailed) + ":load 2(2)",
         {"_customer.csv"}},
        {"the archive refusing an early row while the main database runs ahead",
         [&] {
           // Only the archive holds the rule, so every main call succeeds.
           for (const char16_t* sql :
                {u"ALTER TABLE rt_customer DROP CONSTRAINT IF EXISTS refused_name",
                 u"ALTER TABLE rt_customer ADD CONSTRAINT refused_name CHECK (name IS DISTINCT FROM 'refused')"}) {
             EXPECT_TRUE(archive->ExecDirect(nullptr, sql));
             EXPECT_TRUE(archive->ResetStatement(nullptr, false));
           }
           customers(200, 2, "refused", "CZ-R");
         },
         "",
         std::to_string(kMsgForceImportFailed) + ":load 2(2)",
         {"_customer.csv"}},
        {"the archive refusing a row of a later batch",
         [&] { customers(200, 150, "refused", "CZ-L"); },
         "",
         std::to_string(kMsgForceImportFailed) + ":load 150(150)",
         {"_customer.csv"}},
        {"the archive's routine answering other than 0 for a row of a batch",
         [&] {
           // Answers 7 for the one name, and works as generated otherwise.
           const ArrayDefinition& customer = *context.FindArrayByTable(u"rt_customer");
           std::u16string text =
               PostgresRowProcedures(ArrayRowProcedureInputs(customer, kDialectPostgreSql), ArrayRowRoutines(customer))
                   .archive_save;
           const std::u16string zero = u"return_status := 0;";
           const size_t at = text.find(zero);
           ASSERT_NE(at, std::u16string::npos);
           text.replace(at, zero.size(), u"return_status := CASE WHEN ps_customer.name = 'answer' THEN 7 ELSE 0 END;");
           EXPECT_TRUE(archive->ExecDirect(nullptr, text.c_str()));
           EXPECT_TRUE(archive->ResetStatement(nullptr, false));
           customers(100, 70, "answer", "CZ-A");
         },
         "",
         std::to_string(kMsgForceImportSaveFailed) + ":ARCHDB:7, rt_customer[70]",
         {"_customer.csv"}},
        {"an item of an invoice no file holds",
         [&] {
           WriteTable(context, "invoice_items", {{{"psk", "1"}, {"tak", "77"}, {"tdk", "77"}}});
         },
         "",
         std::to_string(kMsgForceImportIncomplete) + ":(null)",
         {"_invoice_items.csv"}},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      EmptyFolder();
      const std::u16string counts =
          u"SELECT (SELECT count(*) FROM rt_invoice) || '/' || (SELECT count(*) FROM rt_invoice_items) || '/' || "
          u"(SELECT count(*) FROM rt_customer)";
      const std::string main_before = QueryText(*main, counts);
      const std::string archive_before = QueryText(*archive, counts + u" || '/' || (SELECT count(*) FROM ht_invoice)");
      c.write();
      std::set<std::string> files;
      for (const std::string& name : Left()) files.insert(name);
      LateAcknowledgingLoop loop;
      LoopedForceImports imports(*instance.job_host().ForceImports(), loop);
      ForceLiveHost host(instance, fake_, imports);
      const ForceRun run = Run(host, c.attributes);
      EXPECT_FALSE(run.ran) << run.text;
      if (!c.logged.empty()) {
        EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), c.logged), run.lines.end()) << run.text;
      }
      // One row's failure is reported, however far the other database ran.
      const auto row_failure = [](const std::string& line) {
        return line.starts_with(std::to_string(kMsgForceImportFailed) + ":") ||
               line.starts_with(std::to_string(kMsgForceImportSaveFailed) + ":");
      };
      EXPECT_LE(std::count_if(run.lines.begin(), run.lines.end(), row_failure), 1) << run.text;
      EXPECT_EQ(QueryText(*main, counts), main_before);
      EXPECT_EQ(QueryText(*archive, counts + u" || '/' || (SELECT count(*) FROM ht_invoice)"), archive_before);
      EXPECT_TRUE(loop.SettledPauses(1));
      EXPECT_EQ(loop.pauses.load(), 1);
      EXPECT_EQ(loop.continues.load(), 1);
      EXPECT_TRUE(loop.Running());
      for (const std::string& name : c.working) files.insert(name);
      EXPECT_EQ(Left(), files);
    }
  }));
}

// A test run reads and checks every file but pauses nothing and writes
// nothing; rows that wait for a second pass end it with 2033368.
TEST_F(ForceImportJobLive, TestRunsTouchNeitherInstanceNorDatabases) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    const std::unique_ptr<Database> main = Owner(kMain);
    AppContext& context = *instance.app_context();
    const std::u16string counts =
        u"SELECT (SELECT count(*) FROM rt_invoice) || '/' || (SELECT count(*) FROM rt_customer)";
    const struct {
      const char* name;
      bool waiting_row;
      bool result;
      std::string last;
    } kCases[] = {
        {"every row resolves", false, true, std::to_string(kMsgForceImportTestDone) + ":(null)"},
        {"a row waits for a second pass", true, false, std::to_string(kMsgForceImportIncomplete) + ":(null)"},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      EmptyFolder();
      LateAcknowledgingLoop loop;
      LoopedForceImports imports(*instance.job_host().ForceImports(), loop);
      ForceLiveHost host(instance, fake_, imports);
      const std::string before = QueryText(*main, counts);
      WriteTable(context, "customer", {{{"pdk", "1"}, {"name", "t"}, {"company_no", "CZ-TEST"}}});
      WriteTable(context, "invoice",
                 {{{"pdk", "2"}, {"issue_date", "2024-03-01"}, {"due_date", "2024-04-01"}, {"fdk1", "1"}}});
      if (c.waiting_row) WriteTable(context, "invoice_items", {{{"psk", "3"}, {"tak", "9"}, {"tdk", "9"}}});
      const ForceRun run = Run(host, "test='true'");
      EXPECT_EQ(run.ran, c.result) << run.text;
      EXPECT_EQ(run.lines.front(), std::to_string(kMsgForceImportTestStart) + ":load");
      EXPECT_EQ(run.lines.back(), c.last);
      EXPECT_EQ(QueryText(*main, counts), before);
      EXPECT_EQ(loop.pauses.load(), 0);
      EXPECT_EQ(imports.clearings, 0);
      EXPECT_EQ(Left().count("_invoice_items.csv"), c.waiting_row ? 1U : 0U);
    }
  }));
}

// A file of the users' table, even one without rows, has the users
// reloaded once the run has committed; with "delete" the file is gone.
TEST_F(ForceImportJobLive, AUsersTableFileReloadsTheUsers) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    LateAcknowledgingLoop loop;
    LoopedForceImports imports(*instance.job_host().ForceImports(), loop);
    ForceLiveHost host(instance, fake_, imports);
    EXPECT_FALSE(context.user_manager().IsReloading());
    WriteTable(context, "users", {});
    const ForceRun run = Run(host, "delete='true'");
    ASSERT_TRUE(run.ran) << run.text;
    EXPECT_TRUE(context.user_manager().IsReloading());
    // With "delete" the table file goes after the commit.
    EXPECT_TRUE(Left().empty());
  }));
}

// The instance's side of a run as the instance gives it, noting at the
// commit what the instance's main loop last reported.
class CommitWatchingImports final : public ForceImportJobHost {
 public:
  CommitWatchingImports(ForceImportJobHost& instance, std::function<uint32_t()> last_state)
      : instance_(instance), last_state_(std::move(last_state)) {}
  std::shared_mutex* StartupLock() override { return instance_.StartupLock(); }
  DefinitionContext* Definitions() override { return instance_.Definitions(); }
  [[nodiscard]] bool OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& slot) override {
    return instance_.OpenArchiveDatabase(slot);
  }
  std::shared_ptr<NSquemot::Service> MainService() override { return instance_.MainService(); }
  void ClearCaches() override {
    state_at_commit = last_state_();
    instance_.ClearCaches();
  }
  uint32_t state_at_commit = 0;

 private:
  ForceImportJobHost& instance_;
  std::function<uint32_t()> last_state_;
};

// A job run on an instance served by its own main loop: the loop reports
// the instance paused while the run holds the pause (it still does at the
// commit), and running again after it, with one pause and one continue.
TEST_F(ForceImportJobLive, TheMainLoopReportsThePauseTheRunHolds) {
  test_support::InstanceWorld world{{"Alpha"}};
  // The first start installs the schema; the looped one finds it.
  ASSERT_TRUE(Start(world));
  std::mutex lock;
  std::vector<uint32_t> states;  // guarded by `lock`
  InstanceEnvironment environment = PreparedEnvironment(world);
  environment.status_observer = [&](const NSquemot::ServiceStatusValues& values) {
    const std::lock_guard<std::mutex> hold(lock);
    states.push_back(values.current_state);
  };
  const auto settled = [&] {
    const std::lock_guard<std::mutex> hold(lock);
    std::vector<uint32_t> kept;
    for (const uint32_t state : states) {
      if (state == NSquemot::kServicePaused || state == NSquemot::kServiceRunning) kept.push_back(state);
    }
    return kept;
  };
  InstanceReference instance;
  std::thread loop([&environment] { RunInstanceService("vantorel_Alpha", std::move(environment)); });
  // The loop ends with the stop, also when the test ends early.
  const std::unique_ptr<std::thread, std::function<void(std::thread*)>> stopping(&loop, [&](std::thread* thread) {
    if (instance) instance->main_service()->Stop();
    thread->join();
    instance.Reset();
  });
  ASSERT_TRUE(test_support::Eventually([&] {
    if (!instance) instance = FindInstanceReference(world.table, "Alpha");
    return instance && (instance->State() & kInstanceStarting) == 0 && !settled().empty() &&
           settled().back() == NSquemot::kServiceRunning;
  }));
  const std::shared_ptr<MainInstanceService> service = instance->main_service();
  {
    const std::lock_guard<std::mutex> hold(lock);
    states.clear();
  }
  const uint32_t requests = instance->request_counters();

  CommitWatchingImports imports(*instance->job_host().ForceImports(), [&] {
    const std::vector<uint32_t> now = settled();
    return now.empty() ? 0U : now.back();
  });
  ForceLiveHost host(*instance.get(), fake_, imports);
  WriteTable(*instance->app_context(), "customer", {{{"pdk", "1"}, {"name", "looped"}, {"company_no", "CZ-LOOP"}}});
  const ForceRun run = Run(host);
  EXPECT_TRUE(run.ran) << run.text;
  EXPECT_EQ(imports.state_at_commit, NSquemot::kServicePaused);
  EXPECT_TRUE(test_support::Eventually([&] { return settled().size() >= 2; }));
  // A wake is served after every request the run may still have sent.
  service->WakeAndWait();
  EXPECT_EQ(settled(), (std::vector<uint32_t>{NSquemot::kServicePaused, NSquemot::kServiceRunning}));
  EXPECT_EQ(instance->request_counters() - requests, kPauseCount + kContinueCount);
  EXPECT_EQ(instance->State() & kInstancePaused, 0);
  const std::unique_ptr<Database> main = Owner(kMain);
  EXPECT_EQ(QueryText(*main, u"SELECT name FROM rt_customer WHERE company_no = 'CZ-LOOP'"), "looped");
}

// A table file in windows-1250 with Czech text, on an instance whose
// codepage is 1250.
class ForceImportJobLive1250 : public ForceImportJobLive {
 protected:
  void SetUp() override {
    ForceImportJobLive::SetUp();
    more_config_ = "force_import_dir = " + root_.path() + "\ncodepage = 1250\n";
  }
};

TEST_F(ForceImportJobLive1250, Windows1250TextArrivesAsCzech) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    const std::unique_ptr<Database> main = Owner(kMain);
    AppContext& context = *instance.app_context();
    LateAcknowledgingLoop loop;
    LoopedForceImports imports(*instance.job_host().ForceImports(), loop);
    ForceLiveHost host(instance, fake_, imports);
    // "Žluťoučký kůň" in windows-1250.
    WriteTable(context, "customer",
               {{{"pdk", "1"}, {"name", "\x8El\x75\x9Do\x75\xE8k\xFD k\xF9\xF2"}, {"company_no", "CZ-1250"}}});
    const ForceRun run = Run(host);
    ASSERT_TRUE(run.ran) << run.text;
    EXPECT_EQ(QueryText(*main, u"SELECT name FROM rt_customer WHERE company_no = 'CZ-1250'"), "Žluťoučký kůň");
  }));
}

// A reference from an earlier type to a later one of the same level: the
// row waits for the second pass and resolves there; two new rows that name
// each other never do.
class ForceImportJobLiveLinked : public ForceImportJobLive {
 protected:
  ForceImportJobLiveLinked() { customer_link_ = true; }
};

TEST_F(ForceImportJobLiveLinked, ARowNamingALaterTableResolvesInTheSecondPass) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    const std::unique_ptr<Database> main = Owner(kMain);
    AppContext& context = *instance.app_context();
    const struct {
      const char* name;
      std::string invoice_customer;  // the invoice's fdk1 cell
      bool result;
    } kCases[] = {
        {"the customer waits for its invoice", "<DEFAULT>", true},
        {"customer and invoice name each other", "501", false},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      EmptyFolder();
      LateAcknowledgingLoop loop;
      LoopedForceImports imports(*instance.job_host().ForceImports(), loop);
      ForceLiveHost host(instance, fake_, imports);
      const long customers = QueryInt(*main, u"SELECT count(*) FROM rt_customer");
      WriteTable(context, "customer",
                 {{{"pdk", "501"}, {"name", "linked"}, {"company_no", std::string("CZ-") + c.name}, {"fdk1", "601"}}});
      WriteTable(context, "invoice",
                 {{{"pdk", "601"},
                   {"issue_date", "2024-03-01"},
                   {"due_date", "2024-04-01"},
                   {"note", "linked"},
                   {"fdk1", c.invoice_customer}}});
      const ForceRun run = Run(host);
      EXPECT_EQ(run.ran, c.result) << run.text;
      if (!c.result) {
        EXPECT_EQ(run.lines.back(), std::to_string(kMsgForceImportIncomplete) + ":(null)");
        EXPECT_EQ(QueryInt(*main, u"SELECT count(*) FROM rt_customer"), customers);
        continue;
      }
      // The second pass read the customer's working file.
      EXPECT_NE(std::find_if(run.lines.begin(), run.lines.end(),
                             [](const std::string& line) { return line.ends_with("/_customer.csv"); }),
                run.lines.end())
          << run.text;
      EXPECT_EQ(QueryText(*main,
                          u"SELECT c.name FROM rt_customer c JOIN rt_invoice v ON v.pdk = c.fdk1 WHERE "
                          u"v.note = 'linked'"),
                "linked");
      EXPECT_EQ(Left().count("_customer.csv"), 0U);
    }
  }));
}

}  // namespace
}  // namespace vantorel
