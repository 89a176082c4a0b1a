// Journalled file moves without a database: staging on one file system and
// across two, the commit and the rollback, injected failures, the recovery's
// decisions, and a process killed at every call of a save and of a recovery.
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
using test_support::ReadFile;
using test_support::FileCallKind;
using test_support::RunInChild;
using test_support::SaveJournalWorld;
using test_support::ScriptedFileCalls;
using test_support::TemporaryDirectory;

// Stands in for the main database: the save is decided once the marker
// file exists.
class MarkerRecords final : public StoredNameRecords {
 public:
  explicit MarkerRecords(std::string marker) : marker_(std::move(marker)) {}
  bool IsRecorded(std::string_view /*stored_name*/, bool& recorded) override {
    ++asked;
    recorded = std::filesystem::exists(marker_);
    return true;
  }
  int asked = 0;

 private:
  std::string marker_;
};

// The main commit of the stand-in: an atomic create of the marker.
bool CommitMarker(const std::string& marker) {
  const std::string temporary = marker + ".new";
  FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) return false;
  std::fclose(file);
  return std::rename(temporary.c_str(), marker.c_str()) == 0;
}

// The file work of a save in the order the commit does it.
bool SaveWithJournal(const SaveJournalWorld& world, const std::string& marker, const NSquemot::FileMoveCalls& calls,
                     bool sync_once) {
  FileMoveJournal journal(world.store(), world.uploads(), calls);
  if (journal.Begin() != 0) return false;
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
  (void)journal.MarkCommitted();
  return journal.Finish() == 0;
}

JournalRecoveryCounts Recover(const SaveJournalWorld& world, StoredNameRecords& records,
                              const NSquemot::FileMoveCalls& calls = NSquemot::SystemFileMoveCalls()) {
  JournalRecoveryCounts counts;
  EXPECT_EQ(RecoverSaveJournals(world.store(), world.uploads(), records, counts, calls), 0);
  return counts;
}

std::vector<std::string> JournalNames(const SaveJournalWorld& world) {
  std::vector<std::string> names;
  const std::filesystem::path folder = std::filesystem::path(world.store()) / kJournalFolder;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

TEST(FileMoveJournal, ACommittedSaveMovesEveryFileAndARolledBackOneLeavesThemWhole) {
  for (const bool across : {false, true}) {
    for (const bool commit : {false, true}) {
      SCOPED_TRACE(std::string(across ? "across file systems" : "one file system") +
                   (commit ? ", committed" : ", rolled back"));
      const SaveJournalWorld world(across);
      {
        FileMoveJournal journal(world.store(), world.uploads());
        ASSERT_EQ(journal.Begin(), 0);
        ASSERT_EQ(JournalNames(world).size(), 1u);
        struct stat status {};
        ASSERT_EQ(::stat((std::filesystem::path(world.store()) / journal.journal_name()).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        for (std::size_t i = 0; i < world.files().size(); ++i) {
          ASSERT_EQ(journal.Plan(world.files()[i].source, world.files()[i].target), 0);
        }
        ASSERT_EQ(journal.SyncJournal(), 0);
        for (std::size_t i = 0; i < world.files().size(); ++i) ASSERT_EQ(journal.Stage(i), 0);
        ASSERT_EQ(journal.SyncStaged(), 0);
        // Staged: both names hold the content until the commit decides.
        auto staged = world.Expected(true);
        staged.merge(world.Expected(false));
        EXPECT_EQ(world.Snapshot(), staged);
        if (commit) {
          ASSERT_EQ(journal.MarkCommitted(), 0);
          EXPECT_EQ(journal.Finish(), 0);
        }
      }
      EXPECT_EQ(world.Snapshot(), world.Expected(commit));
      EXPECT_TRUE(JournalNames(world).empty());
    }
  }
}

TEST(FileMoveJournal, PathsLeadingOutOfTheirRootsAreNeverJournalled) {
  const SaveJournalWorld world(false);
  const TemporaryDirectory outside;
  const std::string victim = outside.Write("secret", "keep");
  std::filesystem::create_symlink(outside.path(), std::filesystem::path(world.uploads()) / "out");
  FileMoveJournal journal(world.store(), world.uploads());
  ASSERT_EQ(journal.Begin(), 0);
  const struct {
    const char* what;
    std::string source;
    std::string target;
  } cases[] = {
      {"a climbing source", "../" + std::filesystem::path(victim).filename().string(), "000000000/000000000/9"},
      {"an absolute source", victim, "000000000/000000000/9"},
      {"a source through a link leading out", "out/secret", "000000000/000000000/9"},
      {"a climbing target", "a.txt", "../x"},
      {"an absolute target", "a.txt", outside / "x"},
      {"a folder as source", "sub", "000000000/000000000/9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(journal.Plan(c.source, c.target), 0);
  }
  EXPECT_EQ(journal.move_count(), 0u);
  EXPECT_EQ(ReadFile(victim), "keep");
}

TEST(FileMoveJournal, AFailedStagingLeavesEverySourceWholeAndNothingStaged) {
  const struct {
    const char* what;
    bool across;
    FileCallKind kind;
    long at;
  } cases[] = {
      {"the second link fails", false, FileCallKind::kLink, 2},
      {"the second copy's rename fails", true, FileCallKind::kRename, 2},
      // Flushes: the journal, then per copy its record and its data.
      {"the second copy's flush fails", true, FileCallKind::kFsync, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SaveJournalWorld world(c.across);
    const ScriptedFileCalls calls(c.at, EIO, c.kind);
    {
      FileMoveJournal journal(world.store(), world.uploads(), calls);
      ASSERT_EQ(journal.Begin(), 0);
      for (const auto& file : world.files()) ASSERT_EQ(journal.Plan(file.source, file.target), 0);
      ASSERT_EQ(journal.SyncJournal(), 0);
      EXPECT_EQ(journal.Stage(0), 0);
      EXPECT_NE(journal.Stage(1), 0);
      EXPECT_EQ(journal.Rollback(), 0);
    }
    EXPECT_EQ(world.Snapshot(), world.Expected(false));
    EXPECT_TRUE(JournalNames(world).empty());
  }
}

TEST(SaveJournalRecovery, DecidesByTheCommitMarkOrTheMainDatabaseAndLeavesALockedJournal) {
  const struct {
    const char* what;
    bool mark;
    bool recorded;
    bool moved;
  } cases[] = {
      {"staged, not decided", false, false, false},
      {"main committed, no mark", false, true, true},
      {"marked", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SaveJournalWorld world(true);
    const TemporaryDirectory database;
    const std::string marker = database / "committed";
    if (c.recorded) ASSERT_TRUE(CommitMarker(marker));
    MarkerRecords records(marker);
    {
      FileMoveJournal journal(world.store(), world.uploads());
      ASSERT_EQ(journal.Begin(), 0);
      for (std::size_t i = 0; i < world.files().size(); ++i) {
        ASSERT_EQ(journal.Plan(world.files()[i].source, world.files()[i].target), 0);
      }
      ASSERT_EQ(journal.SyncJournal(), 0);
      for (std::size_t i = 0; i < world.files().size(); ++i) ASSERT_EQ(journal.Stage(i), 0);
      if (c.mark) ASSERT_EQ(journal.MarkCommitted(), 0);
      // A live save's journal is left alone.
      const JournalRecoveryCounts live = Recover(world, records);
      EXPECT_EQ(live.left, 1u);
      EXPECT_EQ(live.finished + live.undone, 0u);
      // Leave the journal on disk as a killed process would.
      const std::string name = std::filesystem::path(world.store()) / journal.journal_name();
      const std::string copy = name + ".saved";
      std::filesystem::copy_file(name, copy);
      (void)journal.Rollback();
      std::filesystem::rename(copy, name);
      if (c.moved) {
        // Rollback removed the staged files; a killed save would have left
        // them, so they are put back as staged.
        for (const auto& file : world.files()) {
          std::filesystem::copy_file(std::filesystem::path(world.uploads()) / file.source,
                                     std::filesystem::path(world.store()) / file.target);
        }
      }
    }
    const JournalRecoveryCounts counts = Recover(world, records);
    EXPECT_EQ(counts.finished, c.moved ? 1u : 0u);
    EXPECT_EQ(counts.undone, c.moved ? 0u : 1u);
    EXPECT_EQ(world.Snapshot(), world.Expected(c.moved));
    EXPECT_TRUE(JournalNames(world).empty());
  }
}

TEST(SaveJournalCrash, AKillAtAnyCallOfASaveOrOfItsRecoveryLosesNothing) {
  for (const bool across : {false, true}) {
    for (const bool sync_once : {false, true}) {
      SCOPED_TRACE(std::string(across ? "across file systems" : "one file system") +
                   (sync_once ? ", staged after the saves" : ", staged as registered"));
      bool finished = false;
      for (long n = 1; n < 400 && !finished; ++n) {
        SCOPED_TRACE("killed at call " + std::to_string(n));
        const SaveJournalWorld world(across, 64 << 10);
        const TemporaryDirectory database;
        const std::string marker = database / "committed";
        const ChildEnd end = RunInChild([&] {
          const ScriptedFileCalls calls(n);
          return SaveWithJournal(world, marker, calls, sync_once);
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
