// A save-files batch killed with SIGKILL at every call of the file layer
// and around its database commit: two plain files (one replacing an
// existing file), one zip archive of two entries and two attached files.
// After each kill the start's store recovery runs and each folder the batch
// wrote into is swept, as the next write into it sweeps it: every target
// holds its old content or the whole new one, no hidden file is left, and
// the attached files are either all stored with both records or absent with
// none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "actions/files/file_attaching.h"
#include "actions/files/file_saving.h"
#include "actions/files/staged_file.h"
#include "captured_log.h"
#include "database/statements/transaction_scope.h"
#include "filestores/file_checksum.h"
#include "filestores/file_move_journal.h"
#include "filestores/store_manager.h"
#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"
#include "platform/open_beneath.h"
#include "platform/owned_descriptor.h"
#include "read_file.h"
#include "scripted_file_calls.h"
#include "system_procedure_live_fixture.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::ChildEnd;
using test_support::ReadFile;
using test_support::RunInChild;
using test_support::ScriptedFileCalls;

// Where the batch dies besides the file layer's calls.
enum class BatchKill { kNone, kBeforeCommit, kAfterCommit };

// The archive's entries carry this time, so that its bytes are the same in
// every run.
std::time_t FixedClock(std::time_t* /*unused*/) { return 1700000000; }

constexpr const char* kOldContent = "the old content";
constexpr int32_t kUtf8CodePage = 65001;
const char* const kTargets[] = {"old.txt", "sub/new.txt", "pack.zip"};

class LiveFileSavingCrash : public test_support::LiveSystemProcedures {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
    if (HasFatalFailure()) return;
    Run(db_,
        (u"INSERT INTO tblstores (sid, name, path, crdt, chdt, prior, reserve) VALUES (0, 'S0', '" +
         NSquemot::ToUtf16(folders_ / "store") + u"/', LOCALTIMESTAMP, LOCALTIMESTAMP, (-9223372036854775807 - 1), 0)")
            .c_str());
  }

  // Empty folders, the file to be replaced and no records.
  void FreshWorld() {
    for (const char* folder : {"save", "store", "uploads"}) {
      std::filesystem::remove_all(folders_ / folder);
      std::filesystem::create_directories(folders_ / folder);
    }
    folders_.Write("save/old.txt", kOldContent);
    Run(db_, u"DELETE FROM tblfiles");
    Run(db_, u"DELETE FROM tblfilestat");
  }

  // The batch in a child with a connection of its own, as the save-files
  // action runs it: every file, the commit of the attachments, then the
  // saved files put in place.
  ChildEnd KilledBatch(const NSquemot::FileMoveCalls& calls, BatchKill kill, bool use_file_tran) {
    return RunInChild([&] {
      Database main;
      if (!main.Connect(scratch_params_, name_.c_str())) return false;
      test_support::CapturedLog log;
      NumberedStoreManager stores(u"files/", &log);
      std::string prefix = "files/";
      if (!stores.LoadStores(main, prefix, &log)) return false;
      const std::u16string save_root = NSquemot::ToUtf16(folders_ / "save");
      FileSaveRoom save_room;
      save_room.roots.save_file_dir = save_root;
      save_room.clock = &FixedClock;
      save_room.calls = &calls;
      FileAttachRoom attach_room;
      attach_room.stores = &stores;
      attach_room.upload_root = folders_ / "uploads";
      attach_room.clock = &FixedClock;
      attach_room.calls = &calls;
      attach_room.use_file_tran = use_file_tran;
      FileSaveCaller caller;
      caller.rules.known = true;
      caller.key = 7;
      FileSaveBatch saved;
      FileAttachments attached(attach_room);
      NSquemot::Buffer reply;
      bool all = true;
      for (const char16_t* name : {u"one.txt", u"two.txt"}) {
        FileAttachCall call;
        call.name = name;
        call.content.text = name;
        call.code_page = kUtf8CodePage;
        call.caller = caller;
        call.batch = &attached;
        all = AttachFile(attach_room, log, reply, main, call) && all;
      }
      const struct {
        const char16_t* path;
        const char16_t* text;
        const char16_t* zip_entry;
      } kFiles[] = {
          {u"old.txt", u"the new content of the old file", nullptr},
          {u"sub\\new.txt", u"a new file", nullptr},
          {u"pack.zip", u"first entry", u"a.txt"},
          {u"pack.zip", u"second entry", u"b.txt"},
      };
      for (const auto& file : kFiles) {
        FileSaveCall call;
        call.path = file.path;
        call.content.text = file.text;
        call.code_page = kUtf8CodePage;
        call.caller = caller;
        if (file.zip_entry != nullptr) call.zip_entry = file.zip_entry;
        call.batch = &saved;
        call.last_file = &file == &kFiles[3];
        all = SaveFileToPath(save_room, log, reply, call) && all;
      }
      std::string replied;
      reply.MoveToStdString(replied);
      if (!all || !replied.empty()) {
        std::fprintf(stderr, "%s\n", test_support::Joined(log).c_str());
        return false;
      }
      if (kill == BatchKill::kBeforeCommit) ::raise(SIGKILL);
      TransactionScope scope(main, &log, true);
      if (!attached.Commit(main, scope, &log)) {
        std::fprintf(stderr, "%s\n", test_support::Joined(log).c_str());
        return false;
      }
      if (kill == BatchKill::kAfterCommit) ::raise(SIGKILL);
      return saved.Complete(log);
    });
  }

  // The targets' contents after a whole run.
  std::vector<std::string> Contents() {
    std::vector<std::string> contents;
    for (const char* target : kTargets) {
      const std::string path = folders_ / ("save/" + std::string(target));
      contents.push_back(std::filesystem::exists(path) ? ReadFile(path) : "(absent)");
    }
    return contents;
  }

  // The start after a kill: the store recovery, then the sweep of every
  // folder the batch writes into.
  void Restart() {
    NumberedStoreManager stores(u"files/", &log_);
    std::string prefix = "files/";
    ASSERT_TRUE(stores.LoadStores(db_, prefix, &log_)) << test_support::Joined(log_);
    ASSERT_TRUE(stores.RecoverFileMoves(db_, folders_ / "uploads", &log_)) << test_support::Joined(log_);
    for (const char* folder : {"save", "save/sub", "uploads"}) {
      const NSquemot::OwnedDescriptor swept(NSquemot::OpenFolder(folders_ / folder));
      if (swept.valid()) SweepStagedLeftovers(swept.get());
    }
  }

  // "" when the folders and records agree with a batch that died anywhere;
  // `whole` are the targets' contents after a run that was not killed.
  std::string Disagreement(const std::vector<std::string>& whole) {
    std::string problems;
    const std::vector<std::string> now = Contents();
    const std::vector<std::string> before = {kOldContent, "(absent)", "(absent)"};
    for (std::size_t i = 0; i < now.size(); ++i) {
      if (now[i] != before[i] && now[i] != whole[i]) problems += std::string(kTargets[i]) + " neither old nor new; ";
    }
    for (const char* folder : {"save", "uploads"}) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(folders_ / folder)) {
        if (entry.path().filename().string().front() == '.') problems += "hidden file " + entry.path().string() + "; ";
      }
    }
    if (!std::filesystem::is_empty(folders_ / "uploads")) problems += "upload folder not empty; ";
    const long stored = Count(u"tblfilestat");
    const long recorded = Count(u"tblfiles");
    if (stored != recorded || (stored != 0 && stored != 2)) {
      problems += "records " + std::to_string(stored) + " stored, " + std::to_string(recorded) + " of users; ";
    }
    if (!db_.ExecDirect(&log_, u"SELECT name, size::text, crc::text FROM tblfilestat")) return "no tblfilestat";
    const test_support::RowSet records = test_support::ReadRows(db_);
    (void)db_.ResetStatement(&log_, false);
    std::multiset<std::string> contents;
    for (const test_support::Row& record : records) {
      const std::string file = folders_ / ("store/" + record[0].value_or(""));
      const NSquemot::OwnedDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
      uint64_t size = 0;
      uint64_t crc = 0;
      if (!fd.valid() || ReadSizeAndCrc(fd.get(), size, crc) != 0) {
        problems += "recorded file missing " + file + "; ";
        continue;
      }
      if (std::to_string(size) != record[1].value_or("") ||
          std::to_string(static_cast<int64_t>(crc)) != record[2].value_or("")) {
        problems += "size or CRC-64 differ for " + file + "; ";
      }
      contents.insert(ReadFile(file));
    }
    if (!records.empty() && contents != std::multiset<std::string>{"one.txt", "two.txt"}) {
      problems += "stored contents differ; ";
    }
    std::size_t store_files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folders_ / "store")) {
      if (entry.path().parent_path().filename() == kJournalFolder) {
        problems += "journal left; ";
      } else if (entry.is_regular_file()) {
        ++store_files;
      }
    }
    if (store_files != records.size()) problems += "unrecorded or missing files in the store; ";
    return problems;
  }

  long Count(const char16_t* table) {
    return test_support::LiveConnection::QueryInt(db_,
                                                  (std::u16string(u"SELECT count(*)::integer FROM ") + table).c_str());
  }

  // Every kill point with the attached files staged at the commit or as
  // they come.
  void KillEverywhere(bool use_file_tran) {
    FreshWorld();
    ASSERT_EQ(KilledBatch(NSquemot::SystemFileMoveCalls(), BatchKill::kNone, use_file_tran), ChildEnd::kFinished);
    const std::vector<std::string> whole = Contents();
    ASSERT_NE(whole[0], kOldContent);
    ASSERT_EQ(Disagreement(whole), "");
    ASSERT_EQ(Count(u"tblfiles"), 2);

    for (const BatchKill kill : {BatchKill::kBeforeCommit, BatchKill::kAfterCommit}) {
      SCOPED_TRACE("killed at the commit " + std::to_string(static_cast<int>(kill)));
      FreshWorld();
      EXPECT_EQ(KilledBatch(NSquemot::SystemFileMoveCalls(), kill, use_file_tran), ChildEnd::kKilled);
      Restart();
      EXPECT_EQ(Disagreement(whole), "");
      EXPECT_EQ(Count(u"tblfiles"), kill == BatchKill::kAfterCommit ? 2 : 0);
    }
    bool finished = false;
    std::set<std::vector<std::string>> seen;
    for (long n = 1; n < 400 && !finished; ++n) {
      SCOPED_TRACE("killed at file call " + std::to_string(n));
      FreshWorld();
      const ScriptedFileCalls calls(n);
      const ChildEnd end = KilledBatch(calls, BatchKill::kNone, use_file_tran);
      ASSERT_NE(end, ChildEnd::kFailed);
      finished = end == ChildEnd::kFinished;
      Restart();
      EXPECT_EQ(Disagreement(whole), "");
      seen.insert(Contents());
    }
    EXPECT_TRUE(finished);
    // The kills fell before, between and after the renames.
    EXPECT_GE(seen.size(), 3U);
  }

  test_support::TemporaryDirectory folders_;
};

// One test per staging mode, so that each stays within the slow tests' time.
TEST_F(LiveFileSavingCrash, StagedAtTheCommitAKillAnywhereLeavesOldOrWholeFilesAndAttachmentsAllOrNone) {
  KillEverywhere(false);
}

TEST_F(LiveFileSavingCrash, StagedAsTheyComeAKillAnywhereLeavesOldOrWholeFilesAndAttachmentsAllOrNone) {
  KillEverywhere(true);
}

}  // namespace
}  // namespace vantorel
