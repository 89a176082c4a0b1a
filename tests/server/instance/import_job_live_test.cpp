// The import job on a prepared instance (import_job_live.h): files of a
// temporary import folder (and data the job carries) become documents in
// the main and the archive database under the three transaction modes, and
// the effects of each commit reach the instance only after it.
#include "import_job_live.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "database/captured_log.h"
#include "foundation/buffer/buffer.h"
#include "users/message_cache.h"
#include "users/oauth_client_cache.h"
#include "users/oauth_grant.h"
#include "users/user_entry.h"
#include "web/site/live_connections.h"
#include "web/site/web_server.h"

namespace vantorel {
namespace {

using test_support::ImportEffect;
using test_support::ImportElement;
using test_support::ImportJobLive;
using test_support::ImportLiveHost;
using test_support::ImportRun;
using test_support::kCustomerAction;
using test_support::kDatesAndNote;
using test_support::kDeliveryCustomer;
using test_support::kImporter;

// A live connection of one user on the instance's web site, counting the
// wakes it is sent; out of the site's map when it goes.
class WatchedLiveUser {
 public:
  WatchedLiveUser(LiveConnectionMap& map, int64_t user_key) : map_(map), record_(user_key, 0) {
    inserted_ = record_.valid() && map_.Insert(record_);
  }
  ~WatchedLiveUser() {
    if (inserted_) map_.Erase(record_);
  }
  WatchedLiveUser(const WatchedLiveUser&) = delete;
  WatchedLiveUser& operator=(const WatchedLiveUser&) = delete;

  bool inserted() const { return inserted_; }
  // The wakes since the last call (the wake event counts them).
  uint64_t TakeWakes() {
    uint64_t count = 0;
    if (read(record_.wake_handle(), &count, sizeof count) != static_cast<ssize_t>(sizeof count)) {
      EXPECT_EQ(errno, EAGAIN);
      return 0;
    }
    return count;
  }

 private:
  LiveConnectionMap& map_;
  LiveRecord record_;
  bool inserted_ = false;
};

// How many unsent messages the user's woken live connection would push.
uint64_t PushedMessages(ServerInstance& instance, int64_t user_key) {
  UserEntry* user = instance.app_context()->user_manager().FindUserByKey(user_key);
  if (user == nullptr || user->message_cache == nullptr) return 0;
  NSquemot::Buffer out;
  return WriteUserMessages(*user->message_cache, out, false, nullptr, 0);
}

// Each mode over a file of good rows and a file with a date cell that is
// no date: what is saved, what is logged and which files stay.
TEST_F(ImportJobLive, ModesCommitRowsFilesOrTheRun) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    ImportLiveHost host(instance, fake_, CustomerVisible(*main));
    const std::string good = "2024-01-15;2024-02-15;g1\n2024-01-16;2024-02-16;g2\n";
    const std::string bad = "2024-03-01;2024-04-01;b0\nno date;2024-04-02;b1\n2024-03-03;2024-04-03;b2\n";
    const std::string short_row = "2024-05-01;2024-06-01\n";
    const struct {
      const char* name;
      int mode;
      std::vector<std::pair<std::string, std::string>> files;
      bool result;
      std::vector<uint32_t> ids;
      std::string saved;  // the notes main holds, in order
      std::set<std::string> left;
      std::vector<std::pair<std::size_t, std::string>> details;  // line index, text
    } kCases[] = {
        {"mode 1 saves the good rows and deletes both files",
         1,
         {{"orders_a.csv", bad}, {"orders_b.csv", good}},
         true,
         {kMsgImportStart, kMsgImportFile, kMsgImportBadValue, kMsgImportFileDone, kMsgImportFile, kMsgImportFileDone},
         "b0|b2|g1|g2",
         {},
         {{2, "1->issue_date"}, {3, "3"}, {5, "2"}}},
        {"mode 2 rolls the bad file back, keeps it and imports the next",
         2,
         {{"orders_a.csv", bad}, {"orders_b.csv", good}},
         true,
         {kMsgImportStart, kMsgImportFileTransaction, kMsgImportBadValue, kMsgImportTransactionFailed,
          kMsgImportFileDone, kMsgImportFileTransaction, kMsgImportFileDone},
         "g1|g2",
         {"orders_a.csv"},
         {{2, "1->issue_date"}, {3, "orders_"}, {4, "2"}, {6, "2"}}},
        {"mode 3 with an unreadable file keeps every file and commits nothing",
         3,
         {{"orders_a.csv", good}, {"orders_b.csv", short_row}},
         false,
         {kMsgImportStart, kMsgImportOneTransaction, kMsgImportFile, kMsgImportFileDone, kMsgImportFile,
          kMsgImportColumnCount, kMsgImportTransactionFailed},
         "",
         {"orders_a.csv", "orders_b.csv"},
         {{3, "2"}}},
        {"mode 3 commits every file at once, then deletes them",
         3,
         {{"orders_a.csv", good}, {"orders_b.csv", "2024-07-01;2024-08-01;g3\n"}},
         true,
         {kMsgImportStart, kMsgImportOneTransaction, kMsgImportFile, kMsgImportFileDone, kMsgImportFile,
          kMsgImportFileDone, kMsgImportFinished},
         "g1|g2|g3",
         {},
         {{6, "3"}}},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      EmptyIn();
      for (Database* db : {main.get(), archive.get()}) LiveConnection::Run(*db, u"DELETE FROM rt_invoice");
      for (const auto& [name, bytes] : c.files) WriteIn(name, bytes);
      const ImportRun run = Import(host, ImportElement(c.mode));
      ASSERT_TRUE(run.valid);
      EXPECT_EQ(run.ran, c.result) << run.text;
      EXPECT_EQ(run.ids, c.ids) << run.text;
      for (const auto& [index, text] : c.details) {
        ASSERT_LT(index, run.details.size()) << run.text;
        EXPECT_EQ(run.details[index], text) << run.text;
      }
      EXPECT_EQ(Rows(*main, u"SELECT note FROM rt_invoice ORDER BY note"), c.saved);
      EXPECT_EQ(Left(), c.left);
      // Every saved invoice has its version in the archive, labelled with
      // the job's name and keyed by its id.
      const std::string saved_keys = Rows(*main, u"SELECT pdk::text FROM rt_invoice ORDER BY pdk");
      EXPECT_EQ(Rows(*archive, u"SELECT pdk::text FROM rt_invoice ORDER BY pdk"), saved_keys);
      if (!saved_keys.empty()) {
        EXPECT_EQ(Rows(*archive, u"SELECT DISTINCT label || '/' || numkey FROM ht_invoice WHERE dkey IN (" +
                                     Listed(saved_keys) + u")"),
                  "orders_/1");
      }
    }
  }));
}

// Columns of the root, of two arrays and of the attached customer: one
// record of each per row, the conditional identity numbered only for
// credits, the deletion stamp set, kept or emptied by xc_del, and the
// notices and run-action entries of the file handed on after its commit.
TEST_F(ImportJobLive, ColumnsFillTheRecordsOfTheirNodes) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    ImportLiveHost host(instance, fake_, CustomerVisible(*main));
    // The assignee's live connection on the site, and another user's.
    auto* site = dynamic_cast<WebServer*>(instance.web_server());
    ASSERT_NE(site, nullptr);
    WatchedLiveUser recipient(site->live_connections(), kImporter);
    WatchedLiveUser bystander(site->live_connections(), kImporter + 1);
    ASSERT_TRUE(recipient.inserted() && bystander.inserted());
    host.imports.wakes = [&recipient] { return recipient.TakeWakes(); };
    (void)PushedMessages(instance, kImporter);
    WriteIn("orders_1.csv",
            "2024-01-01;2024-02-01;r0;credit;0;true;;first item;2;line a;Alfa;C1\n"
            "2024-01-02;2024-02-02;r1;invoice;;true;2020-01-02;second item;3;line b;Beta;C2\n"
            "2024-01-03;2024-02-03;r2;credit;;false;2020-01-03;third item;1;line c;Gama;C3\n");
    std::string columns;
    for (const int id : {811, 812, 816, 817, 819, 820, 828, 840, 841, 870, 830, 831}) {
      columns += "<column xds-id=\"" + std::to_string(id) + "\"/>";
    }
    const ImportRun run = Import(host, ImportElement(2, "csv", columns));
    ASSERT_TRUE(run.valid);
    EXPECT_TRUE(run.ran) << run.text;
    EXPECT_EQ(run.ids, (std::vector<uint32_t>{kMsgImportStart, kMsgImportFileTransaction, kMsgImportFileDone}))
        << run.text;
    EXPECT_TRUE(Left().empty());

    // Numbered credits follow each other; the invoice keeps the value a new
    // record has.
    const long first = QueryInt(*main, u"SELECT credit_number FROM rt_invoice WHERE note = 'r0'");
    EXPECT_GT(first, 0);
    EXPECT_EQ(QueryInt(*main, u"SELECT credit_number FROM rt_invoice WHERE note = 'r2'"), first + 1);
    EXPECT_EQ(QueryInt(*main, u"SELECT credit_number FROM rt_invoice WHERE note = 'r1'"), 0);
    EXPECT_EQ(
        Rows(*main,
             u"SELECT note || ':' || xc_del || ':' || coalesce(CASE WHEN xc_deldate = current_date THEN 'today' "
             u"ELSE xc_deldate::date::text END, 'none') || ':' || coalesce(assignee::text, 'none') FROM rt_invoice "
             u"ORDER BY note"),
        "r0:true:today:0|r1:true:2020-01-02:none|r2:false:none:none");
    for (Database* db : {main.get(), archive.get()}) {
      EXPECT_EQ(Rows(*db,
                     u"SELECT i.note || ':' || t.description || ':' || t.quantity FROM rt_invoice i "
                     u"JOIN rt_invoice_items t ON t.tdk = i.pdk AND t.tak = i.pdk ORDER BY i.note"),
                "r0:first item:2.000|r1:second item:3.000|r2:third item:1.000");
      EXPECT_EQ(Rows(*db,
                     u"SELECT i.note || ':' || n.line FROM rt_invoice i JOIN rt_invoice_notes n ON n.tdk = i.pdk "
                     u"ORDER BY i.note"),
                "r0:line a|r1:line b|r2:line c");
    }
    EXPECT_EQ(Rows(*main,
                   u"SELECT i.note || ':' || c.name || ':' || c.company_no || ':' || c.xc_toprnd FROM rt_invoice i "
                   u"JOIN rt_customer c ON c.pdk = i.fdk1 ORDER BY i.note"),
              "r0:Alfa:C1:77|r1:Beta:C2:77|r2:Gama:C3:77");

    // One hand-over, after the commit: the assignee's notice and the three
    // new customers for their node.
    ASSERT_EQ(host.imports.effects.size(), 1U);
    const ImportEffect& effect = host.imports.effects[0];
    EXPECT_EQ(effect.messages, (std::map<int64_t, std::size_t>{{kImporter, 1}}));
    ASSERT_EQ(effect.run_actions.size(), 1U);
    ASSERT_EQ(effect.run_actions.count(kCustomerAction), 1U);
    EXPECT_EQ(effect.run_actions.at(kCustomerAction).size(), 3U);
    EXPECT_TRUE(effect.committed);
    EXPECT_EQ(effect.flags, 0);
    // The assignee's live connection is woken once, from the hand-over, and
    // finds the one message to push; nobody else is woken.
    EXPECT_EQ(effect.wakes_before, 0U);
    EXPECT_EQ(recipient.TakeWakes(), 1U);
    EXPECT_EQ(bystander.TakeWakes(), 0U);
    EXPECT_EQ(PushedMessages(instance, kImporter), 1U);

    // A failed file hands nothing on and leaves no customer behind.
    const long customers = QueryInt(*main, u"SELECT count(*) FROM rt_customer");
    WriteIn("orders_2.csv",
            "2024-01-04;2024-02-04;r3;credit;0;true;;item;2;line d;Delta;C4\n"
            "2024-01-05;2024-02-05;r4;invoice;0;true;;item;x;line e;Epsilon;C5\n");
    const ImportRun failed = Import(host, ImportElement(2, "csv", columns));
    EXPECT_TRUE(failed.ran) << failed.text;
    EXPECT_EQ(failed.details.size(), 5U) << failed.text;
    EXPECT_TRUE(host.imports.effects.empty());
    EXPECT_EQ(QueryInt(*main, u"SELECT count(*) FROM rt_customer"), customers);
    EXPECT_EQ(Left(), (std::set<std::string>{"orders_2.csv"}));
    // Its assignee's notice goes with it: no wake, nothing to push.
    EXPECT_EQ(recipient.TakeWakes(), 0U);
    EXPECT_EQ(bystander.TakeWakes(), 0U);
    EXPECT_EQ(PushedMessages(instance, kImporter), 0U);
  }));
}

// A new delivery's customer link starts at a stored customer: the columns
// of the attached customer fill that customer, in both databases, and no
// new customer is made; with each mode's save.
TEST_F(ImportJobLive, AttachedColumnsFillTheDocumentTheLinkNames) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    ImportLiveHost host(instance, fake_, CustomerVisible(*main));
    const std::string customer = std::to_string(kDeliveryCustomer);
    // The archive keeps each version with its time.
    for (const auto& [db, time] : {std::pair{main.get(), u""}, std::pair{archive.get(), u"now(), "}}) {
      const std::u16string stored =
          std::u16string(u"INSERT INTO rt_customer (") + (*time != 0 ? u"__histdt__, " : u"") +
          u"pdk, name, company_no, xc_del, xc_arch, xc_crdt, xc_crtm, xc_chdt, xc_chtm, xc_auth, xc_lauth, "
          u"xc_toprnd) VALUES (" +
          time + NSquemot::ToUtf16(customer) + u", 'Old', 'O0', false, false, now(), now(), now(), now(), 0, 0, 0)";
      LiveConnection::Run(*db, stored.c_str());
    }
    const std::string columns = "<column xds-id=\"910\"/><column xds-id=\"930\"/><column xds-id=\"931\"/>";
    const struct {
      int mode;
      const char* row;
      const char* customer;  // name:company_no afterwards
    } kCases[] = {
        {1, "d1;Acme One;A1\n", "Acme One:A1"},
        {2, "d2;Acme Two;A2\n", "Acme Two:A2"},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.mode);
      WriteIn("orders_1.csv", c.row);
      const ImportRun run = Import(host, ImportElement(c.mode, "csv", columns, "", "delivery"));
      ASSERT_TRUE(run.valid);
      EXPECT_TRUE(run.ran) << run.text;
      EXPECT_TRUE(Left().empty()) << run.text;
      // Main holds the one customer with the row's values; the archive's
      // versions are all of it, the newest with the same values.
      std::string filled = customer;
      filled.append(":").append(c.customer);
      EXPECT_EQ(Rows(*main, u"SELECT pdk || ':' || name || ':' || company_no FROM rt_customer"), filled);
      filled.append("|").append(customer);
      EXPECT_EQ(Rows(*archive,
                     u"(SELECT pdk || ':' || name || ':' || company_no FROM rt_customer ORDER BY __histid__ DESC "
                     u"LIMIT 1) UNION ALL SELECT string_agg(DISTINCT pdk::text, ',') FROM rt_customer"),
                filled);
    }
    const std::string deliveries = "d1:" + customer + "|d2:" + customer;
    for (Database* db : {main.get(), archive.get()}) {
      EXPECT_EQ(Rows(*db, u"SELECT DISTINCT note || ':' || cust_ref FROM rt_delivery ORDER BY 1"), deliveries);
    }
  }));
}

// The inputs a run reads: code pages, line ends, XML rows, and the files it
// refuses and keeps; the runs that touch nothing.
TEST_F(ImportJobLive, InputsAreReadOrRefusedAndKept) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    const std::unique_ptr<Database> main = Owner(kMain);
    ImportLiveHost host(instance, fake_, CustomerVisible(*main));
    const std::string bad_first =
        "<rows><row e811=\"no date\" e812=\"2024-02-01\" e816=\"x0\"/>"
        "<row e811=\"2024-01-02\" e812=\"2024-02-02\" e816=\"x1\"/>"
        "<row e811=\"2024-01-03\" e812=\"2024-02-03\" other=\"ignored\"/></rows>";
    const struct {
      const char* name;
      std::string type;
      int32_t codepage;
      std::vector<std::pair<std::string, std::string>> files;
      std::vector<uint32_t> ids;
      std::vector<std::pair<std::size_t, std::string>> details;
      std::string saved;  // the notes main holds, in order
      std::set<std::string> left;
    } kCases[] = {
        {"UTF-8 with a byte-order mark, Czech text, every line end and empty lines",
         "csv",
         65001,
         {{"orders_1.csv",
           "\xEF\xBB\xBF\r\n2024-01-01;2024-02-01;P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD\r"
           "2024-01-02;2024-02-02;b\n\n2024-01-03;2024-02-03;c\r\n\r\n"}},
         {kMsgImportStart, kMsgImportFile, kMsgImportFileDone},
         {{2, "3"}},
         "P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD|b|c",
         {}},
        {"windows-1250",
         "csv",
         1250,
         {{"orders_1.csv", "2024-01-01;2024-02-01;P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD\n"}},
         {kMsgImportStart, kMsgImportFile, kMsgImportFileDone},
         {},
         "P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD",
         {}},
        {"an empty file stays",
         "csv",
         65001,
         {{"orders_1.csv", ""}},
         {kMsgImportStart, kMsgImportFile, kMsgImportCodePage, kMsgImportFileDone},
         {},
         "",
         {"orders_1.csv"}},
        {"XML rows count from 1; a missing attribute leaves the new record's value",
         "xml",
         65001,
         {{"orders_1.xml", bad_first}},
         {kMsgImportStart, kMsgImportFile, kMsgImportBadValue, kMsgImportFileDone},
         {{2, "1->issue_date"}, {3, "3"}},
         "x1|null",
         {}},
        {"a document type with an entity is refused and stays",
         "xml",
         65001,
         {{"orders_1.xml",
           "<!DOCTYPE rows [<!ENTITY e \"x\">]><rows><row e811=\"2024-01-01\" e812=\"2024-02-01\" "
           "e816=\"&e;\"/></rows>"}},
         {kMsgImportStart, kMsgImportFile, kMsgImportNotParsed, kMsgImportFileDone},
         {},
         "",
         {"orders_1.xml"}},
        {"only the mask and the extension match; links and folders are passed over",
         "csv",
         65001,
         {{"other.csv", "2024-01-01;2024-02-01;o\n"}, {"orders_1.txt", "2024-01-01;2024-02-01;t\n"}},
         {},
         {},
         "",
         {"orders_1.txt", "orders_dir.csv", "orders_link.csv", "other.csv"}},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      EmptyIn();
      LiveConnection::Run(*main, u"DELETE FROM rt_invoice");
      fake_.MutableSettings().codepage = c.codepage;
      for (const auto& [name, bytes] : c.files) WriteIn(name, bytes);
      std::filesystem::create_directory(imports_.path() + "/in/orders_dir.csv");
      WriteIn("../outside.csv", "2024-01-01;2024-02-01;outside\n");
      std::filesystem::create_symlink(imports_.path() + "/outside.csv", imports_.path() + "/in/orders_link.csv");
      const ImportRun run = Import(host, ImportElement(1, c.type));
      ASSERT_TRUE(run.valid);
      EXPECT_TRUE(run.ran) << run.text;
      EXPECT_EQ(run.ids, c.ids) << run.text;
      for (const auto& [index, text] : c.details) {
        ASSERT_LT(index, run.details.size()) << run.text;
        EXPECT_EQ(run.details[index], text) << run.text;
      }
      EXPECT_EQ(Rows(*main, u"SELECT coalesce(note, 'null') FROM rt_invoice ORDER BY note"), c.saved);
      std::set<std::string> left = c.left;
      left.insert({"orders_dir.csv", "orders_link.csv"});
      EXPECT_EQ(Left(), left);
    }

    // A file over the size cap, sparse, is refused and stays.
    EmptyIn();
    fake_.MutableSettings().codepage = 65001;
    WriteIn("orders_big.csv", "");
    ASSERT_EQ(truncate((imports_.path() + "/in/orders_big.csv").c_str(), kImportFileLimit + 1), 0);
    const ImportRun big = Import(host, ImportElement(1));
    EXPECT_EQ(big.ids,
              (std::vector<uint32_t>{kMsgImportStart, kMsgImportFile, kMsgImportUnreadable, kMsgImportFileDone}))
        << big.text;
    EXPECT_EQ(Left(), (std::set<std::string>{"orders_big.csv"}));

    // Without an import folder, or for a user that is gone, nothing is
    // touched.
    fake_.MutableSettings().import_dir.reset();
    const ImportRun no_folder = Import(host, ImportElement(1));
    EXPECT_FALSE(no_folder.ran);
    EXPECT_EQ(no_folder.ids, (std::vector<uint32_t>{kMsgImportNoContext})) << no_folder.text;
    fake_.MutableSettings().import_dir = NSquemot::ToUtf16(imports_.path());
    const ImportRun no_user = Import(host, ImportElement(1), u"orders_", 99);
    EXPECT_FALSE(no_user.ran);
    EXPECT_EQ(no_user.ids, (std::vector<uint32_t>{kMsgImportNoUser})) << no_user.text;
    EXPECT_EQ(Left(), (std::set<std::string>{"orders_big.csv"}));
  }));
}

// Data the job carries is imported at every run; a users import with an
// item kind "v" asks once for the users' and once for the virtual
// directories' reload.
TEST_F(ImportJobLive, AttachedDataAndUsersImports) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    const std::unique_ptr<Database> main = Owner(kMain);
    ImportLiveHost host(instance, fake_, CustomerVisible(*main));
    const std::string attached = "<data>2024-01-01;2024-02-01;a&amp;1\n2024-01-02;2024-02-02;a2\n</data>";
    for (int pass = 0; pass < 2; ++pass) {
      const ImportRun run = Import(host, ImportElement(3, "csv", kDatesAndNote, attached));
      ASSERT_TRUE(run.valid);
      EXPECT_TRUE(run.ran) << run.text;
      EXPECT_EQ(run.ids, (std::vector<uint32_t>{kMsgImportStart, kMsgImportFinished})) << run.text;
      EXPECT_EQ(run.details.back(), "2");
    }
    EXPECT_EQ(Rows(*main, u"SELECT note FROM rt_invoice ORDER BY note"), "a&1|a&1|a2|a2");

    const std::string users = "<column xds-id=\"110\"/><column xds-id=\"112\"/><column xds-id=\"125\"/>";
    WriteIn("orders_1.csv", "imported1;1;v\nimported2;1;x\n");
    const ImportRun run = Import(host, ImportElement(2, "csv", users, "", "users"));
    ASSERT_TRUE(run.valid);
    EXPECT_TRUE(run.ran) << run.text;
    EXPECT_EQ(Rows(*main,
                   u"SELECT userid || ':' || gnrl_itmtp FROM rt_users WHERE userid LIKE 'imported%' "
                   u"ORDER BY userid"),
              "imported1:v|imported2:x");
    ASSERT_EQ(host.imports.effects.size(), 1U);
    EXPECT_EQ(host.imports.effects[0].flags, kStateReloadUsers | kStateReloadVirtualDirs);
  }));
}

// The registrations the token endpoint keeps go with every commit that
// saved one, in each mode, and stay through a commit that saved none.
TEST_F(ImportJobLive, ARegistrationCommittedLetsTheKeptClientsGo) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    ImportLiveHost host(instance, fake_, CustomerVisible(*main));
    // Client id, secret, redirect, additional data, type, user.
    const std::string registration_columns =
        "<column xds-id=\"310\"/><column xds-id=\"311\"/><column xds-id=\"312\"/><column xds-id=\"313\"/>"
        "<column xds-id=\"314\"/><column xds-id=\"320\"/>";
    // Loads service client `client`: the context keeps it.
    const auto load = [&](const std::string& client) {
      test_support::CapturedLog log;
      std::unique_ptr<ServerDatabase> holder;
      std::unique_ptr<OAuthGrant> grant;
      EXPECT_TRUE(context.LoadOAuthClient(log, holder, client, grant, std::nullopt)) << Lines(log);
      EXPECT_NE(grant, nullptr) << client;
    };
    EmptyIn();
    WriteIn("orders_kept.csv", "kept;one;;a;r;0\n");
    const ImportRun first = Import(host, ImportElement(1, "csv", registration_columns, "", "x_oauth_registr"));
    ASSERT_TRUE(first.ran) << first.text;

    const struct {
      const char* name;
      int mode;
      bool registration;
      std::string row;
    } kCases[] = {
        {"invoices in one transaction keep them", 3, false, "2024-01-15;2024-02-15;n1\n"},
        {"a registration committed alone", 1, true, "one;s;;a;r;0\n"},
        {"a registration committed with its file", 2, true, "two;s;;a;r;0\n"},
        {"a registration committed with the run", 3, true, "three;s;;a;r;0\n"},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      load("kept");
      ASSERT_GT(context.ClientCache()->size(), 0U);
      EmptyIn();
      WriteIn("orders_a.csv", c.row);
      const ImportRun run =
          c.registration ? Import(host, ImportElement(c.mode, "csv", registration_columns, "", "x_oauth_registr"))
                         : Import(host, ImportElement(c.mode));
      ASSERT_TRUE(run.ran) << run.text;
      EXPECT_EQ(context.ClientCache()->size() == 0, c.registration);
    }
    // A forced import's commit empties the caches behind the saves' backs.
    load("kept");
    ASSERT_GT(context.ClientCache()->size(), 0U);
    (void)context.ClearCaches();
    EXPECT_EQ(context.ClientCache()->size(), 0U);
  }));
}

}  // namespace
}  // namespace vantorel
