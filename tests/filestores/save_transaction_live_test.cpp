// The save transaction against the store procedures: the three ways a
// commit ends, in both staging modes, on one file system and from a tmpfs
// upload folder; failed stagings; and what StoreUploadedFile makes of each
// kind of link.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "captured_log.h"
#include "save_transaction_live_fixture.h"
#include "scripted_file_calls.h"

namespace vantorel {
namespace {

using test_support::CommitFault;
using test_support::LiveSaveTransaction;
using test_support::SaveJournalWorld;
using test_support::ScriptedFileCalls;

// Each turn of the three loops is one save against a fresh world: two staging modes, three places
// and five cases make thirty saves. The outcome the commit reports, the agreement of files and
// records, and the instance log are then each compared with the case.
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
  // One finisher serves all the turns, but only those with place == 2 pass it to the save; the
  // others pass nullptr.
  FileMoveFinisher finisher;
  for (const bool use_file_tran : {false, true}) {
    for (const int place : {0, 1, 2}) {
      // Across two file systems, or on one with the uploads removed on the
      // saving thread or by the finisher (async_file_tran).
      const bool across = place == 1;
      const bool finished_apart = place == 2;
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (use_file_tran ? ", staged as registered" : ", staged after the saves") +
                     (across ? ", from a tmpfs" : ", one file system") + (finished_apart ? ", finisher" : ""));
        const SaveJournalWorld world(across, 256 << 10);
        UseStore(world.store());
        ForgetSaves();
        test_support::CapturedLog log;
        const auto outcome = SaveThreeUploads(db_, archive_, world,
                                              {use_file_tran, c.with_archive, c.fault, &NSquemot::SystemFileMoveCalls(),
                                               finished_apart ? &finisher : nullptr},
                                              &log);
        // An empty outcome means the save ended before it had a commit result, as a failed staging
        // does further down. Reading *outcome would then be undefined, so the test stops here and
        // prints the log.
        ASSERT_TRUE(outcome.has_value()) << test_support::Joined(log);
        // With the finisher, uploads may still be waiting for removal when the save returns. The
        // comparison below needs the final state of the files, so the queue is emptied first.
        finisher.Drain();
        EXPECT_EQ(*outcome, c.outcome);
        const bool saved = c.outcome != SaveCommitOutcome::kNothingCommitted;
        // Without an archive transaction the archive's rows do not wait for
        // the commit.
        EXPECT_EQ(
            Disagreement(world, world.store(), saved, !c.with_archive || c.outcome == SaveCommitOutcome::kAllCommitted),
            "");
        // Main committed and the archive did not: said in the instance log.
        EXPECT_EQ(!log.Texts(kMsgSaveDatabaseFailed).empty(), c.outcome == SaveCommitOutcome::kMainCommitted);
      }
    }
  }
}

// The file calls of a save as the system makes them, each flush and
// staging step noted with the path it concerns, and each flush made slow:
// a commit that did not wait for the staging beside its records would come
// before the flushes.
class FlushOrderCalls final : public NSquemot::FileMoveCalls {
 public:
  struct Step {
    char kind;  // 'f' flush, 'l' link, 'r' rename, 'c' the main commit
    std::string path;
  };
  // The step is noted once the flush has returned, so its place in the list marks the end of the
  // flush and not its start. The path is looked up while the descriptor is still open.
  int Fsync(int fd) const override {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int done = FileMoveCalls::Fsync(fd);
    Note('f', PathOf(fd));
    return done;
  }
  // Only a link that succeeded is noted, so the entries stand for files really staged. Target
  // folder, slash and name give the same spelling PathOf returns for a flush of that file, which
  // lets the test compare paths for equality.
  int Link(int from_folder, const char* from, int to_folder, const char* to) const override {
    const int done = FileMoveCalls::Link(from_folder, from, to_folder, to);
    if (done == 0) Note('l', PathOf(to_folder) + "/" + to);
    return done;
  }
  // An upload copied from another file system gets its final name through this call. As with Link,
  // a failed call leaves no entry, and the path noted is the new one.
  int Rename(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) const override {
    const int done = FileMoveCalls::Rename(from_folder, from, to_folder, to, flags);
    if (done == 0) Note('r', PathOf(to_folder) + "/" + to);
    return done;
  }
  // The test calls this too, to put the commit among the file steps. Staging may run beside the
  // saving thread, so the lock is what gives the steps of several threads one common order.
  void Note(char kind, std::string path) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    steps_.push_back({kind, std::move(path)});
  }
  // Returns a copy taken under the lock. Iterators are only comparable within one copy, so a
  // caller has to keep the vector it got and not call this again for the end.
  std::vector<Step> steps() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return steps_;
  }

 private:
  // The link under /proc/self/fd names the file behind an open descriptor as it is called at that
  // moment. If it cannot be read, the error code keeps the call from throwing and the path comes
  // back empty, which matches no staged file.
  static std::string PathOf(int fd) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
  }
  // Mutable because the overridden calls are const and still have to record their steps; it guards
  // steps_.
  mutable std::mutex mutex_;
  mutable std::vector<Step> steps_;
};

// What a power cut's recovery relies on, with the staging running beside
// the records: the journal (its name and its records) is on disk before a
// file is staged, every staged file and its folder before the main commit,
// and the commit mark only after it.
TEST_F(LiveSaveTransaction, TheMainCommitWaitsForEveryStagingFlush) {
  for (const bool use_file_tran : {false, true}) {
    for (const bool across : {false, true}) {
      SCOPED_TRACE(std::string(use_file_tran ? "staged as registered" : "staged after the saves") +
                   (across ? ", from a tmpfs" : ", one file system"));
      const SaveJournalWorld world(across, 256 << 10);
      UseStore(world.store());
      ForgetSaves();
      // A new recorder for each turn, so that flushes and links of an earlier world cannot satisfy
      // the checks of this one.
      const FlushOrderCalls calls;
      LiveSaveTransaction::SaveRun run{use_file_tran, true, CommitFault::kNone, &calls};
      // The hook enters 'c' on the saving side just ahead of the main commit. Whatever stands
      // before it in the list had finished before the commit began.
      before_main_commit_ = [&] { calls.Note('c', ""); };
      test_support::CapturedLog log;
      const auto outcome = SaveThreeUploads(db_, archive_, world, run, &log);
      ASSERT_TRUE(outcome.has_value()) << test_support::Joined(log);
      EXPECT_EQ(*outcome, SaveCommitOutcome::kAllCommitted);
      const std::vector<FlushOrderCalls::Step> steps = calls.steps();
      const auto commit = std::find_if(steps.begin(), steps.end(), [](const auto& step) { return step.kind == 'c'; });
      // Without a 'c' the iterator would be the end of the list, and the loop below would take
      // every step for one made in time.
      ASSERT_NE(commit, steps.end());
      // Looks in the half-open range from `from` up to, but not including, `to`, and wants the
      // exact path. The range carries the order: the same flush outside it does not count.
      const auto flushed = [&](auto from, auto to, const std::string& path) {
        return std::find_if(from, to, [&](const auto& step) { return step.kind == 'f' && step.path == path; }) != to;
      };
      std::size_t staged = 0;
      for (auto step = steps.begin(); step != commit; ++step) {
        if (step->kind != 'l' && step->kind != 'r') continue;
        ++staged;
        SCOPED_TRACE(step->path);
        const std::string folder = std::filesystem::path(step->path).parent_path().string();
        // The search ends at the staging step itself, so finding nothing returns `step`, which the
        // assertion below tests for. In a list f journal, f journal folder, l file, the first
        // entry is found.
        const auto journal = std::find_if(steps.begin(), step, [](const auto& earlier) {
          return earlier.kind == 'f' && earlier.path.find("/.txn/") != std::string::npos;
        });
        ASSERT_NE(journal, step) << "staged before its journal was flushed";
        // The journal's name survives a power cut only once its folder is flushed. That folder's
        // own path ends in "/.txn" without a closing slash, so its flush is not mistaken above for
        // a flush of the journal.
        const std::string journal_folder = std::filesystem::path(journal->path).parent_path().string();
        EXPECT_TRUE(flushed(steps.begin(), step, journal_folder)) << "staged before the journal's name was flushed";
        // On one file system the file must be flushed under its staged path after the link. A copy
        // from another file system may be flushed under an earlier name before the rename, so no
        // flush under the final path is demanded there.
        EXPECT_TRUE(flushed(step, commit, step->path) || across) << "the staged file flushed after the commit";
        // A new directory entry is on disk only when the directory is flushed, so this flush has
        // to lie between the staging step and the commit.
        EXPECT_TRUE(flushed(step, commit, folder)) << "its folder flushed after the commit";
      }
      // Only links and renames before 'c' were counted. A single file staged after the commit
      // would leave the count one short of the world's files.
      EXPECT_EQ(staged, world.files().size());
      // The commit mark, a flush of the journal, follows the commit.
      EXPECT_TRUE(std::find_if(commit, steps.end(), [](const auto& step) {
                    return step.kind == 'f' && step.path.find("/.txn/") != std::string::npos;
                  }) != steps.end());
    }
  }
}

// The second call of the chosen kind answers EIO, while the commit itself has no fault set, so the
// file call alone decides the result. The mode decides where the failure shows: while the uploads
// are being registered, or inside the commit.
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
      // Staged as registered, the failure comes before there is a commit to ask, so there is no
      // outcome, only the logged message. Staged after the saves, the commit meets the failure and
      // reports that nothing was committed.
      if (use_file_tran) {
        EXPECT_FALSE(outcome.has_value());
        EXPECT_FALSE(log.Texts(kMsgUploadMoveFailed).empty());
      } else {
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(*outcome, SaveCommitOutcome::kNothingCommitted);
      }
      // The first upload's call had succeeded before the second failed, so this also proves that a
      // staging already done is undone.
      EXPECT_EQ(Disagreement(world, world.store(), false, false), "");
    }
  }
}

// The links fall into three forms: a leading '-' names a path below the upload folder, "_x" goes
// with a user file, and "doc/1" with a stored file. Each case gets its own manager and
// transaction, and none is committed.
TEST_F(LiveSaveTransaction, StoreUploadedFileResolvesEachKindOfLink) {
  const SaveJournalWorld world(false, 1024);
  UseStore(world.store());
  const test_support::TemporaryDirectory outside;
  (void)outside.Write("secret", "keep");
  // "-out/secret" contains no climb and looks like a path inside the uploads; only following this
  // link shows that it ends outside. The secret's content is checked again after each case.
  std::filesystem::create_symlink(outside.path(), std::filesystem::path(world.uploads()) / "out");
  std::filesystem::create_directories(std::filesystem::path(world.uploads()) / "Mixed");
  // The case asks for "mixed/report.pdf", so the folder and the file name both have to be matched
  // without regard to case. The six bytes of "report" are the size expected there. Twin.txt and
  // TWIN.txt both match "twin.txt", and then neither is chosen.
  const std::string mixed = std::filesystem::path(world.uploads()) / "Mixed" / "Report.PDF";
  { std::ofstream(mixed) << "report"; }
  { std::ofstream(std::filesystem::path(world.uploads()) / "Twin.txt") << "1"; }
  { std::ofstream(std::filesystem::path(world.uploads()) / "TWIN.txt") << "2"; }
  // Only a record is made here and no file, so the expected size of 77 can come from nowhere but
  // the record.
  Run(db_,
      u"INSERT INTO tblfilestat (name, size, crc, first, last, hits, sid, vod) VALUES "
      u"('000000005/000000000/000000001.pdf', 77, 1, LOCALTIMESTAMP, LOCALTIMESTAMP, 0, 0, 0)");
  Run(db_,
      u"INSERT INTO tblfiles (name, uid, dt, sys) VALUES ('000000007/000000000/000000001.doc', 5, "
      u"LOCALTIMESTAMP, false)");
  const struct {
    const char* what;
    const char* link;
    const char* value;
    bool may_upload;
    bool upload_folder;
    int64_t user;
    bool stored;
    uint32_t message;  // 0: none
    // Null here also makes the call pass a null size pointer, which covers the caller who does not
    // ask for the size.
    const char* size;  // expected size value when stored
  } cases[] = {
      {"an upload without the files right", "-a.txt", "v", false, true, 5, false, kMsgUploadRightMissing, ""},
      {"no upload folder", "-a.txt", "v", true, false, 5, false, kMsgUploadFolderMissing, ""},
      {"a climb", "-../x", "v", true, true, 5, false, kMsgAttachedFileAccessRefused, ""},
      {"an absolute path", "-/etc/passwd", "v", true, true, 5, false, kMsgAttachedFileAccessRefused, ""},
      {"a link leading out", "-out/secret", "v", true, true, 5, false, kMsgAttachedFileAccessRefused, ""},
      {"a lower-cased name", "-mixed/report.pdf", "v", true, true, 5, true, 0, "6"},
      {"two names differing in case only", "-twin.txt", "v", true, true, 5, false, kMsgAttachedFileAccessRefused, ""},
      {"an upload", "-a.txt", "v", true, true, 5, true, 0, "5"},
      {"one's own user file", "_x", "files/000000007/000000000/000000001.doc", true, true, 5, true, 0, nullptr},
      {"another's user file", "_x", "files/000000007/000000000/000000001.doc", true, true, 6, false,
       kMsgAttachedFileAccessRefused, ""},
      {"a stored file with its size", "doc/1", "files/000000005/000000000/000000001.pdf", true, true, 5, true, 0, "77"},
      {"an unknown stored file", "doc/1", "files/000000005/000000000/000000002.pdf", true, true, 5, false, 0, ""},
  };
  RoutineUserFileRecords user_files;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NumberedStoreManager stores(u"files/", &log_);
    std::string path = "files/";
    ASSERT_TRUE(stores.LoadStores(db_, path, &log_));
    test_support::CapturedLog instance_log;
    test_support::CapturedLog request_log;
    SaveTransactionSetup setup;
    setup.stores = &stores;
    setup.upload_root = c.upload_folder ? world.uploads() : "";
    setup.instance_log = &instance_log;
    setup.user_files = &user_files;
    StoreSaveTransaction transaction(setup);
    const QString link = QString::fromUtf8(c.link);
    transaction.AddAttachedFileLink(link, QString::fromUtf8(c.value), 0).flags = kAttachedLinkAccepted;
    EXPECT_TRUE(transaction.IsAttachedFileRegistered(link, QString::fromUtf8(c.value)));
    const auto before = world.Snapshot();
    // Both uses must give the same answer, whether stored or refused. Value and size start afresh
    // each time, so the second use cannot pass on what the first left in them.
    for (int use = 0; use < 2; ++use) {
      QString value = QString::fromUtf8(c.value);
      QString size;
      EXPECT_EQ(transaction.StoreUploadedFile(link, value, c.size ? &size : nullptr, UploadCaller{c.user, c.may_upload},
                                              db_, &request_log),
                c.stored);
      if (c.stored && c.link[0] == '-')
        EXPECT_TRUE(value.startsWith(QStringLiteral("files/0000"))) << value.toStdString();
      if (c.stored && c.size != nullptr) EXPECT_EQ(size.toStdString(), c.size);
    }
    // The pair's second use copies what the first found: one move at most.
    EXPECT_EQ(transaction.file_move_count(), c.stored && c.link[0] == '-' ? 1u : 0u);
    EXPECT_EQ(!request_log.Texts(c.message).empty(), c.message != 0);
    // Nothing is staged before the commit; a refused link never touches a
    // file.
    EXPECT_EQ(world.Snapshot(), before);
    EXPECT_EQ(test_support::ReadFile(outside / "secret"), "keep");
  }
}

// The record is checked when the file is stored but consumed only with the commit. Each case puts
// one record in place, runs one save and counts what is left: one record after a failed main
// commit, otherwise none.
TEST_F(LiveSaveTransaction, AUserFileRecordIsConsumedOnlyByTheSaveThatCommits) {
  const SaveJournalWorld world(false, 1024);
  UseStore(world.store());
  const std::u16string path = u"000000007/000000000/000000001.doc";
  const QString value = QStringLiteral("files/000000007/000000000/000000001.doc");
  const struct {
    const char* what;
    CommitFault fault;
    bool taken_meanwhile;  // another save consumed the record first
    SaveCommitOutcome outcome;
    int records_after;
  } cases[] = {
      {"committed", CommitFault::kNone, false, SaveCommitOutcome::kAllCommitted, 0},
      {"main fails", CommitFault::kMainFails, false, SaveCommitOutcome::kNothingCommitted, 1},
      {"taken by another save", CommitFault::kNone, true, SaveCommitOutcome::kNothingCommitted, 0},
  };
  RoutineUserFileRecords user_files;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The "main fails" case leaves its record behind, so each case clears the table before it
    // inserts its own.
    Run(db_, u"DELETE FROM tblfiles");
    Run(db_, (u"INSERT INTO tblfiles (name, uid, dt, sys) VALUES ('" + path + u"', 5, LOCALTIMESTAMP, false)").c_str());
    NumberedStoreManager stores(u"files/", &log_);
    std::string prefix = "files/";
    ASSERT_TRUE(stores.LoadStores(db_, prefix, &log_));
    test_support::CapturedLog log;
    std::optional<SaveCommitOutcome> outcome;
    {
      // The scopes are declared before the transaction and so outlive it. All three are gone at
      // the end of the block, before the records are counted on the same connection.
      TransactionScope main_scope(db_, &log, true);
      TransactionScope archive_scope(archive_, &log, true);
      SaveTransactionSetup setup;
      setup.stores = &stores;
      setup.instance_log = &log;
      setup.user_files = &user_files;
      StoreSaveTransaction transaction(setup);
      transaction.AddAttachedFileLink(QStringLiteral("_x"), value, 0).flags = kAttachedLinkAccepted;
      QString field = value;
      ASSERT_TRUE(
          transaction.StoreUploadedFile(QStringLiteral("_x"), field, nullptr, UploadCaller{5, false}, db_, &log))
          << test_support::Joined(log);
      if (c.taken_meanwhile) {
        // The delete needs a connection of its own to be independent of the open save. Had
        // StoreUploadedFile already locked or deleted the row, this delete would wait for a save
        // that is itself waiting on this thread.
        Database other;
        ASSERT_TRUE(other.Connect(scratch_params_, name_.c_str()));
        Run(other, u"DELETE FROM tblfiles");
      }
      ConnectionSaveCommit real(stores, db_, main_scope, &archive_scope, &log, &user_files);
      test_support::FaultyCommit faulty(real, c.fault);
      outcome = transaction.Commit(faulty);
    }
    // An empty optional equals no outcome, so a save that never set one fails here without a
    // separate check.
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tblfiles"), c.records_after);
    EXPECT_EQ(log.Texts(kMsgAttachedFileAccessRefused).empty(), !c.taken_meanwhile) << test_support::Joined(log);
  }
}

}  // namespace
}  // namespace vantorel
