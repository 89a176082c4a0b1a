// The save transaction against the store procedures: the three ways a
// commit ends, in both staging modes, on one file system and from a tmpfs
// upload folder; failed stagings; and what StoreUploadedFile makes of each
// kind of link.
#include <QString>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "captured_log.h"
#include "save_transaction_live_fixture.h"

namespace vantorel {
namespace {

using test_support::CommitFault;
using test_support::LiveSaveTransaction;
using test_support::SaveJournalWorld;
using test_support::ScriptedFileCalls;

TEST_F(LiveSaveTransaction, TheCommitEndsInOneOfThreeOutcomesAndTheFilesFollowMain) {
  const struct {
    const char* what;
    bool with_archive;
    CommitFault fault;
    SaveCommitOutcome outcome;
  } cases[] = {
      {"all committed", true, CommitFault::kNone, SaveCommitOutcome::kAllCommitted},
      {"main fails", true, CommitFault::kMainFails, SaveCommitOutcome::kNothingCommitted},
      {"archive fails after main", true, CommitFault::kArchiveFails, SaveCommitOutcome::kMainCommitted},
      {"no archive, committed", false, CommitFault::kNone, SaveCommitOutcome::kAllCommitted},
      {"no archive, main fails", false, CommitFault::kMainFails, SaveCommitOutcome::kNothingCommitted},
  };
  for (const bool use_file_tran : {false, true}) {
    for (const bool across : {false, true}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (use_file_tran ? ", staged as registered" : ", staged after the saves") +
                     (across ? ", from a tmpfs" : ", one file system"));
        const SaveJournalWorld world(across, 256 << 10);
        UseStore(world.store());
        Run(db_, u"DELETE FROM saved_docs");
        Run(db_, u"DELETE FROM tblfilestat");
        Run(archive_, u"DELETE FROM saved_history");
        test_support::CapturedLog log;
        const auto outcome = SaveThreeUploads(db_, archive_, world, {use_file_tran, c.with_archive, c.fault}, &log);
        ASSERT_TRUE(outcome.has_value()) << test_support::Joined(log);
        EXPECT_EQ(*outcome, c.outcome);
        const bool saved = c.outcome != SaveCommitOutcome::kNothingCommitted;
        EXPECT_EQ(Disagreement(world, world.store(), saved, c.outcome == SaveCommitOutcome::kAllCommitted && c.with_archive),
                  "");
        // Main committed and the archive did not: said in the instance log.
        EXPECT_EQ(!log.Texts(kMsgSaveDatabaseFailed).empty(), c.outcome == SaveCommitOutcome::kMainCommitted);
      }
    }
  }
}

TEST_F(LiveSaveTransaction, AFailedStagingLeavesEveryUploadWholeAndNothingRecorded) {
  for (const bool use_file_tran : {false, true}) {
    for (const bool across : {false, true}) {
      SCOPED_TRACE(std::string(use_file_tran ? "staged as registered" : "staged after the saves") +
                   (across ? ", from a tmpfs" : ", one file system"));
      const SaveJournalWorld world(across, 256 << 10);
      UseStore(world.store());
      // The second upload's link, or its copy's placing, fails.
      const ScriptedFileCalls calls(2, EIO,
                                    across ? test_support::FileCallKind::kRename : test_support::FileCallKind::kLink);
      LiveSaveTransaction::SaveRun run{use_file_tran, true, CommitFault::kNone, &calls};
      test_support::CapturedLog log;
      const auto outcome = SaveThreeUploads(db_, archive_, world, run, &log);
      if (use_file_tran) {
        EXPECT_FALSE(outcome.has_value());
        EXPECT_FALSE(log.Texts(kMsgUploadMoveFailed).empty());
      } else {
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(*outcome, SaveCommitOutcome::kNothingCommitted);
      }
      EXPECT_EQ(Disagreement(world, world.store(), false, false), "");
    }
  }
}

}  // namespace
}  // namespace vantorel
