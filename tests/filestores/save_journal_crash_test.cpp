// A process killed at every file call of a save, on one file system and
// across two, staged as registered and after the saves, on a new journal
// and on one an earlier save emptied for reuse, then recoveries
// killed at every call: what is left is either the whole save or none of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "filestores/file_move_journal.h"
#include "filestores/save_journal_recovery.h"
#include "read_file.h"
#include "save_journal_world.h"
#include "scripted_file_calls.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::ChildEnd;
using test_support::CommitMarker;
using test_support::FileCallKind;
using test_support::JournalNames;
using test_support::MarkerRecords;
using test_support::ReadFile;
using test_support::Recover;
using test_support::RunInChild;
using test_support::SaveJournalWorld;
using test_support::ScriptedFileCalls;
using test_support::TemporaryDirectory;

// How the save gets and leaves its journal.
enum class JournalUse {
  kFresh,   // a new journal, the mark flushed before Finish, deleted
  kReused,  // one emptied by an earlier save, the mark flushed by Finish,
            // emptied again
};

// The file work of a save in the order the commit does it.
bool SaveWithJournal(const SaveJournalWorld& world, const std::string& marker, const NSquemot::FileMoveCalls& calls,
                     bool sync_once, JournalUse use) {
  FileMoveJournal journal(world.store(), world.uploads(), calls);
  if (journal.Begin() != 0) return false;
  const bool reused = use == JournalUse::kReused;
  // An earlier save (of no file) that leaves the journal emptied, as a
  // finisher does.
  if (reused && (journal.MarkCommitted(CommitMarkFlush::kByFinish) != 0 ||
                 journal.Finish(FinishedJournal::kEmpty) != 0 || journal.Begin() != 0)) {
    return false;
  }
  for (std::size_t i = 0; i < world.files().size(); ++i) {
    if (journal.Plan(world.files()[i].source, world.files()[i].target) != 0) return false;
    if (!sync_once && (journal.SyncJournal() != 0 || journal.Stage(i) != 0)) return false;
  }
  if (sync_once) {
    if (journal.SyncJournal() != 0) return false;
    for (std::size_t i = 0; i < world.files().size(); ++i) {
      if (journal.Stage(i) != 0) return false;
    }
  }
  if (journal.SyncStaged() != 0 || !CommitMarker(marker)) return false;
  (void)journal.MarkCommitted(reused ? CommitMarkFlush::kByFinish : CommitMarkFlush::kNow);
  return journal.Finish(reused ? FinishedJournal::kEmpty : FinishedJournal::kRemove) == 0;
}

TEST(SaveJournalCrash, AKillAtAnyCallOfASaveOrOfItsRecoveryLosesNothing) {
  const struct {
    const char* what;
    bool sync_once;
    JournalUse use;
  } ways[] = {
      {"staged as registered", false, JournalUse::kFresh},
      {"staged after the saves", true, JournalUse::kFresh},
      {"staged after the saves on a reused journal", true, JournalUse::kReused},
  };
  for (const bool across : {false, true}) {
    for (const auto& way : ways) {
      const bool sync_once = way.sync_once;
      SCOPED_TRACE(std::string(across ? "across file systems, " : "one file system, ") + way.what);
      bool finished = false;
      for (long n = 1; n < 400 && !finished; ++n) {
        SCOPED_TRACE("killed at call " + std::to_string(n));
        const SaveJournalWorld world(across, 64 << 10);
        const TemporaryDirectory database;
        const std::string marker = database / "committed";
        const ChildEnd end = RunInChild([&] {
          const ScriptedFileCalls calls(n);
          return SaveWithJournal(world, marker, calls, sync_once, way.use);
        });
        ASSERT_NE(end, ChildEnd::kFailed);
        finished = end == ChildEnd::kFinished;
        MarkerRecords records(marker);
        const bool decided = std::filesystem::exists(marker);
        // Recoveries killed at their first, second, ... call, each going on
        // from what the one before left, until one runs through.
        bool recovered = JournalNames(world).empty();
        for (long m = 1; m < 100 && !recovered; ++m) {
          const ChildEnd recovery = RunInChild([&] {
            const ScriptedFileCalls calls(m);
            JournalRecoveryCounts counts;
            return RecoverSaveJournals(world.store(), world.uploads(), records, counts, calls) == 0;
          });
          ASSERT_NE(recovery, ChildEnd::kFailed);
          recovered = recovery == ChildEnd::kFinished;
        }
        EXPECT_TRUE(recovered);
        (void)Recover(world, records);
        EXPECT_EQ(world.Snapshot(), world.Expected(decided));
        EXPECT_TRUE(JournalNames(world).empty());
        // A second recovery changes nothing.
        const JournalRecoveryCounts again = Recover(world, records);
        EXPECT_EQ(again.finished + again.undone + again.left, 0u);
        EXPECT_EQ(world.Snapshot(), world.Expected(decided));
      }
      EXPECT_TRUE(finished);
    }
  }
}

}  // namespace
}  // namespace vantorel
