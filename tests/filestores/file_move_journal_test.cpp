// Journalled file moves without a database: staging on one file system and
// across two, the commit and the rollback, injected failures and the
// recovery's decisions.
#include "filestores/file_move_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filestores/file_move_finisher.h"
#include "filestores/save_journal_recovery.h"
#include "path_noted_calls.h"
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
using test_support::PathNotedCalls;
using test_support::ReadFile;
using test_support::Recover;
using test_support::RunInChild;
using test_support::SaveJournalWorld;
using test_support::ScriptedFileCalls;
using test_support::TemporaryDirectory;

// Each of the four combinations takes a fresh world through the same steps up to a complete
// staging. The rolled-back runs call nothing after that: leaving the inner block destroys the
// journal while it is still undecided, and that alone has to undo the staging. The final checks
// therefore stand outside the block.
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
        // The mask drops the file type bits of st_mode, so only the permissions are compared: read
        // and write for the owner, nothing for anyone else.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        for (std::size_t i = 0; i < world.files().size(); ++i) {
          ASSERT_EQ(journal.Plan(world.files()[i].source, world.files()[i].target), 0);
        }
        // The order matters: every move is planned, the journal is flushed, and only then does the
        // first file appear in the store. A crash during staging thus finds the planned moves
        // already on disk.
        ASSERT_EQ(journal.SyncJournal(), 0);
        for (std::size_t i = 0; i < world.files().size(); ++i) ASSERT_EQ(journal.Stage(i), 0);
        ASSERT_EQ(journal.SyncStaged(), 0);
        // Staged: both names hold the content until the commit decides.
        auto staged = world.Expected(true);
        // merge adds only the entries whose keys are not there yet, so the result is the union of
        // the committed and the untouched state: sources still under the uploads, targets already
        // in the store.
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

// Plan has to refuse a bad path itself, before anything is staged, so no SyncJournal or Stage call
// follows here.
TEST(FileMoveJournal, PathsLeadingOutOfTheirRootsAreNeverJournalled) {
  const SaveJournalWorld world(false);
  const TemporaryDirectory outside;
  const std::string victim = outside.Write("secret", "keep");
  // The link lies inside the uploads, so "out/secret" is relative and has no climbing part. Only
  // following the link shows that it ends outside.
  std::filesystem::create_symlink(outside.path(), std::filesystem::path(world.uploads()) / "out");
  FileMoveJournal journal(world.store(), world.uploads());
  ASSERT_EQ(journal.Begin(), 0);
  // Each row has one bad side. The bad sources come with a well-formed target and the bad targets
  // with the source "a.txt", so a refusal can be put down to the path that the row names.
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
  // A refused Plan must not leave an entry behind either, since a later Stage or a recovery would
  // act on it.
  EXPECT_EQ(journal.move_count(), 0u);
  EXPECT_EQ(ReadFile(victim), "keep");
}

// The first file is staged in full and the second fails, so Rollback has both a finished staging
// and a broken one to clear away.
TEST(FileMoveJournal, AFailedStagingLeavesEverySourceWholeAndNothingStaged) {
  const struct {
    const char* what;
    bool across;
    FileCallKind kind;
    // Counts the calls of this kind from 1, over the whole life of the journal and not per file.
    // The seventh flush is reached like this: journal folder 1, store 2, journal 3, first copy's
    // record 4 and data 5, second copy's record 6 and data 7. An added or dropped flush in Begin,
    // SyncJournal or Stage shifts this number.
    long at;
  } cases[] = {
      {"the second link fails", false, FileCallKind::kLink, 2},
      {"the second copy's rename fails", true, FileCallKind::kRename, 2},
      // Flushes: the journal's folder and the store's (".txn" is new), the
      // journal, then per copy its record and its data.
      {"the second copy's flush fails", true, FileCallKind::kFsync, 7},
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
      // The first staging must succeed, which also shows that the failure was not used up by an
      // earlier call. If this line fails after a change to the journal, look at the counts in the
      // table first.
      EXPECT_EQ(journal.Stage(0), 0);
      EXPECT_NE(journal.Stage(1), 0);
      EXPECT_EQ(journal.Rollback(), 0);
    }
    EXPECT_EQ(world.Snapshot(), world.Expected(false));
    EXPECT_TRUE(JournalNames(world).empty());
  }
}

// Follows one journal object through two saves. The first ends with Finish(kEmpty), which keeps
// the file, and the second with the plain Finish, which removes it. Take hands over the calls
// noted so far and starts a new list, so it is called right before each stretch whose calls are
// checked.
TEST(FileMoveJournal, AJournalEmptiedForReuseServesTheNextSaveWithoutAFlushOfItsName) {
  for (const bool across : {false, true}) {
    SCOPED_TRACE(across ? "across file systems" : "one file system");
    const SaveJournalWorld world(across, 64 << 10);
    const PathNotedCalls calls;
    FileMoveJournal journal(world.store(), world.uploads(), calls);
    ASSERT_EQ(journal.Begin(), 0);
    const std::string journal_path = std::filesystem::path(world.store()) / journal.journal_name();
    for (std::size_t i = 0; i < world.files().size(); ++i) {
      ASSERT_EQ(journal.Plan(world.files()[i].source, world.files()[i].target), 0);
    }
    ASSERT_EQ(journal.SyncJournal(), 0);
    for (std::size_t i = 0; i < world.files().size(); ++i) ASSERT_EQ(journal.Stage(i), 0);
    ASSERT_EQ(journal.SyncStaged(), 0);
    (void)calls.Take();
    // With kByFinish the mark is not flushed here; Finish has to provide the durability, which is
    // why the order of its steps is checked so closely below.
    ASSERT_EQ(journal.MarkCommitted(CommitMarkFlush::kByFinish), 0);
    EXPECT_TRUE(calls.Take().empty()) << "the mark flushed before Finish";
    ASSERT_EQ(journal.Finish(FinishedJournal::kEmpty), 0);
    EXPECT_EQ(world.Snapshot(), world.Expected(true));
    // The sources go and their folders are flushed before the journal is
    // emptied; its one flush is the emptiness's, which stands for the
    // mark's (a power cut before it leaves the moves without a mark, which
    // the records in main decide).
    const std::vector<std::pair<char, std::string>> steps = calls.Take();
    // The search runs backwards, so this is the last removal. base() of a reverse iterator points
    // one element past it, which is where the search for the folder flush starts.
    const auto last_removal =
        std::find_if(steps.rbegin(), steps.rend(), [](const auto& step) { return step.first == 'u'; });
    // Without a removal, base() would be the beginning of the list and the next search would
    // accept a flush from anywhere.
    ASSERT_NE(last_removal, steps.rend());
    const auto source_folder_flush = std::find_if(last_removal.base(), steps.end(), [&](const auto& step) {
      return step.first == 'f' && step.second != journal_path;
    });
    const auto truncation =
        std::find_if(steps.begin(), steps.end(), [](const auto& step) { return step.first == 't'; });
    // A missing folder flush gives steps.end(), which is before nothing, so the check fails as it
    // should. A missing truncation would pass here, but the check of the last but one step catches
    // it.
    EXPECT_TRUE(source_folder_flush < truncation);
    EXPECT_EQ(std::count_if(steps.begin(), steps.end(),
                            [&](const auto& step) { return step.first == 'f' && step.second == journal_path; }),
              1);
    // Guards the index below: with fewer than two steps, the unsigned size() - 2 would wrap
    // around.
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps[steps.size() - 2].first, 't');
    EXPECT_EQ(steps.back().first, 'f');
    EXPECT_EQ(steps.back().second, journal_path);
    for (const auto& [kind, path] : steps) EXPECT_FALSE(kind == 'u' && path == journal_path);
    // Kept: open, locked, empty on disk, under its name.
    ASSERT_TRUE(journal.is_open());
    EXPECT_EQ(std::filesystem::file_size(journal_path), 0u);
    EXPECT_EQ(JournalNames(world).size(), 1u);
    // A kept journal may be reused only if store, kind of sources and call object all match. The
    // three refusals that follow change one of these at a time.
    EXPECT_TRUE(journal.Serves(world.store(), world.uploads(), JournalSources::kUploadFolder, calls));
    EXPECT_FALSE(journal.Serves(world.uploads(), world.uploads(), JournalSources::kUploadFolder, calls));
    EXPECT_FALSE(journal.Serves(world.store(), world.uploads(), JournalSources::kReceivedFolder, calls));
    EXPECT_FALSE(
        journal.Serves(world.store(), world.uploads(), JournalSources::kUploadFolder, NSquemot::SystemFileMoveCalls()));
    EXPECT_TRUE(journal.StillNamed());
    // The recovery leaves a kept journal, a live one, and removes an empty
    // one that no process holds (a kept journal whose process died) with
    // nothing undone.
    const std::filesystem::path stray = std::filesystem::path(world.store()) / kJournalFolder / "1-0.txn";
    { std::ofstream{stray}; }
    // No such marker file is made, so these records confirm no save and cannot be the reason for a
    // move being kept.
    MarkerRecords nobody(world.store() + "/no-marker");
    const JournalRecoveryCounts counts = Recover(world, nobody);
    EXPECT_EQ(counts.left, 1u);
    // An empty journal lists no moves, so finishing and undoing it come to the same thing. Only
    // the sum is checked, which leaves the recovery free to count it as either.
    EXPECT_EQ(counts.finished + counts.undone, 1u);
    EXPECT_FALSE(std::filesystem::exists(stray));
    EXPECT_EQ(world.Snapshot(), world.Expected(true));

    // The next save: begun already, nothing flushed before its moves.
    (void)calls.Take();
    ASSERT_EQ(journal.Begin(), 0);
    EXPECT_TRUE(calls.Take().empty());
    { std::ofstream(std::filesystem::path(world.uploads()) / "d.txt") << "delta"; }
    const std::string target = "000000000/000000001/000000005.txt";
    ASSERT_EQ(journal.Plan("d.txt", target), 0);
    ASSERT_EQ(journal.SyncJournal(), 0);
    // The index starts at 0 again: emptying the journal also forgot the moves of the save before.
    ASSERT_EQ(journal.Stage(0), 0);
    ASSERT_EQ(journal.SyncStaged(), 0);
    ASSERT_EQ(journal.MarkCommitted(), 0);
    ASSERT_EQ(journal.Finish(), 0);
    EXPECT_EQ(ReadFile(std::filesystem::path(world.store()) / target), "delta");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(world.uploads()) / "d.txt"));
    // Unlike Finish(kEmpty), after which one name was left, the plain Finish removes the journal
    // file.
    EXPECT_TRUE(JournalNames(world).empty());
  }
}

// The finisher owns a journal from Hand until TakeEmptied gives it back. Drain comes before each
// look at the result, because the finishing left over by kByFinish is done by the finisher and not
// by the caller.
TEST(FileMoveFinisher, KeepsEmptiedJournalsForTheirOwnStoreAndDeletesThemAtTheEnd) {
  const SaveJournalWorld world(false, 1024);
  const SaveJournalWorld other(false, 1024);
  // The journal and every TakeEmptied get this same object, since a journal serves only the calls
  // it was made with.
  const NSquemot::FileMoveCalls& calls = NSquemot::SystemFileMoveCalls();
  std::string kept_name;
  {
    FileMoveFinisher finisher;
    auto journal = std::make_unique<FileMoveJournal>(world.store(), world.uploads(), calls);
    ASSERT_EQ(journal->Begin(), 0);
    for (std::size_t i = 0; i < world.files().size(); ++i) {
      ASSERT_EQ(journal->Plan(world.files()[i].source, world.files()[i].target), 0);
    }
    ASSERT_EQ(journal->SyncJournal(), 0);
    for (std::size_t i = 0; i < world.files().size(); ++i) ASSERT_EQ(journal->Stage(i), 0);
    ASSERT_EQ(journal->SyncStaged(), 0);
    ASSERT_EQ(journal->MarkCommitted(CommitMarkFlush::kByFinish), 0);
    // Read before the move below, which leaves the local pointer null.
    kept_name = journal->journal_name();
    finisher.Hand(std::move(journal));
    finisher.Drain();
    EXPECT_EQ(world.Snapshot(), world.Expected(true));
    EXPECT_EQ(JournalNames(world).size(), 1u);
    const struct {
      const char* what;
      std::string store;
      JournalSources sources;
    } strangers[] = {
        {"another store", other.store(), JournalSources::kUploadFolder},
        {"other sources", world.store(), JournalSources::kReceivedFolder},
    };
    for (const auto& stranger : strangers) {
      SCOPED_TRACE(stranger.what);
      // A request that does not match must also leave the kept journal in place; the matching
      // request after the loop still gets it.
      EXPECT_EQ(finisher.TakeEmptied(stranger.store, world.uploads(), stranger.sources, calls), nullptr);
    }
    std::unique_ptr<FileMoveJournal> taken =
        finisher.TakeEmptied(world.store(), world.uploads(), JournalSources::kUploadFolder, calls);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->journal_name(), kept_name);
    // Only one journal was kept and it has just been given out, so the same request now finds
    // nothing.
    EXPECT_EQ(finisher.TakeEmptied(world.store(), world.uploads(), JournalSources::kUploadFolder, calls), nullptr);
    // Handed back after a save of nothing, it is kept again.
    ASSERT_EQ(taken->MarkCommitted(CommitMarkFlush::kByFinish), 0);
    finisher.Hand(std::move(taken));
    finisher.Drain();
    // A journal folder replaced behind the kept journal's back: it is not
    // handed out, and a new journal is made in the new folder.
    const std::filesystem::path folder = std::filesystem::path(world.store()) / kJournalFolder;
    const std::filesystem::path moved = folder.string() + "-old";
    // Renaming the folder takes the journal file along, while its old path now leads into a new,
    // empty folder. The open file is still valid, so only a check of the name can notice the
    // change.
    std::filesystem::rename(folder, moved);
    std::filesystem::create_directory(folder);
    EXPECT_EQ(finisher.TakeEmptied(world.store(), world.uploads(), JournalSources::kUploadFolder, calls), nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(moved)) << "the journal no longer named is deleted where it lies";
  }
  EXPECT_TRUE(JournalNames(world).empty()) << "the finisher's end deletes what it kept";
}

// A move is kept if the journal has its mark or the main database recorded the save; without
// either it is undone. In the table, moved is therefore true exactly when mark or recorded is.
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
    // The marker stands for the commit in the main database and is made only for the cases that
    // have one. The records object below is given its path.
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
      // The journal object is still open here, so the recovery must pass over its file whatever
      // the mark or the records say.
      EXPECT_EQ(live.left, 1u);
      EXPECT_EQ(live.finished + live.undone, 0u);
      // Leave the journal on disk as a killed process would.
      const std::string name = std::filesystem::path(world.store()) / journal.journal_name();
      // Rollback removes the journal, so its content is set aside first and renamed back
      // afterwards. The copy is a new file that the journal object never opened, so that object's
      // lock does not cover it and the recovery can take it.
      const std::string copy = name + ".saved";
      std::filesystem::copy_file(name, copy);
      (void)journal.Rollback();
      std::filesystem::rename(copy, name);
      if (c.moved) {
        // Rollback removed the staged files; a killed save would have left
        // them, so they are put back as staged.
        for (const auto& file : world.files()) {
          // copy_file without options fails if the target exists, so this also relies on Rollback
          // having removed the staged file and left the source.
          std::filesystem::copy_file(std::filesystem::path(world.uploads()) / file.source,
                                     std::filesystem::path(world.store()) / file.target);
        }
      }
    }
    const JournalRecoveryCounts counts = Recover(world, records);
    EXPECT_EQ(counts.finished, c.moved ? 1u : 0u);
    // In the undecided case the staged files are already gone and are not put back, so the
    // recovery must cope with undoing a move whose target is missing and still count the journal
    // as undone.
    EXPECT_EQ(counts.undone, c.moved ? 0u : 1u);
    EXPECT_EQ(world.Snapshot(), world.Expected(c.moved));
    EXPECT_TRUE(JournalNames(world).empty());
  }
}

}  // namespace
}  // namespace vantorel
