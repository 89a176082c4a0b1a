// The scan-files job on the live server: stores on temporary folders with
// their records, references in the main and the archive database,
// temporary file records, and tblscanfile read back after each run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "database/statements/transaction_scope.h"
#include "scan_files_fixture.h"
#include "scheduler/scan_files_run.h"

namespace vantorel {
namespace {

using test_support::ScanName;

// Drives whole runs against real databases and folders: a test lays out files, records, references
// and temporary entries, executes a job with chosen modes, and compares the table rows, files,
// records and log lines left behind. Placeholders and deletion work on the rows that an analysis
// stored, so their tests run a plain scan first. Tests on locks and timeouts hold a lock from
// outside, on the test's own thread or through a second connection, and read the outcome once the
// job has ended.
const std::string kPlaceholderReference = "files/999999999/999999999/999999999";

// Builds the line that ScanRows returns for a file: Row(ScanName(1), 2) gives
// "files/000000000/000000000/000000001 2". The status row has no name, so its line is written out
// as "-" and its type.
std::string Row(const std::string& name, int type) { return "files/" + name + " " + std::to_string(type); }
std::string Line(uint32_t id, const std::string& text = {}) { return std::to_string(id) + ": " + text; }
std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

class ScanFilesLive : public test_support::ScanFilesLiveBase {};

// One world, the modes run one after another; each step asserts the scan
// rows, the files, the references, the records and the messages.
TEST_F(ScanFilesLive, TheStatusMovesThroughAnalysisPlaceholdersCrossCheckAndDeletion) {
  const std::string a = ScanName(1);    // referred to and present
  const std::string b = ScanName(2);    // referred to and missing
  const std::string c = ScanName(3);    // present, not referred to, no record
  const std::string d = ScanName(4);    // referred to, present in both stores
  const std::string e = ScanName(5);    // an expired temporary record
  const std::string f = ScanName(6);    // a system temporary record past 600 s
  const std::string g = ScanName(7);    // marked deleted by the optimiser
  const std::string h = ScanName(150);  // written after the bound
  PutStored(0, a, "alpha");
  Record(b, "bravo", 0);
  PutStored(0, c, "charlie", false);
  PutStored(0, d, "delta");
  PutFile(1, d, "delta");
  PutStored(0, e, "echo");
  PutStored(0, f, "foxtrot");
  PutStored(0, g, "golf", true, 2);
  PutStored(0, h, "hotel", false);
  // Carries the name of a stored file below .txn. It gets no row of its own and stays when c is
  // deleted, which shows that the analysis and the deletion pass this folder by.
  PutFile(0, ".txn/" + c, "journal");
  Refer(1, a);
  Refer(2, b);
  Refer(4, d);
  // 100 days exceed the default threshold of 90 days, yet both temporary files survive below
  // because no step sets temp. Their temporary records count as references, hence type 1 for e and
  // f.
  Temporary(e, int64_t{100} * 86400, false);
  Temporary(f, 700, true);
  const std::string root0 = "0:";
  const std::string root1 = "1:";

  struct Step {
    const char* title;
    std::vector<std::pair<const char*, const char*>> attributes;
    std::vector<std::string> rows;
    std::vector<std::string> files;
    std::vector<std::string> references;  // the same in both databases
    std::vector<std::string> lines;       // sorted
  };
  // The types can be followed per file: 1 is present and referred to, 0 referred to but missing, 2
  // present without a reference, 6 present in both stores. Placeholders turn b from 0 to 7, and
  // deletion turns c and g from 2 to 3. The status row goes from 1 to 4. File h has number 150,
  // above the last handed-out 99, so it gets no row and is not deleted.
  const std::vector<Step> steps = {
      {"analysis",
       {},
       {"- 1", Row(a, 1), Row(b, 0), Row(c, 2), Row(d, 6), Row(e, 1), Row(f, 1), Row(g, 2)},
       {root0 + ".txn/" + c, root0 + a, root0 + c, root0 + d, root0 + e, root0 + f, root0 + g, root0 + h, root1 + d},
       {"files/" + a, "files/" + b, "files/" + d},
       {Line(2043400, "Scan"), Line(2043401), Line(2043402), Line(2043403)}},
      {"placeholders: no second analysis",
       {{"place-holder", "true"}},
       {"- 2", Row(a, 1), Row(b, 7), Row(c, 2), Row(d, 6), Row(e, 1), Row(f, 1), Row(g, 2)},
       {root0 + ".txn/" + c, root0 + a, root0 + c, root0 + d, root0 + e, root0 + f, root0 + g, root0 + h, root1 + d},
       {"files/" + a, kPlaceholderReference, "files/" + d},
       {Line(2043400, "Scan"), Line(2043401), Line(2043413), Line(2043414)}},
      {"cross check: the copy outside the recorded store goes",
       {{"cross", "true"}},
       {"- 3", Row(a, 1), Row(b, 7), Row(c, 2), Row(d, 6), Row(e, 1), Row(f, 1), Row(g, 2)},
       {root0 + ".txn/" + c, root0 + a, root0 + c, root0 + d, root0 + e, root0 + f, root0 + g, root0 + h},
       {"files/" + a, kPlaceholderReference, "files/" + d},
       {Line(2043400, "Scan"), Line(2043401), Line(2043411), Line(2043412), Line(2043470, b), Line(2043470, g)}},
      {"deletion: only what nothing refers to, before the bound",
       {{"delete", "true"}},
       {"- 4", Row(a, 1), Row(b, 7), Row(c, 3), Row(d, 6), Row(e, 1), Row(f, 1), Row(g, 3)},
       {root0 + ".txn/" + c, root0 + a, root0 + d, root0 + e, root0 + f, root0 + h},
       {"files/" + a, kPlaceholderReference, "files/" + d},
       {Line(2043400, "Scan"), Line(2043401), Line(2043404), Line(2043405)}},
      {"deletion again: nothing in hand",
       {{"delete", "true"}},
       {"- 4", Row(a, 1), Row(b, 7), Row(c, 3), Row(d, 6), Row(e, 1), Row(f, 1), Row(g, 3)},
       {root0 + ".txn/" + c, root0 + a, root0 + d, root0 + e, root0 + f, root0 + h},
       {"files/" + a, kPlaceholderReference, "files/" + d},
       {Line(2043400, "Scan"), Line(2043401), Line(2043406)}},
  };
  // The order of the steps matters: the second deletion finds no row of type 2 left and logs
  // 2043406 instead of 2043404 and 2043405.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.title);
    EXPECT_TRUE(RunScan(step.attributes)) << job_host_.instance_log.Text();
    EXPECT_EQ(ScanRows(), step.rows);
    EXPECT_EQ(Files(), step.files);
    EXPECT_EQ(References(db_), step.references);
    EXPECT_EQ(References(archive_), step.references);
    EXPECT_EQ(Sorted(ScanLines()), step.lines) << job_host_.instance_log.Text();
  }
  // The missing file's record and the deleted ones are marked; the
  // temporary records stay without the temp mode.
  EXPECT_EQ(FileRecords(), std::vector<std::string>({a + " 0 false", b + " 0 true", d + " 0 false", e + " 0 false",
                                                     f + " 0 false", g + " 0 true"}));
  EXPECT_EQ(TemporaryRecords(), std::vector<std::string>({e, f}));
  // One analysis, two deletion runs.
  EXPECT_EQ(scheduler_.Counters().files_word, (uint64_t{2} << 32) + 1);
}

TEST_F(ScanFilesLive, TempAloneDeletesExpiredTemporaryFilesAndAnalysesNothing) {
  const std::string old_file = ScanName(5);
  const std::string young_file = ScanName(8);
  const std::string old_system = ScanName(6);
  const std::string young_system = ScanName(9);
  PutStored(0, old_file, "old");
  PutStored(0, young_file, "young");
  PutStored(1, old_system, "old system");
  PutStored(0, young_system, "young system");
  // Both kinds of record are tried on either side of their limit: 100 days and one hour against 90
  // days, and 700 and 300 seconds against 600 for system files.
  Temporary(old_file, int64_t{100} * 86400, false);
  Temporary(young_file, 3600, false);
  Temporary(old_system, 700, true);
  Temporary(young_system, 300, true);

  EXPECT_TRUE(RunScan({{"temp", "true"}})) << job_host_.instance_log.Text();
  // Not sorted, so the order is checked as well; the 2 is the number of files deleted.
  EXPECT_EQ(ScanLines(),
            std::vector<std::string>({Line(2043400, "Scan"), Line(2043409), Line(2043410, "2"), Line(2043401)}));
  EXPECT_EQ(Files(), std::vector<std::string>({"0:" + young_file, "0:" + young_system}));
  EXPECT_EQ(TemporaryRecords(), std::vector<std::string>({young_file, young_system}));
  EXPECT_EQ(FileRecords(), std::vector<std::string>({young_file + " 0 false", young_system + " 0 false"}));
  // There is no status row either: this mode leaves the scan table untouched.
  EXPECT_TRUE(ScanRows().empty());
}

TEST_F(ScanFilesLive, OptRemovesFilesMarkedDeletedBeforeItsThreshold) {
  const std::string long_ago = ScanName(7);
  const std::string lately = ScanName(8);
  const std::string kept = ScanName(9);
  PutStored(0, long_ago, "long ago", true, 2);
  PutStored(0, lately, "lately");
  PutStored(0, kept, "kept");
  // PutStored takes whole days only. One hour is inside the default opt-threshold of 86400
  // seconds, while the two days of the first file are past it.
  Run(db_, NSquemot::ToUtf16("UPDATE tblfilestat SET deleted = LOCALTIMESTAMP - interval '1 hour' WHERE name = '" +
                             lately + "'")
               .c_str());

  EXPECT_TRUE(RunScan({{"opt", "true"}})) << job_host_.instance_log.Text();
  EXPECT_EQ(ScanLines(),
            std::vector<std::string>({Line(2043400, "Scan"), Line(2043407), Line(2043408, "1"), Line(2043401)}));
  EXPECT_EQ(Files(), std::vector<std::string>({"0:" + lately, "0:" + kept}));
  EXPECT_EQ(FileRecords(), std::vector<std::string>({lately + " 0 true", kept + " 0 false"}));
}

TEST_F(ScanFilesLive, CrossCheckRecordsTrueSizesAndMovesRecordsToTheStoreThatHoldsTheFile) {
  const std::string grown = ScanName(11);    // size differs from its record
  const std::string changed = ScanName(12);  // same size, other content
  const std::string moved = ScanName(13);    // recorded in store 0, lies in store 1
  struct CrossCase {
    const char* crc;
    std::vector<std::string> records;
  };
  // The sizes of grown differ, 5 bytes recorded against 13 on disk, so its record is corrected
  // with or without the CRC check. Both contents of changed have 3 bytes, so its record becomes
  // that of xyz only when test-crc is true.
  const std::vector<CrossCase> cases = {
      {"false", {RecordLine(grown, "grown content", 0), RecordLine(changed, "abc", 0), RecordLine(moved, "moved", 1)}},
      {"true", {RecordLine(grown, "grown content", 0), RecordLine(changed, "xyz", 0), RecordLine(moved, "moved", 1)}},
  };
  for (const CrossCase& c : cases) {
    SCOPED_TRACE(c.crc);
    // The first case leaves corrected records and its references behind; without these deletions
    // the second would not start from the same state.
    Run(db_, u"DELETE FROM tblfilestat");
    Run(db_, u"DELETE FROM rt_invoice_files");
    Run(archive_, u"DELETE FROM rt_invoice_files");
    PutFile(0, grown, "grown content");
    Record(grown, "grown", 0);
    PutFile(0, changed, "xyz");
    Record(changed, "abc", 0);
    std::filesystem::remove(Root(0) + moved);
    PutFile(1, moved, "moved");
    Record(moved, "moved", 0);
    Refer(1, grown);
    Refer(2, changed);
    Refer(3, moved);
    // The test flag forces a new analysis; otherwise the second case would find the status left by
    // the first and skip it.
    EXPECT_TRUE(RunScan({{"cross", "true"}, {"test", "true"}, {"test-crc", c.crc}})) << job_host_.instance_log.Text();
    EXPECT_EQ(StoredRecords(), c.records);
    EXPECT_EQ(ScanLines(), std::vector<std::string>({Line(2043400, "Scan"), Line(2043402), Line(2043403), Line(2043411),
                                                     Line(2043412), Line(2043401)}));
  }
}

// Names from the database and links on disk never reach outside a store.
TEST_F(ScanFilesLive, DeletionRefusesNamesAndLinksThatLeadOutOfTheStore) {
  const std::string sentinel = outside_->path() + "/sentinel";
  std::ofstream(sentinel) << "keep me";
  std::filesystem::create_directories(outside_->path() + "/folder");
  std::ofstream(outside_->path() + "/folder/000000005") << "keep me too";
  PutStored(0, ScanName(1), "unreferenced", false);
  // A file link and a folder link in store 0, both pointing outside.
  std::filesystem::create_symlink(sentinel, Root(0) + ScanName(20));
  std::filesystem::create_directories(Root(0) + "000000000");
  // Through this link the well-formed name 000000000/000000001/000000005 leads to the second
  // outside file.
  std::filesystem::create_directory_symlink(outside_->path() + "/folder", Root(0) + "000000000/000000001");
  ASSERT_TRUE(RunScan({})) << job_host_.instance_log.Text();
  EXPECT_EQ(ScanRows(), std::vector<std::string>({"- 1", Row(ScanName(1), 2), Row(ScanName(20), 2)}));
  const std::string absolute = Root(1) + "x";
  std::ofstream(absolute) << "not a stored file";
  // The analysis does not produce these rows, so they are inserted as type 2, the type that
  // deletion picks up: one climbs with .., one is absolute, one passes through the linked folder.
  Run(archive_, NSquemot::ToUtf16("INSERT INTO tblscanfile (name, type) VALUES ('files/../x', 2), ('" + absolute +
                                  "', 2), ('files/000000000/000000001/000000005', 2)")
                    .c_str());

  EXPECT_TRUE(RunScan({{"delete", "true"}})) << job_host_.instance_log.Text();
  EXPECT_EQ(Sorted(ScanLines()),
            Sorted({Line(2043400, "Scan"), Line(2043404), Line(2043461, "files/../x"), Line(2043461, absolute),
                    Line(2043461, Root(0) + "000000000/000000001/000000005"), Line(2043405), Line(2043401)}));
  EXPECT_TRUE(std::filesystem::exists(sentinel));
  EXPECT_TRUE(std::filesystem::exists(outside_->path() + "/folder/000000005"));
  EXPECT_TRUE(std::filesystem::exists(absolute));
  // The link itself went, not what it points at.
  EXPECT_FALSE(std::filesystem::is_symlink(Root(0) + ScanName(20)));
  EXPECT_FALSE(std::filesystem::exists(Root(0) + ScanName(1)));
}

TEST_F(ScanFilesLive, TheMaintenanceLockMakesAScanGiveUpOrWait) {
  PutStored(0, ScanName(1), "alpha");
  manager_->maintenance_lock().Lock();
  EXPECT_FALSE(RunScan({}));
  EXPECT_EQ(ScanLines(), std::vector<std::string>({Line(2043400, "Scan"), Line(2043469)}));
  EXPECT_FALSE(scheduler_.IsScanFilesRunning());

  // MakeScanJob does not empty the log as RunScan does. The 2043400 line of the first run would
  // otherwise end the wait below too early.
  job_host_.instance_log.Clear();
  std::atomic<bool> done{false};
  std::atomic<bool> succeeded{false};
  std::thread waiting([&] {
    const std::unique_ptr<ScanFilesJob> job = MakeScanJob({{"wait-for-lock", "true"}});
    succeeded = job->Execute();
    done = true;
  });
  ASSERT_TRUE(Eventually(2043400));
  // Gives a job that ignored the lock time to finish, so that done still being false means it is
  // waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load());
  EXPECT_TRUE(scheduler_.IsScanFilesRunning());
  manager_->maintenance_lock().Unlock();
  waiting.join();
  EXPECT_TRUE(succeeded.load()) << job_host_.instance_log.Text();
  EXPECT_FALSE(scheduler_.IsScanFilesRunning());
  EXPECT_TRUE(MaintenanceLockFree());
  EXPECT_EQ(ScanRows(), std::vector<std::string>({"- 1", Row(ScanName(1), 2)}));
}

TEST_F(ScanFilesLive, TheStartUpLockHeldOrNoContextStopsTheRunAtOnce) {
  {
    // The lock is held exclusively. The block ends the hold before the missing context is tried,
    // so that each cause yields 2043450 on its own.
    const std::unique_lock<std::shared_mutex> starting(stores_host_.startup);
    EXPECT_FALSE(RunScan({}));
    EXPECT_EQ(ScanLines(), std::vector<std::string>({Line(2043400, "Scan"), Line(2043450)}));
  }
  stores_host_.has_context = false;
  EXPECT_FALSE(RunScan({}));
  EXPECT_EQ(ScanLines(), std::vector<std::string>({Line(2043400, "Scan"), Line(2043450)}));
  stores_host_.has_context = true;
  EXPECT_TRUE(MaintenanceLockFree());
  EXPECT_TRUE(RunScan({})) << job_host_.instance_log.Text();
}

TEST_F(ScanFilesLive, APauseDuringTheWalkKeepsTheStatusForTheNextRun) {
  PutStored(0, ScanName(1), "alpha");
  Refer(1, ScanName(1));
  stores_host_.halting = true;
  EXPECT_FALSE(RunScan({}));
  // 2043402 without 2043403 shows an analysis begun and not completed. The step named is the root
  // of store 0, where the walk stopped.
  EXPECT_EQ(ScanLines(), std::vector<std::string>({Line(2043400, "Scan"), Line(2043402), Line(2043451, Root(0))}));
  // The references were already collected, so the file has a row of type 0, and the status stays
  // 0. The next run turns both to 1.
  EXPECT_EQ(ScanRows(), std::vector<std::string>({"- 0", Row(ScanName(1), 0)}));
  EXPECT_TRUE(MaintenanceLockFree());
  stores_host_.halting = false;
  EXPECT_TRUE(RunScan({})) << job_host_.instance_log.Text();
  EXPECT_EQ(ScanRows(), std::vector<std::string>({"- 1", Row(ScanName(1), 1)}));
}

TEST_F(ScanFilesLive, APlaceholderStatementThatTimesOutIsRepeatedWithinItsBound) {
  const std::string missing = ScanName(2);
  Record(missing, "bravo", 0);
  Refer(2, missing);
  ASSERT_TRUE(RunScan({})) << job_host_.instance_log.Text();
  // A user's transaction holds the referring row.
  ServerDatabase holder(scratch_params_, name_.c_str(), nullptr);
  ASSERT_TRUE(holder.IsConnected());
  {
    TransactionScope transaction(holder, true);
    // FOR UPDATE keeps the row locked until the transaction ends, so the job's change of the
    // reference has to wait and runs into its timeout. Resetting the statement does not release
    // the lock.
    ASSERT_TRUE(holder.ExecDirect(&log_, u"SELECT psk FROM rt_invoice_files FOR UPDATE"));
    ASSERT_TRUE(holder.ResetStatement(&log_, false));
    std::atomic<bool> succeeded{false};
    std::thread run([&] {
      const std::unique_ptr<ScanFilesJob> job = MakeScanJob({{"place-holder", "true"}, {"query-timeout", "1"}});
      succeeded = job->Execute();
    });
    // Waits until an attempt has timed out before the row is released, so the success below must
    // come from a repeat.
    ASSERT_TRUE(Eventually(2043472));
    ASSERT_TRUE(transaction.Rollback());
    run.join();
    EXPECT_TRUE(succeeded.load()) << job_host_.instance_log.Text();
  }
  EXPECT_EQ(References(db_), std::vector<std::string>({kPlaceholderReference}));
  EXPECT_EQ(References(archive_), std::vector<std::string>({kPlaceholderReference}));
  EXPECT_EQ(ScanRows(), std::vector<std::string>({"- 2", Row(missing, 7)}));
}

TEST_F(ScanFilesLive, APlaceholderStatementHeldPastItsBoundFailsTheStep) {
  const std::string missing = ScanName(2);
  Record(missing, "bravo", 0);
  Refer(2, missing);
  ASSERT_TRUE(RunScan({})) << job_host_.instance_log.Text();
  ServerDatabase holder(scratch_params_, name_.c_str(), nullptr);
  ASSERT_TRUE(holder.IsConnected());
  TransactionScope transaction(holder, true);
  ASSERT_TRUE(holder.ExecDirect(&log_, u"SELECT psk FROM rt_invoice_files FOR UPDATE"));
  ASSERT_TRUE(holder.ResetStatement(&log_, false));
  EXPECT_FALSE(RunScan({{"place-holder", "true"}, {"query-timeout", "1"}}));
  const std::vector<std::string> lines = ScanLines();
  // The message announces a repeat, so it appears once less than the number of attempts; after the
  // last one the step fails with 2043451.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), Line(2043472, "files/" + missing)), kScanPlaceholderAttempts - 1);
  EXPECT_EQ(lines.back(), Line(2043451, "PlaceHolder"));
  ASSERT_TRUE(transaction.Rollback());
  // Neither the status nor the row moved on, so the placeholder step remains to be done by a later
  // run.
  EXPECT_EQ(ScanRows(), std::vector<std::string>({"- 1", Row(missing, 0)}));
  EXPECT_TRUE(MaintenanceLockFree());
}

}  // namespace
}  // namespace vantorel
