// A save of a document with three uploads (DocumentItem::Save, then the
// save transaction's commit) killed with SIGKILL at every call of its
// journal and at each database commit, in both staging modes, on one file
// system and across two. After each kill the start-up's recovery runs:
// either the document is in main with its three stored files recorded (size
// and CRC-64 matching) and named by its rows, and the uploads gone, or none
// of it exists and the uploads are whole; a second recovery changes nothing;
// and the next save gets fresh names.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "captured_log.h"
#include "save_transaction_live_fixture.h"
#include "scripted_file_calls.h"

namespace vantorel {
namespace {

using test_support::ChildEnd;
using test_support::CommitFault;
using test_support::LiveSaveTransaction;
using test_support::RunInChild;
using test_support::SaveJournalWorld;
using test_support::ScriptedFileCalls;

class LiveSaveCrash : public LiveSaveTransaction {
 protected:
  // The save in a child with connections of its own.
  ChildEnd KilledSave(const SaveJournalWorld& world, SaveRun run) {
    return RunInChild([&] {
      Database main;
      Database archive;
      if (!main.Connect(scratch_params_, name_.c_str()) || !archive.Connect(scratch_params_, archive_name_.c_str())) {
        return false;
      }
      // A child that fails says why on its standard error.
      test_support::CapturedLog log;
      const auto outcome = SaveThreeUploads(main, archive, world, run, &log);
      if (outcome != SaveCommitOutcome::kAllCommitted) std::fprintf(stderr, "%s\n", test_support::Joined(log).c_str());
      return outcome == SaveCommitOutcome::kAllCommitted;
    });
  }

  // The start-up's recovery step, then the checks.
  void RecoverAndCheck(const SaveJournalWorld& world) {
    NumberedStoreManager stores(u"files/", &log_);
    std::string path = "files/";
    ASSERT_TRUE(stores.LoadStores(db_, path, &log_)) << test_support::Joined(log_);
    ASSERT_TRUE(stores.RecoverFileMoves(db_, world.uploads(), &log_)) << test_support::Joined(log_);
    ASSERT_TRUE(db_.ExecDirect(&log_, u"SELECT count(*) FROM rt_orders"));
    const test_support::RowSet rows = test_support::ReadRows(db_);
    ASSERT_TRUE(db_.ResetStatement(&log_, false));
    const bool saved = !rows.empty() && rows[0][0] == "1";
    // Main decides; the archive follows it only when the save lived
    // through its second commit.
    EXPECT_EQ(Disagreement(world, world.store(), saved, saved ? std::nullopt : std::optional<bool>(false)), "");
    // A second recovery changes nothing.
    const auto after = world.Snapshot();
    ASSERT_TRUE(stores.RecoverFileMoves(db_, world.uploads(), &log_));
    EXPECT_EQ(world.Snapshot(), after);
    // Names are handed out again from the highest recorded one: the next
    // is free.
    ASSERT_TRUE(stores.LoadCounters(db_, path, &log_));
    NewStoredFile next;
    ASSERT_TRUE(stores.NewFilePath(u"txt", std::nullopt, true, next));
    EXPECT_FALSE(std::filesystem::exists(NSquemot::ToUtf8(next.full_path)));
  }

  // Every kill point of one staging mode, on one file system and across
  // two.
  void KillEverywhere(bool use_file_tran) {
    for (const bool across : {false, true}) {
      SCOPED_TRACE(across ? "across two file systems" : "one file system");
      for (const CommitFault fault :
           {CommitFault::kKillBeforeMain, CommitFault::kKillAfterMain, CommitFault::kKillAfterArchive}) {
        SCOPED_TRACE("killed at database commit " + std::to_string(static_cast<int>(fault)));
        const SaveJournalWorld world(across, 64 << 10);
        UseStore(world.store());
        ForgetSaves();
        EXPECT_EQ(KilledSave(world, {use_file_tran, true, fault}), ChildEnd::kKilled);
        RecoverAndCheck(world);
      }
      bool finished = false;
      for (long n = 1; n < 400 && !finished; ++n) {
        SCOPED_TRACE("killed at journal call " + std::to_string(n));
        const SaveJournalWorld world(across, 64 << 10);
        UseStore(world.store());
        ForgetSaves();
        const ScriptedFileCalls calls(n);
        const ChildEnd end = KilledSave(world, {use_file_tran, true, CommitFault::kNone, &calls});
        ASSERT_NE(end, ChildEnd::kFailed);
        finished = end == ChildEnd::kFinished;
        RecoverAndCheck(world);
      }
      EXPECT_TRUE(finished);
    }
  }
};

// One test per staging mode, so that each stays within the slow tests' time.
TEST_F(LiveSaveCrash, StagedAfterTheSavesAKillAnywhereIsRepairedAtTheNextStart) { KillEverywhere(false); }

TEST_F(LiveSaveCrash, StagedAsRegisteredAKillAnywhereIsRepairedAtTheNextStart) { KillEverywhere(true); }

}  // namespace
}  // namespace vantorel
