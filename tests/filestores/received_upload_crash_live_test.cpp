// Three browser uploads stored one after the other (StoreReceivedUpload),
// the process killed with SIGKILL at every call of the file layer (the
// upload's own file, its journal, staging, the calls on both sides of the
// main commit), with the journals' tails on the uploading thread or on a
// finisher, which keeps the emptied journals for the next uploads (the
// staging then on kept threads, as an instance has both); and at
// each upload's data flush held until its stored name's folder is flushed
// (the flushes run side by side, so no call count finds that order). After
// each kill the start-up's recovery runs: each file is either stored with
// both records, its size and a CRC-64 computed here bit by bit matching, or
// absent with no record, no file in ".upload", no staged copy and no
// journal; a second recovery changes nothing; the next upload gets a name of
// its own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bitwise_crc64.h"
#include "captured_log.h"
#include "filestores/file_move_finisher.h"
#include "filestores/received_upload.h"
#include "filestores/staging_threads.h"
#include "filestores/store_manager.h"
#include "foundation/text/utf.h"
#include "read_file.h"
#include "scripted_file_calls.h"
#include "system_procedure_live_fixture.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::BitwiseCrc64;
using test_support::ChildEnd;
using test_support::RunInChild;
using test_support::ScriptedFileCalls;

struct SentFile {
  std::u16string name;
  std::u16string extension;
  std::string data;
};

const std::vector<SentFile>& SentFiles() {
  static const std::vector<SentFile> files = [] {
    std::string big(64 << 10, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 7);
    return std::vector<SentFile>{{u"a.txt", u"txt", "alpha\r\n"}, {u"b.bin", u"bin", big}, {u"c", u"", ""}};
  }();
  return files;
}

// Kills the process with SIGKILL at the flush of one upload's data, once
// the staging of that upload has flushed the folder of its stored name: the
// name is on disk then, its bytes perhaps not, and main has not committed.
class KillAtLateDataFlush final : public NSquemot::FileMoveCalls {
 public:
  // `upload` counts from 1; `store_root` is the store's folder.
  KillAtLateDataFlush(int upload, std::string store_root) : upload_(upload), store_root_(std::move(store_root)) {}

  int Fsync(int fd) const override {
    std::error_code error;
    const std::string path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
    if (path.find("/.upload/u") != std::string::npos) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (++data_flushes_ == upload_) {
        (void)stored_folders_flushed_.wait_for(lock, std::chrono::minutes(1),
                                               [this] { return folder_flushes_ >= upload_; });
        ::raise(SIGKILL);
      }
    }
    const int flushed = FileMoveCalls::Fsync(fd);
    // A stored name's folder: beneath the root, not hidden.
    if (path.size() > store_root_.size() + 1 && path.compare(0, store_root_.size() + 1, store_root_ + "/") == 0 &&
        path.find("/.", store_root_.size()) == std::string::npos && std::filesystem::is_directory(path, error)) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++folder_flushes_;
      }
      stored_folders_flushed_.notify_all();
    }
    return flushed;
  }

 private:
  int upload_;
  std::string store_root_;
  mutable std::mutex mutex_;
  mutable std::condition_variable stored_folders_flushed_;
  mutable int data_flushes_ = 0;    // guarded by mutex_
  mutable int folder_flushes_ = 0;  // guarded by mutex_
};

class LiveReceivedUploadCrash : public test_support::LiveSystemProcedures {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
  }

  void UseFreshStore() {
    store_ = std::make_unique<test_support::TemporaryDirectory>();
    Run(db_, u"DELETE FROM tblstores");
    Run(db_, u"DELETE FROM tblfilestat");
    Run(db_, u"DELETE FROM tblfiles");
    Run(db_, (u"INSERT INTO tblstores (sid, name, path, crdt, chdt, prior, reserve) VALUES (0, 'S0', '" +
              NSquemot::ToUtf16(store_->path()) + u"/', LOCALTIMESTAMP, LOCALTIMESTAMP, (-9223372036854775807 - 1), 0)")
                 .c_str());
  }

  // Who finishes the journals.
  enum class Tails {
    kUploadingThread,
    kFinisher,  // async_file_tran: its calls a kill may fall on as well
    // The finisher done before each next upload, which so takes the
    // journal the one before emptied.
    kFinisherReusingJournals,
  };

  // The three uploads in a child with a connection of its own.
  ChildEnd KilledUploads(const NSquemot::FileMoveCalls& calls, Tails tails_by) {
    const bool finisher = tails_by != Tails::kUploadingThread;
    return RunInChild([&] {
      Database main;
      if (!main.Connect(scratch_params_, name_.c_str())) return false;
      FileMoveFinisher tails;
      StagingThreads staging;
      test_support::CapturedLog log;
      NumberedStoreManager stores(u"files/", &log);
      std::string path = "files/";
      bool stored_all = stores.LoadStores(main, path, &log) && stores.LoadCounters(main, path, &log);
      for (const SentFile& file : SentFiles()) {
        NewStoredFile stored;
        stored_all = stored_all && StoreReceivedUpload(stores, main, &log, {file.data, file.extension, 7, file.name},
                                                       stored, calls, finisher ? &tails : nullptr,
                                                       finisher ? &staging : nullptr) == ReceivedUploadError::kNone;
        if (tails_by == Tails::kFinisherReusingJournals) tails.Drain();
      }
      return stored_all;
    });
  }

  test_support::RowSet Rows(const char16_t* query) {
    EXPECT_TRUE(db_.ExecDirect(&log_, query)) << test_support::Joined(log_);
    test_support::RowSet rows = test_support::ReadRows(db_);
    (void)db_.ResetStatement(&log_, false);
    return rows;
  }

  // Every file beneath the store root (journals, ".upload" and staged
  // copies among them), relative to it, with its bytes.
  std::map<std::string, std::string> StoreTree() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(store_->path())) {
      if (!entry.is_directory()) {
        files[std::filesystem::relative(entry.path(), store_->path()).string()] = test_support::ReadFile(entry.path());
      }
    }
    return files;
  }

  // "" when the store and the records agree with a run that stored the
  // first `stored` files and none of the others.
  std::string Disagreement(std::size_t& stored) {
    std::string problems;
    const auto records = Rows(
        u"SELECT s.name, s.size, s.crc, f.uid, f.filename, CASE WHEN f.sys THEN 1 ELSE 0 END "
        u"FROM tblfilestat s FULL JOIN tblfiles f ON f.name = s.name ORDER BY s.name");
    std::map<std::string, std::string> expected_tree;
    std::set<std::u16string> sent;
    for (const auto& row : records) {
      const std::string name = row[0].value_or("");
      const std::u16string sent_name = NSquemot::ToUtf16(row[4].value_or(""));
      const SentFile* file = nullptr;
      for (const SentFile& candidate : SentFiles()) {
        if (candidate.name == sent_name) file = &candidate;
      }
      if (name.empty() || file == nullptr) {
        problems += "a record without its pair; ";
        continue;
      }
      if (!sent.insert(sent_name).second) problems += "a file recorded twice; ";
      if (row[1].value_or("") != std::to_string(file->data.size()) ||
          row[2].value_or("") != std::to_string(BitwiseCrc64(file->data))) {
        problems += "size or CRC-64 differ for " + name + "; ";
      }
      if (row[3].value_or("") != "7" || row[5].value_or("") != "1") problems += "file record fields; ";
      expected_tree[name] = file->data;
    }
    // Stored in order: the first ones.
    stored = sent.size();
    for (std::size_t i = 0; i < stored; ++i) {
      if (sent.count(SentFiles()[i].name) == 0) problems += "a later file stored before an earlier one; ";
    }
    // Nothing else: no temporary, no staged copy, no journal.
    if (StoreTree() != expected_tree) {
      problems += "the store holds:";
      for (const auto& [name, bytes] : StoreTree()) problems += " " + name;
      problems += "; ";
    }
    return problems;
  }

  // The start-up's recovery step, then the checks.
  void RecoverAndCheck(std::size_t& stored) {
    NumberedStoreManager stores(u"files/", &log_);
    std::string path = "files/";
    ASSERT_TRUE(stores.LoadStores(db_, path, &log_)) << test_support::Joined(log_);
    ASSERT_TRUE(stores.RecoverFileMoves(db_, std::string(), &log_)) << test_support::Joined(log_);
    EXPECT_EQ(Disagreement(stored), "");
    const auto after = StoreTree();
    ASSERT_TRUE(stores.RecoverFileMoves(db_, std::string(), &log_));
    EXPECT_EQ(StoreTree(), after);
    // The next upload gets a name no file has.
    ASSERT_TRUE(stores.LoadCounters(db_, path, &log_));
    NewStoredFile next;
    ASSERT_EQ(StoreReceivedUpload(stores, db_, &log_, {"next", u"txt", 7, u"next.txt"}, next),
              ReceivedUploadError::kNone)
        << test_support::Joined(log_);
    EXPECT_EQ(after.count(NSquemot::ToUtf8(next.stored_name)), 0U);
    EXPECT_EQ(StoreTree().size(), after.size() + 1);
  }

  void KillAnywhere(Tails tails_by) {
    bool finished = false;
    std::set<std::size_t> outcomes;
    for (long n = 1; n < 400 && !finished; ++n) {
      SCOPED_TRACE("killed at file call " + std::to_string(n));
      UseFreshStore();
      const ScriptedFileCalls calls(n);
      const ChildEnd end = KilledUploads(calls, tails_by);
      ASSERT_NE(end, ChildEnd::kFailed);
      finished = end == ChildEnd::kFinished;
      std::size_t stored = 0;
      RecoverAndCheck(stored);
      if (HasFatalFailure()) return;
      outcomes.insert(stored);
      if (finished) EXPECT_EQ(stored, SentFiles().size());
    }
    EXPECT_TRUE(finished);
    // The kills fell before, inside and after each of the three uploads.
    EXPECT_EQ(outcomes, (std::set<std::size_t>{0, 1, 2, 3}));
  }

  std::unique_ptr<test_support::TemporaryDirectory> store_;
};

TEST_F(LiveReceivedUploadCrash, AKillAnywhereLeavesEachFileStoredWholeOrGone) { KillAnywhere(Tails::kUploadingThread); }

// The same with the journals' tails on a finisher.
TEST_F(LiveReceivedUploadCrash, AKillAnywhereWithTheTailsOnAFinisherLeavesEachFileWholeOrGone) {
  KillAnywhere(Tails::kFinisher);
}

// The upload's data is flushed beside the staging: a kill after the stored
// name's folder reached the disk and before the data did (before main's
// commit) leaves that file gone and the earlier ones stored, for each of the
// three uploads and with the journals' tails on either thread.
TEST_F(LiveReceivedUploadCrash, AKillBeforeTheDataIsFlushedBehindItsStoredNameLeavesThatFileGone) {
  for (const Tails tails_by : {Tails::kUploadingThread, Tails::kFinisher}) {
    for (int upload = 1; upload <= 3; ++upload) {
      SCOPED_TRACE("upload " + std::to_string(upload) + (tails_by == Tails::kFinisher ? ", finisher" : ""));
      UseFreshStore();
      const KillAtLateDataFlush calls(upload, store_->path());
      ASSERT_EQ(KilledUploads(calls, tails_by), ChildEnd::kKilled);
      std::size_t stored = 0;
      RecoverAndCheck(stored);
      if (HasFatalFailure()) return;
      EXPECT_EQ(stored, static_cast<std::size_t>(upload - 1));
    }
  }
}

// The same with each later upload on the journal the one before emptied: a
// kill while it is emptied, kept, or written again leaves no journal that
// the recovery reads wrongly.
TEST_F(LiveReceivedUploadCrash, AKillAnywhereOnReusedJournalsLeavesEachFileWholeOrGone) {
  KillAnywhere(Tails::kFinisherReusingJournals);
}

}  // namespace
}  // namespace vantorel
