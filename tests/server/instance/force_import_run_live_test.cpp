// A forced import run on a prepared instance with the canonical definitions:
// rows written through the row routines into both databases inside the
// run's transactions, seen by nobody until the commit; the pause the run
// holds (a loop of the test acknowledges it late) and lifts; the caches
// cleared so that a cached document shows what was written; the users
// reloaded after a run over their table; and a run that ends without a
// commit, or whose archive does not open, leaving both databases as they
// were and the instance running.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "documents/typed_field_value.h"
#include "force_import_live.h"
#include "import_job_live.h"
#include "platform/event.h"
#include "scheduler/force_import_job_host.h"
#include "scheduler/force_import_messages.h"
#include "scheduler/force_import_run.h"
#include "scheduler/force_import_statements.h"
#include "server_core/service/service.h"
#include "users/user_manager.h"

namespace vantorel {
namespace {

using test_support::FakeJobHost;
using test_support::ForceLiveHost;
using test_support::ImportingJob;
using test_support::LateAcknowledgingLoop;
using test_support::LoopedForceImports;
using test_support::RecordingJobLog;

// The values of one row of a table: every field's initial value, then the
// named ones parsed from text.
class LiveRow {
 public:
  explicit LiveRow(const std::vector<FieldDefinition*>& fields) {
    for (FieldDefinition* field : fields) {
      auto value = std::make_unique<TypedFieldValue>(nullptr, *field);
      value->SetInitial();
      names_.emplace_back(field->Name());
      pointers_.push_back(value.get());
      owned_.push_back(std::move(value));
    }
  }
  LiveRow& Set(std::u16string_view name, const std::string& text) {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) {
        EXPECT_TRUE(owned_[i]->Parse(NSquemot::ToUtf16(text))) << text;
        return *this;
      }
    }
    ADD_FAILURE() << "no field " << NSquemot::ToUtf8(std::u16string(name));
    return *this;
  }
  const std::vector<TypedFieldValue*>& values() const { return pointers_; }

 private:
  std::vector<std::unique_ptr<TypedFieldValue>> owned_;
  std::vector<std::u16string> names_;
  std::vector<TypedFieldValue*> pointers_;
};

class ForceImportRunLive : public InstancePreparationLive {
 protected:
  void SetUp() override {
    InstancePreparationLive::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::map<uint32_t, std::string> texts;
    for (uint32_t id = kMsgForceImportStart; id <= kMsgForceImportNoRepeatRight; ++id) texts[id] = "m";
    fake_.SetMessages(texts);
    folder_ = ::open(files_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder_, 0);
  }
  void TearDown() override {
    if (folder_ >= 0) ::close(folder_);
    InstancePreparationLive::TearDown();
  }

  // A new invoice `key` (number `key` as well) with one item `key` + 1.
  static bool WriteInvoice(ForceImportRun& run, const DocumentType& invoice, int64_t key, const std::string& note) {
    const std::string text = std::to_string(key);
    ForceImportTableStatements root(run);
    if (!root.Prepare(*invoice.root_array)) return false;
    LiveRow row(root.fields());
    row.Set(u"pdk", text).Set(u"number", text).Set(u"issue_date", "2024-03-01").Set(u"due_date", "2024-04-01");
    row.Set(u"note", note);
    if (!root.SaveRow(row.values(), {1, true, u"1"}) || !root.Finish()) return false;
    const ArrayDefinition* items = nullptr;
    for (const auto& [id, child] : invoice.root_array->child_nodes) {
      if (child->TableName() == u"rt_invoice_items") items = dynamic_cast<const ArrayDefinition*>(child.get());
    }
    ForceImportTableStatements lines(run);
    if (items == nullptr || !lines.Prepare(*items)) return false;
    LiveRow item(lines.fields());
    item.Set(u"psk", std::to_string(key + 1)).Set(u"tak", text).Set(u"tdk", text).Set(u"description", "line");
    return lines.SaveRow(item.values(), {1, true, u"1"}) && lines.Finish();
  }

  std::set<std::string> Left() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(files_.path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  FakeJobHost fake_;
  test_support::TemporaryDirectory files_;
  int folder_ = -1;
};

// The rows of a begun run are in neither database for anyone else until the
// commit; after it both hold them with the run's history, the update of a
// cached document shows, the listed files are gone and the instance runs.
TEST_F(ForceImportRunLive, CommitPublishesBothDatabasesAndLiftsThePause) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    AppContext& context = *instance.app_context();
    const std::string cached = SaveNewInvoice(context, *main, "before");
    ASSERT_FALSE(cached.empty());
    std::string read;
    ASSERT_TRUE(RunDocumentRequest(
        context, 1, false, "<get-document><document dkey='" + cached + "' type='invoice'/></get-document>", read));
    ASSERT_NE(read.find("before"), std::string::npos) << read;
    const DocumentType* invoice = context.FindDocumentType(u"invoice");
    ASSERT_NE(invoice, nullptr);

    LateAcknowledgingLoop loop;
    LoopedForceImports imports(*instance.job_host().ForceImports(), loop);
    ForceLiveHost host(instance, fake_, imports);
    ImportingJob job(host);
    for (const char* name : {"invoice.csv", "_invoice.csv", "other.csv"}) files_.Write(name, "x");
    {
      ForceImportRun run(job, imports, ForceImportRunSetup{false, false, 0, {}, nullptr});
      run.SetFolder(folder_, u"in/");
      run.AddFile(u"invoice.csv");
      run.AddFile(u"_invoice.csv");
      ASSERT_TRUE(run.Begin());
      // Begin came back only once the loop had paused.
      EXPECT_EQ(loop.pauses.load(), 1);
      EXPECT_FALSE(loop.Running());
      ASSERT_TRUE(WriteInvoice(run, *invoice, 880001, "new"));
      // The cached invoice changed through its update row.
      ForceImportTableStatements root(run);
      ASSERT_TRUE(root.Prepare(*invoice->root_array));
      LiveRow update(root.fields());
      update.Set(u"pdk", cached)
          .Set(u"number",
               QueryText(*main, u"SELECT number::text FROM rt_invoice WHERE pdk = " + NSquemot::ToUtf16(cached)))
          .Set(u"issue_date", "2024-05-01")
          .Set(u"due_date", "2024-06-01")
          .Set(u"note", "after");
      ASSERT_TRUE(root.SaveRow(update.values(), {2, false, u"<" + NSquemot::ToUtf16(cached)}));
      ASSERT_TRUE(root.Finish());
      run.Touch(*invoice, std::stoll(cached));
      ASSERT_TRUE(WriteTouchedDocuments(run));
      for (Database* db : {main.get(), archive.get()}) {
        EXPECT_EQ(QueryInt(*db, u"SELECT count(*) FROM rt_invoice WHERE pdk = 880001"), 0);
      }
      EXPECT_EQ(QueryText(*main, u"SELECT note FROM rt_invoice WHERE pdk = " + NSquemot::ToUtf16(cached)), "before");
      ASSERT_TRUE(run.Commit()) << host.log.Text();
      EXPECT_TRUE(loop.SettledPauses(1));
      EXPECT_EQ(loop.continues.load(), 1);
    }
    EXPECT_EQ(loop.continues.load(), 1);
    EXPECT_TRUE(loop.Running());
    EXPECT_EQ(imports.clearings, 1);
    EXPECT_EQ(Left(), std::set<std::string>{"other.csv"});
    EXPECT_FALSE(context.user_manager().IsReloading());
    EXPECT_EQ(QueryText(*main, u"SELECT note || '/' || number FROM rt_invoice WHERE pdk = 880001"), "new/880001");
    EXPECT_EQ(QueryInt(*main, u"SELECT count(*) FROM rt_invoice_items WHERE psk = 880002 AND tak = 880001"), 1);
    EXPECT_EQ(QueryInt(*archive, u"SELECT count(*) FROM rt_invoice_items WHERE psk = 880002"), 1);
    EXPECT_EQ(QueryText(*archive, u"SELECT note FROM rt_invoice WHERE pdk = 880001"), "new");
    // History rows labelled with the job and keyed by its id: the new
    // invoice's, and for the touched one its update row's and its stamp's.
    const std::u16string history = u"FROM ht_invoice WHERE dkey IN (880001, " + NSquemot::ToUtf16(cached) + u")";
    EXPECT_EQ(
        QueryText(*archive, u"SELECT string_agg(DISTINCT label || '/' || numkey || '/' || userid, ',') " + history),
        "fi-run/31/0");
    EXPECT_EQ(QueryInt(*archive, u"SELECT count(*) " + history + u" AND numkey = 31"), 3);
    // The change stamp of the touched invoice is the run's.
    EXPECT_EQ(QueryInt(*main, u"SELECT count(*) FROM rt_invoice WHERE pdk = " + NSquemot::ToUtf16(cached) +
                                  u" AND xc_chdt = current_date"),
              1);
    read.clear();
    ASSERT_TRUE(RunDocumentRequest(
        context, 1, false, "<get-document><document dkey='" + cached + "' type='invoice'/></get-document>", read));
    EXPECT_NE(read.find("after"), std::string::npos) << read;
    EXPECT_TRUE(host.log.Lines().empty()) << host.log.Text();
  }));
}

// Many rows of one table reach the archive in batches behind the main
// calls: every row's version holds exactly the main database's values
// (texts that quote, escape or comment SQL among them), each has its one
// history row, and the versions and history rows were written in row order.
TEST_F(ForceImportRunLive, BatchedArchiveRowsMatchTheMainDatabase) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    AppContext& context = *instance.app_context();
    const DocumentType* invoice = context.FindDocumentType(u"invoice");
    ASSERT_NE(invoice, nullptr);
    const std::vector<std::string> kNotes = {"O'Brien",
                                             "back\\slash ' ; --",
                                             "'); DROP TABLE rt_invoice; --",
                                             "P\xc5\x99\xc3\xadli\xc5\xa1 k\xc5\xaf\xc5\x88",
                                             "$$ dollar $q$",
                                             "",
                                             "plain"};
    constexpr int kRows = 203;  // three full batches and a part one
    constexpr int64_t kFirst = 881001;
    LateAcknowledgingLoop loop;
    LoopedForceImports imports(*instance.job_host().ForceImports(), loop);
    ForceLiveHost host(instance, fake_, imports);
    ImportingJob job(host);
    {
      ForceImportRun run(job, imports, ForceImportRunSetup{false, false, 0, {}, nullptr});
      run.SetFolder(folder_, u"in/");
      ASSERT_TRUE(run.Begin());
      ForceImportTableStatements root(run);
      ASSERT_TRUE(root.Prepare(*invoice->root_array));
      LiveRow row(root.fields());
      for (int i = 0; i < kRows; ++i) {
        const std::string key = std::to_string(kFirst + i);
        row.Set(u"pdk", key).Set(u"number", key).Set(u"issue_date", "2024-03-01").Set(u"due_date", "2024-04-01");
        row.Set(u"note", kNotes[static_cast<size_t>(i) % kNotes.size()]);
        ASSERT_TRUE(root.SaveRow(row.values(), {static_cast<uint32_t>(i + 1), true, NSquemot::ToUtf16(key)}))
            << host.log.Text();
      }
      ASSERT_TRUE(root.Finish()) << host.log.Text();
      root.Reset();
      ASSERT_TRUE(run.Commit()) << host.log.Text();
    }
    EXPECT_TRUE(host.log.Lines().empty()) << host.log.Text();
    const std::u16string range = u" BETWEEN 881001 AND 881203";
    const std::u16string values =
        u"SELECT string_agg(pdk || '=' || number || '=' || coalesce(note, '<null>') || '=' || issue_date, '|' "
        u"ORDER BY pdk) FROM rt_invoice WHERE pdk" +
        range;
    const std::string stored = QueryText(*main, values);
    EXPECT_NE(stored.find("=O'Brien="), std::string::npos) << stored;
    EXPECT_NE(stored.find("='); DROP TABLE rt_invoice; --="), std::string::npos) << stored;
    EXPECT_NE(stored.find("=P\xc5\x99\xc3\xadli\xc5\xa1 k\xc5\xaf\xc5\x88=2024-03-01"), std::string::npos) << stored;
    EXPECT_EQ(QueryText(*archive, values), stored);
    EXPECT_EQ(QueryInt(*archive, u"SELECT count(*) FROM rt_invoice WHERE pdk" + range), kRows);
    // One history row per invoice, in row order like the versions.
    EXPECT_EQ(QueryInt(*archive, u"SELECT count(DISTINCT dkey) FROM ht_invoice WHERE numkey = 31 AND dkey" + range),
              kRows);
    EXPECT_EQ(QueryInt(*archive, u"SELECT count(*) FROM ht_invoice WHERE dkey" + range), kRows);
    // Keys one apart in the order of the ids the archive gave.
    const std::u16string out_of_order[] = {
        u"SELECT count(*) FROM (SELECT pdk - lag(pdk) OVER (ORDER BY __histid__) AS step FROM rt_invoice "
        u"WHERE pdk BETWEEN 881001 AND 881203) AS steps WHERE step <> 1",
        u"SELECT count(*) FROM (SELECT dkey - lag(dkey) OVER (ORDER BY __histid__) AS step FROM ht_invoice "
        u"WHERE dkey BETWEEN 881001 AND 881203) AS steps WHERE step <> 1"};
    for (const std::u16string& query : out_of_order) EXPECT_EQ(QueryInt(*archive, query), 0);
  }));
}

// A run that ends without its commit, after writing or after its archive
// failed to open, leaves both databases as they were and continues the
// instance once; a run over the users' table has them reloaded at commit.
TEST_F(ForceImportRunLive, EndingWithoutCommitRollsBackAndContinues) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    AppContext& context = *instance.app_context();
    const DocumentType* invoice = context.FindDocumentType(u"invoice");
    ASSERT_NE(invoice, nullptr);
    const struct {
      const char* name;
      bool refuse_archive;
      bool commit;
      bool users;
      bool reloading;
    } kCases[] = {
        {"destroyed after writing", false, false, false, false},
        {"archive does not open", true, false, false, false},
        {"committed run over the users", false, true, true, true},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      LateAcknowledgingLoop loop;
      LoopedForceImports imports(*instance.job_host().ForceImports(), loop);
      imports.refuse_archive = c.refuse_archive;
      ForceLiveHost host(instance, fake_, imports);
      ImportingJob job(host);
      {
        ForceImportRun run(job, imports, ForceImportRunSetup{false, false, 0, {}, nullptr});
        run.SetFolder(folder_, u"in/");
        ASSERT_EQ(run.Begin(), !c.refuse_archive);
        if (!c.refuse_archive) ASSERT_TRUE(WriteInvoice(run, *invoice, 880011, "gone"));
        if (c.users) run.set_users_touched();
        if (c.commit) ASSERT_TRUE(run.Commit());
      }
      // The loop settles what it was sent, the pause first.
      EXPECT_TRUE(loop.SettledPauses(1));
      EXPECT_EQ(loop.pauses.load(), 1);
      EXPECT_EQ(loop.continues.load(), 1);
      EXPECT_TRUE(loop.Running());
      EXPECT_EQ(context.user_manager().IsReloading(), c.reloading);
      for (Database* db : {main.get(), archive.get()}) {
        EXPECT_EQ(QueryInt(*db, u"SELECT count(*) FROM rt_invoice WHERE pdk = 880011"), c.commit ? 1 : 0);
        EXPECT_EQ(QueryInt(*db, u"SELECT count(*) FROM rt_invoice_items WHERE psk = 880012"), c.commit ? 1 : 0);
      }
    }
  }));
}

}  // namespace
}  // namespace vantorel
