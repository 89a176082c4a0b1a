// The optimize-files job on the live server: groups of stored files with
// their records, references in the main and the archive database, and the
// messages of each run.
#include <gtest/gtest.h>

#include <QString>
#include <atomic>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "canonical/canonical_folder.h"
#include "definitions/arrays/node_schema_lists.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/document_loader.h"
#include "documents/field_value.h"
#include "documents/node_record.h"
#include "filestores/store_manager.h"
#include "foundation/buffer/buffer.h"
#include "optimize_files_fixture.h"
#include "scheduler/file_store_jobs.h"
#include "scheduler/job_scheduler.h"
#include "server/app_context/app_context.h"

namespace vantorel {
namespace {

using test_support::OptimizeFile;

// Names in the order prgetstopt returns a group (by name).
const std::string kA = "000000000/000000000/000000001";
const std::string kB = "000000000/000000000/000000002";
const std::string kC = "000000000/000000000/000000003";
// The stem before the extension has 9 + 1 + 9 + 1 + 9 = 29 characters, as long as the other names.
// The extension shows what a change of reference does with the part behind the stem.
const std::string kD = "000000000/000000000/000000004.pdf";
const std::string kAlpha = "alpha content of a stored file";
// Both texts have 30 bytes, so a record made for one fits the size of the other; only the CRC or a
// comparison of the bytes can tell them apart.
const std::string kBravo = "bravo content of a stored file";  // as long as kAlpha

struct OptimizeCase {
  const char* title;
  std::vector<OptimizeFile> files;
  // Decides how a stale record of the right size is treated. With B holding kBravo under a record
  // for kAlpha, true makes the run re-record B with its real CRC and opt false; false lets B into
  // the comparison, where it differs and keeps its old record.
  bool crc_option;
  std::vector<std::string> records;     // by name
  // Entry n belongs to the reference with key n, since StoreAll numbers the files from 1 in the
  // order of the case.
  std::vector<std::string> references;  // by key, the same in both databases
  std::vector<std::string> lines;
};

class OptimizeFilesLive : public test_support::OptimizeFilesLiveBase {
 protected:
  // Two groups: the larger files first, as prgetstopt orders them.
  void StoreTwoGroups() { StoreAll({{kA, kAlpha + kAlpha}, {kB, kAlpha + kAlpha}, {kC, kAlpha}, {kD, kAlpha}}); }
};

TEST_F(OptimizeFilesLive, GroupsEndAsTheirRecordsAndReferencesSay) {
  // Sizes are checked even without the CRC option: the grown file has 36 bytes against 30
  // recorded, so it is re-recorded and left out of the comparison. A missing first file gets its
  // prevent mark, a folder does not, and in both cases the second file keeps its NULL opt, shown
  // as "-".
  const std::vector<OptimizeCase> cases = {
      {"two identical files: the second points to the first and goes",
       {{kA, kAlpha}, {kB, kAlpha}},
       false,
       {Record(kA, kAlpha, "true", false, false), Record(kB, kAlpha, "true", true, false)},
       {kA, kA},
       {"2083800: Optimize files", "2083801: 1"}},
      {"equal records, other content: both stay as optimized candidates",
       {{kA, kAlpha}, {kB, kBravo, kAlpha}},
       false,
       {Record(kA, kAlpha, "true", false, false), Record(kB, kAlpha, "true", false, false)},
       {kA, kB},
       {"2083800: Optimize files", "2083801: 0"}},
      {"content changed since recorded: re-recorded, not compared",
       {{kA, kAlpha}, {kB, kAlpha + " grown", kAlpha}},
       false,
       {Record(kA, kAlpha, "true", false, false), Record(kB, kAlpha + " grown", "false", false, false)},
       {kA, kB},
       {"2083800: Optimize files", "2083801: 0"}},
      {"three identical and an odd one of the same record",
       {{kA, kAlpha}, {kB, kAlpha}, {kC, kAlpha}, {kD, kBravo, kAlpha}},
       false,
       {Record(kA, kAlpha, "true", false, false), Record(kB, kAlpha, "true", true, false),
        Record(kC, kAlpha, "true", true, false), Record(kD, kAlpha, "true", false, false)},
       {kA, kA, kA, kD},
       {"2083800: Optimize files", "2083801: 2"}},
      {"every CRC checked: a stale record leaves its group, its twin still merges",
       {{kA, kAlpha}, {kB, kBravo, kAlpha}, {kC, kAlpha}},
       true,
       {Record(kA, kAlpha, "true", false, false), Record(kB, kBravo, "false", false, false),
        Record(kC, kAlpha, "true", true, false)},
       {kA, kB, kA},
       {"2083800: Optimize files", "2083801: 1"}},
      {"without the CRC check the same stale record is compared and kept",
       {{kA, kAlpha}, {kB, kBravo, kAlpha}, {kC, kAlpha}},
       false,
       {Record(kA, kAlpha, "true", false, false), Record(kB, kAlpha, "true", false, false),
        Record(kC, kAlpha, "true", true, false)},
       {kA, kB, kA},
       {"2083800: Optimize files", "2083801: 1"}},
      {"the group's first file is missing: recorded as prevented, the second waits",
       {{kA, kAlpha, "", false, true}, {kB, kAlpha}},
       false,
       {Record(kA, kAlpha, "false", false, true), Record(kB, kAlpha, "-", false, false)},
       {kA, kB},
       {"2083800: Optimize files", "2083853: " + kA, "2083801: 0"}},
      {"the group's first file is a folder: reported, nothing recorded",
       {{kA, kAlpha, "", false, false, true}, {kB, kAlpha}},
       false,
       {Record(kA, kAlpha, "true", false, false), Record(kB, kAlpha, "-", false, false)},
       {kA, kB},
       {"2083800: Optimize files", "2083855: " + kA, "2083801: 0"}},
      {"an already optimized first file is the one kept",
       {{kA, kAlpha, "", true}, {kB, kAlpha}},
       false,
       {Record(kA, kAlpha, "true", false, false), Record(kB, kAlpha, "true", true, false)},
       {kA, kA},
       {"2083800: Optimize files", "2083801: 1"}},
  };
  for (const OptimizeCase& c : cases) {
    SCOPED_TRACE(c.title);
    Run(db_, u"DELETE FROM tblfilestat");
    Run(db_, u"DELETE FROM rt_invoice_files");
    Run(archive_, u"DELETE FROM rt_invoice_files");
    // The files on disk must go along with the rows. The folder one case puts in place of A would
    // otherwise stand where the next case writes a file, and the case of the missing file would
    // find an old one.
    std::filesystem::remove_all(Root(0) + "000000000");
    job_host_.instance_log.Clear();
    // Set in every case, so that the CRC option of one case does not carry over to the next, and
    // before the job is made and run.
    job_host_.MutableSettings().file_crc_behaviour = c.crc_option ? kFileCrcOpt : 0;
    StoreAll(c.files);
    const auto job = MakeJob({});
    ASSERT_FALSE(job->IsInvalid());
    EXPECT_TRUE(job->Execute()) << job_host_.instance_log.Text();
    EXPECT_EQ(Records(), c.records);
    std::vector<std::string> references;
    for (const std::string& name : c.references) references.push_back("files/" + name);
    EXPECT_EQ(References(db_), references);
    EXPECT_EQ(References(archive_), references);
    EXPECT_EQ(RunLines(), c.lines) << job_host_.instance_log.Text();
    // One clearing is expected in every case, including those that merge nothing. The exchange
    // also sets the counter back for the next case.
    EXPECT_EQ(stores_host_.cache_clears.exchange(0), 1);
  }
}

// An opt of false marks a record whose size is waiting for the rescan. The pending record shows
// whether the rescan ran, and B, which the run itself re-records, shows that it ran before the
// groups and not after them.
TEST_F(OptimizeFilesLive, SizeRescanRunsBeforeTheGroupsAndStopsTheRunWhenItFails) {
  struct RescanCase {
    const char* title;
    bool drop_rescan;
    bool succeeds;
    std::vector<std::string> records;
    std::vector<std::string> lines;
  };
  // Its content has the size of kAlpha but another CRC, so it has no twin, and its opt reflects
  // the rescan alone.
  const std::string pending = "000000000/000000001/000000001";
  // The failing case has to stay last, because it drops a procedure that the loop does not put
  // back.
  const std::vector<RescanCase> cases = {
      {"a pending rescan clears its marks first; the run's own re-record stays marked",
       false,
       true,
       {Record(kA, kAlpha, "true", false, false), Record(kB, kAlpha + "!", "false", false, false),
        Record(pending, kBravo, "-", false, false)},
       {"2083800: Optimize files", "2083801: 0"}},
      {"a failing rescan ends the run before any group",
       true,
       false,
       {Record(kA, kAlpha, "-", false, false), Record(kB, kAlpha, "-", false, false),
        Record(pending, kBravo, "false", false, false)},
       {"2083800: Optimize files", "2083851: Rescan Sizes"}},
  };
  for (const RescanCase& c : cases) {
    SCOPED_TRACE(c.title);
    Run(db_, u"DELETE FROM tblfilestat");
    Run(db_, u"DELETE FROM rt_invoice_files");
    Run(archive_, u"DELETE FROM rt_invoice_files");
    job_host_.instance_log.Clear();
    // B is recorded with 30 bytes but has 31 on disk. It therefore starts in a group with A and
    // gets opt false when the run finds the difference.
    StoreAll({{kA, kAlpha}, {kB, kAlpha + "!", kAlpha}});
    Store({pending, kBravo}, 3);
    // Store can write only true or NULL for opt, so the mark is set afterwards.
    Run(db_, NSquemot::ToUtf16("UPDATE tblfilestat SET opt = false WHERE name = '" + pending + "'").c_str());
    if (c.drop_rescan) Run(db_, u"DROP PROCEDURE prchngstsize");
    EXPECT_EQ(MakeJob({})->Execute(), c.succeeds);
    EXPECT_EQ(Records(), c.records);
    EXPECT_EQ(RunLines(), c.lines) << job_host_.instance_log.Text();
    // Checked after the failed run too: an early end must give the maintenance lock back.
    EXPECT_TRUE(MaintenanceLockFree());
  }
}

// Time is simulated: the hook on IsHalting advances the host's clock by one second per row, so the
// result does not depend on the speed of the machine.
TEST_F(OptimizeFilesLive, MaximumRunTimeStopsAtAGroupBoundary) {
  struct TimeCase {
    const char* max_runtime;
    std::vector<std::string> references;
    // The opt of C, the first file of the second group: "-" when the run stopped before that
    // group, "true" when it was kept as the group's file.
    const char* later_group_opt;
    std::vector<std::string> lines;
  };
  // With a limit of 1 the two rows of the first group already use up the time, yet B is still
  // merged into A; the run then ends with 2083802 and a count of 1, and C and D stay as they were.
  // A limit of 0 means no limit, so both groups are done and the count is 2.
  const std::vector<TimeCase> cases = {
      {"1", {kA, kA, kC, kD}, "-", {"2083800: Optimize files", "2083802: 1"}},
      // The change goes by the 29-character stem: D keeps its extension.
      {"0", {kA, kA, kC, kC + ".pdf"}, "true", {"2083800: Optimize files", "2083801: 2"}},
  };
  // The clock moves one second with every row.
  stores_host_.after_row = [this] { job_host_.now += 1; };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.max_runtime);
    Run(db_, u"DELETE FROM tblfilestat");
    Run(db_, u"DELETE FROM rt_invoice_files");
    Run(archive_, u"DELETE FROM rt_invoice_files");
    std::filesystem::remove_all(Root(0) + "000000000");
    job_host_.instance_log.Clear();
    StoreTwoGroups();
    // Reaching the limit is not a failure, so Execute returns true in both cases.
    EXPECT_TRUE(MakeJob({{"max-runtime", c.max_runtime}})->Execute());
    std::vector<std::string> references;
    for (const std::string& name : c.references) references.push_back("files/" + name);
    EXPECT_EQ(References(db_), references);
    EXPECT_EQ(References(archive_), references);
    EXPECT_EQ(RunLines(), c.lines) << job_host_.instance_log.Text();
    // A group after the stop is not touched.
    EXPECT_EQ(Records()[2], Record(kC, kAlpha, c.later_group_opt, false, false));
  }
}

TEST_F(OptimizeFilesLive, RefusedRunsReleaseWhatTheyTook) {
  struct RefusalCase {
    const char* title;
    // Called between making the job and running it, so the obstacle appears only after the job
    // exists.
    std::function<void()> arrange;
    std::vector<std::string> lines;
    bool references_changed;
  };
  // Holds the start-up lock in one case only and is empty in the others; the check after the run
  // uses this to tell whether the test itself still owns the lock. It is declared before the cases
  // because a lambda there refers to it.
  std::optional<std::unique_lock<std::shared_mutex>> restarting;
  const std::vector<RefusalCase> cases = {
      {"no application context", [this] { stores_host_.has_context = false; }, {"2083850: "}, false},
      {"the start-up lock is held for writing",
       [&] { restarting.emplace(stores_host_.startup); },
       {"2083850: "},
       false},
      {"the job's user is gone",
       [this] {
         job_host_.SetUsers({{8, u"bert", {kRightAdmin}}});
       },
       {"2083852: Optimize files"},
       false},
      {"the maintenance lock is held", [this] { manager_->maintenance_lock().Lock(); }, {"2083854: "}, false},
      {"the instance pauses after the first row", [this] { stores_host_.halting.store(true); }, {"2083856: "}, false},
  };
  // Stored once for all cases, because no refused run may change a reference; a merge in one case
  // would also show in those after it.
  StoreAll({{kA, kAlpha}, {kB, kAlpha}});
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.title);
    job_host_.instance_log.Clear();
    // Made while the user still exists, so in the case of the vanished user it is the run that has
    // to notice.
    auto job = MakeJob({});
    c.arrange();
    EXPECT_FALSE(job->Execute());
    std::vector<std::string> lines = {"2083800: Optimize files"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(RunLines(), lines) << job_host_.instance_log.Text();
    EXPECT_EQ(References(db_), std::vector<std::string>({"files/" + kA, "files/" + kB}));
    // The run let go of what it took: the start-up lock, and the
    // maintenance lock unless someone else holds it.
    if (restarting) {
      // The test's own lock is dropped here. Trying for it as a writer, as the other branch does,
      // would tell nothing about the run while the test holds it.
      restarting.reset();
    } else {
      // A writer gets the lock only when no reader is left, so a shared lock the run forgot would
      // make this fail. The lock ends with the block, before the next run.
      const std::unique_lock<std::shared_mutex> writer(stores_host_.startup, std::try_to_lock);
      EXPECT_TRUE(writer.owns_lock());
    }
    // The titles are compared as text, since comparing the pointers would not compare the words. A
    // refused run must not release a lock it never got, so the lock has to be still held here
    // before the test frees it.
    if (std::string(c.title) == "the maintenance lock is held") {
      EXPECT_FALSE(MaintenanceLockFree());
      manager_->maintenance_lock().Unlock();
    }
    EXPECT_TRUE(MaintenanceLockFree());
    // Undoes whatever the case arranged, so that each case has a single obstacle; the two locks
    // are already free at this point.
    stores_host_.has_context = true;
    stores_host_.halting.store(false);
    job_host_.SetUsers({{kJobUserKey, u"anna", {kRightAdmin}}});
  }
}

TEST_F(OptimizeFilesLive, CachesAreClearedUnlessDelCacheIsFalse) {
  // An absent attribute and an empty one are separate cases, and both clear. Only the word false,
  // in any mix of cases, keeps the caches.
  const std::vector<std::pair<std::optional<const char*>, int>> cases = {
      {std::nullopt, 1}, {"false", 0}, {"FaLsE", 0}, {"no", 1}, {"", 1}};
  // Only the first run finds a pair to merge. The later ones have nothing left to do, so their
  // counts also show that clearing does not depend on a merge.
  StoreAll({{kA, kAlpha}, {kB, kAlpha}});
  for (const auto& [value, clears] : cases) {
    SCOPED_TRACE(value.value_or("(none)"));
    auto job = value ? MakeJob({{"del-cache", *value}}) : MakeJob({});
    EXPECT_TRUE(job->Execute());
    EXPECT_EQ(stores_host_.cache_clears.exchange(0), clears);
  }
  // A paused instance keeps its caches (no row is left to stop at).
  stores_host_.halting.store(true);
  EXPECT_TRUE(MakeJob({})->Execute());
  EXPECT_EQ(stores_host_.cache_clears.load(), 0);
}

// The instance as an application context sees it: no web site, trimmed
// bytes not counted.
class BareContextHost final : public AppContextHost {
 public:
  void AddTrimmedBytes(uint64_t /*bytes*/) override {}
  std::u16string_view WebRoot() const override { return {}; }
  std::u16string_view SharedTransformsFolder() const override { return {}; }
};

// Reads documents on the test's main connection through the tables' read
// routines, where the instance's loader would take its own connection.
class MainConnectionLoader final : public DocumentLoader {
 public:
  explicit MainConnectionLoader(Database& main) : main_(main) {}
  // Hands out the test's connection for archive reads as well and leaves the holder empty, so the
  // caller gets a connection it does not own.
  Database* ReadConnection(std::unique_ptr<ServerDatabase>* /*holder*/, bool /*archive*/,
                           NSquemot::GeneralLog* /*sink*/) override {
    return &main_;
  }
  bool ReadVersions(Document& /*document*/, Database& /*connection*/, NSquemot::GeneralLog* /*sink*/) override {
    return false;
  }
  bool ReadTree(DocumentItem& item, std::int64_t dkey, Database& connection, bool& found, NSquemot::GeneralLog* sink,
                const NSquemot::DateTimeFields* at) override {
    // Counted before the read, so a failed read counts too. A document served from the cache never
    // gets here, which makes the counter the test's proof of a new read.
    tree_reads.fetch_add(1);
    return item.root_record().ReadTree(dkey, connection, found, sink, at);
  }
  bool ResolveNewKeys(DocumentItem& item, NSquemot::GeneralLog* sink) override {
    return item.root_record().ResolveNewKeys(sink, nullptr, nullptr);
  }
  void ReportError(Database& /*connection*/, NSquemot::GeneralLog& sink) override {
    (void)sink.LogText(1000088, "read");
  }
  NSquemot::GeneralLog* InstanceLog() override { return nullptr; }

  std::atomic<int> tree_reads{0};

 private:
  // Only a reference is kept, so the connection must outlive the loader.
  Database& main_;
};

// An invoice whose attached file names B, the twin of A, sits in the
// invoice cache of an application context, and the run's clearing is that
// context's ClearCaches. Acquired again after the run, the invoice is read
// anew and names A; kept by del-cache="false", it still names B although
// the database says A.
TEST_F(OptimizeFilesLive, ACachedDocumentShowsTheNewReferenceUnlessTheCacheIsKept) {
  struct CacheCase {
    std::optional<const char*> del_cache;
    std::string shown_after;
    // Counts from the start of the case and includes the read that first fills the cache.
    int reads_after;
  };
  // By default the invoice is read once before and once after the run, giving 2 reads and the name
  // A. With the cache kept, the second look is answered from memory: 1 read, and still B.
  const std::vector<CacheCase> cases = {{std::nullopt, "files/" + kA, 2}, {"false", "files/" + kB, 1}};

  MainConnectionLoader loader(db_);  // outlives the context's caches
  test_support::TemporaryDirectory settings_directory;
  test_support::CapturedLog context_log;
  ServerSettings settings(SettingsSource{&context_log, settings_directory.path() + "/", "canonical", false});
  BareContextHost context_host;
  // Declared after the settings, the log, the host and the loader, so it is destroyed before them.
  AppContext context(settings, context_log, &context_host);
  ASSERT_TRUE(context.LoadDefinitions(context_log, NSquemot::ToUtf16(test_support::CanonicalFolder()), settings))
      << test_support::Joined(context_log);
  ASSERT_TRUE(context.ValidateDocumentTypes(context_log)) << test_support::Joined(context_log);
  DocumentType* invoice = context.FindDocumentType(u"invoice");
  ASSERT_NE(invoice, nullptr);
  auto* cache = dynamic_cast<DocumentCache*>(invoice->documents.get());
  ASSERT_NE(cache, nullptr) << "the context gives the type no document cache";
  // From here on the cache reads through the counting loader; without this the number of reads
  // could not be checked.
  cache->set_loader(&loader);
  ArrayDefinition* files = invoice->arrays_by_table.Find(u"rt_invoice_files");
  ASSERT_NE(files, nullptr);
  const FieldDefinition* document_field = nullptr;
  for (const auto& [id, field] : files->fields) {
    if (field->Name() == u"document") document_field = field.get();
  }
  ASSERT_NE(document_field, nullptr);
  // The invoice's tables completed and its read routines made on the main
  // database, as the schema pass generates them. The archive's tables here
  // lack the history columns, so its side is generated as if new and left
  // alone.
  ExistingSchema main;
  // The snapshot tells the generator which tables and columns are already there, so that it
  // completes them instead of treating them as new.
  ASSERT_TRUE(ReadSnapshot(db_, log_, main)) << test_support::Joined(log_);
  ExistingSchema archive;
  // No snapshot is read for the archive, so the dialect has to be copied from the main one by
  // hand.
  archive.dialect = main.dialect;
  for (auto& [id, node] : invoice->nodes_by_id) {
    bool changed = false;
    ASSERT_TRUE(node->GenerateSchema(log_, main, archive, changed, false)) << test_support::Joined(log_);
    const NodeSchemaLists& lists = node->settings->schema_lists;
    // Only the lists for the main database are run. Their order matters: the tables and columns
    // are brought up to date first, and the procedures that read them follow.
    for (const SqlStatementList* list :
         {&lists.main_renames, &lists.main_column_changes, &lists.main_table, &lists.main_procedures}) {
      ASSERT_TRUE(test_support::RunStatements(db_, log_, *list)) << test_support::Joined(log_);
    }
  }
  // The lambda refers to the local context, while stores_host_ belongs to the fixture and lives
  // longer; the hook is therefore taken away again at the end of the test.
  stores_host_.clear_caches = [&context] { (void)context.ClearCaches(); };

  // The file the invoice shows: the reference of its one attached file.
  const auto shown = [&]() -> std::string {
    DocumentItem* item = nullptr;
    // Each failure turns into a text of its own, so a failed comparison shows how far the lookup
    // got. Nothing was acquired on this path, so nothing is released.
    if (!cache->Acquire(nullptr, 1, item, &log_) || item == nullptr) return "(not acquired)";
    std::string text = "(no file row)";
    if (const ChildSet* rows = item->root_record().FindChildSet(*files); rows != nullptr && rows->First() != nullptr) {
      const FieldValue* value = rows->First()->Value(*document_field);
      QString reference;
      if (value != nullptr) value->ToText(reference);
      text = reference.toStdString();
    }
    // A successful Acquire leaves the item locked for reading, and every path after it comes
    // through here. The text is already a copy, so nothing of the item is used after the release.
    item->ReleaseReadLockTree();
    return text;
  };
  for (const CacheCase& c : cases) {
    SCOPED_TRACE(c.del_cache.value_or("(none)"));
    Run(db_, u"DELETE FROM tblfilestat");
    Run(db_, u"DELETE FROM rt_invoice_files");
    Run(archive_, u"DELETE FROM rt_invoice_files");
    Run(db_, u"DELETE FROM rt_invoice");
    std::filesystem::remove_all(Root(0) + "000000000");
    (void)cache->Clear();
    // Set to zero before the first look at the invoice, so that look counts as read 1.
    loader.tree_reads.store(0);
    StoreAll({{kA, kAlpha}, {kB, kAlpha}});
    Run(db_, test_support::DefinitionRowInsert(canonical_->context(), u"rt_invoice", {{u"pdk", u"1"}}).c_str());
    // Row 2 is the reference to B, as StoreAll numbers from 1. Tying it to invoice 1 makes the
    // invoice show the file that the run will replace.
    Run(db_, u"UPDATE rt_invoice_files SET tdk = 1, tak = 1 WHERE psk = 2");
    // This look also fills the cache. Without it the look after the run would be a first read, and
    // both cases would show A.
    ASSERT_EQ(shown(), "files/" + kB) << test_support::Joined(log_);

    auto job = c.del_cache ? MakeJob({{"del-cache", *c.del_cache}}) : MakeJob({});
    EXPECT_TRUE(job->Execute()) << job_host_.instance_log.Text();
    // The database names A in both cases, so a different name shown below can come only from the
    // cache.
    EXPECT_EQ(References(db_), std::vector<std::string>({"files/" + kA, "files/" + kA}));

    EXPECT_EQ(shown(), c.shown_after) << test_support::Joined(log_);
    EXPECT_EQ(loader.tree_reads.load(), c.reads_after);
  }
  stores_host_.clear_caches = nullptr;
}

// New jobs of both kinds get their default names and rows; a new scheduler
// reloads them through the factory.
TEST_F(OptimizeFilesLive, BothKindsStoreAndReloadWithTheirDefaultNames) {
  // New jobs store a row and therefore need the main database; the other tests avoid this by
  // giving the job an id.
  job_host_.main_database = &db_;
  // Both jobs share this connection slot: the fixture's Open fills an empty slot and leaves a
  // filled one as it is.
  std::unique_ptr<ServerDatabase> slot;
  {
    // The inner block ends this scheduler before the second one starts, so what is listed later
    // must have come from the stored rows.
    JobScheduler scheduler(job_host_);
    ASSERT_TRUE(RegisterFileStoreJobs(scheduler.factory()));
    for (const int64_t type : {kJobTypeOptimizeFiles, kJobTypeStore}) {
      QDomDocument document;
      JobArguments arguments;
      arguments.host = &job_host_;
      arguments.scheduler = &scheduler;
      // Neither an id nor a name is given, which makes the job a new one: it has to get its id and
      // its default name by itself.
      arguments.element = test_support::JobElement(document, {{"max-runtime", "60"}});
      arguments.user = kJobUserKey;
      arguments.slot = &slot;
      const std::unique_ptr<Job> job = scheduler.factory().Create(type, arguments);
      ASSERT_NE(job, nullptr);
      EXPECT_TRUE(job->IsSaved()) << job_host_.instance_log.Text();
      EXPECT_NE(job->id, 0);
    }
  }
  JobScheduler reloaded(job_host_);
  // The kinds must be registered before LoadJobs, because the factory needs them to turn the
  // stored rows back into jobs.
  ASSERT_TRUE(RegisterFileStoreJobs(reloaded.factory()));
  ASSERT_TRUE(reloaded.LoadJobs()) << job_host_.instance_log.Text();
  NSquemot::Buffer out;
  reloaded.WriteJobList(out, JobListFilter{});
  std::string listing;
  out.MoveToStdString(listing);
  // The names were never passed in, so finding them here shows that the defaults were stored and
  // read back.
  EXPECT_NE(listing.find("type=\"optimizefiles\" name=\"Optimize files\""), std::string::npos) << listing;
  EXPECT_NE(listing.find("type=\"store\" name=\"Manage stores\""), std::string::npos) << listing;
  reloaded.Clear(false);
}

// The store job's run touches neither the stores nor the databases.
TEST_F(OptimizeFilesLive, ManageStoresRunChangesNothing) {
  // Two identical files are just what an optimize run would merge, so unchanged records and
  // references mean something here.
  StoreAll({{kA, kAlpha}, {kB, kAlpha}});
  const std::vector<std::string> records = Records();
  QDomDocument document;
  JobArguments arguments;
  arguments.host = &job_host_;
  arguments.element = test_support::JobElement(document, {});
  arguments.user = kJobUserKey;
  arguments.id = 9;
  // Made directly, without a scheduler or factory, with an id set so that it counts as loaded.
  ManageStoresJob job(arguments);
  EXPECT_TRUE(job.Execute());
  EXPECT_EQ(Records(), records);
  EXPECT_EQ(References(db_), std::vector<std::string>({"files/" + kA, "files/" + kB}));
  EXPECT_EQ(References(archive_), std::vector<std::string>({"files/" + kA, "files/" + kB}));
  // RunLines keeps only the lines of the optimize run and two common ids, so this says nothing
  // about other messages in the log.
  EXPECT_TRUE(RunLines().empty());
  EXPECT_EQ(stores_host_.cache_clears.load(), 0);
}

}  // namespace
}  // namespace vantorel
