// A browser's upload stored against the store procedures: the bytes under a
// new stored name, its tblfilestat record with the size and a CRC-64
// computed here bit by bit, the caller's file record; and a failure at each
// step (create, write, staging, records, commit) answering its error and
// leaving nothing of the failing file while an earlier one stays. A large
// body's file gives its bytes from the middle of the file it lies in.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bitwise_crc64.h"
#include "filestores/file_move_finisher.h"
#include "filestores/received_upload.h"
#include "filestores/store_manager.h"
#include "foundation/text/utf.h"
#include "path_noted_calls.h"
#include "platform/owned_descriptor.h"
#include "read_file.h"
#include "scripted_file_calls.h"
#include "system_procedure_live_fixture.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::BitwiseCrc64;
using test_support::FileCallKind;
using test_support::PathNotedCalls;
using test_support::ScriptedFileCalls;

// Flushes only while open: a journal finished with these calls holds its
// finisher until the gate opens (or a minute has passed).
class GatedCalls final : public NSquemot::FileMoveCalls {
 public:
  int Fsync(int fd) const override {
    std::unique_lock<std::mutex> lock(mutex_);
    (void)opened_.wait_for(lock, std::chrono::minutes(1), [this] { return open_; });
    lock.unlock();
    return FileMoveCalls::Fsync(fd);
  }
  void Set(bool open) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      open_ = open;
    }
    opened_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable opened_;
  bool open_ = true;
};

// Fails with EIO each flush of a file or folder whose path `fails` picks.
class FlushFailingCalls final : public NSquemot::FileMoveCalls {
 public:
  explicit FlushFailingCalls(std::function<bool(const std::string&)> fails) : fails_(std::move(fails)) {}
  int Fsync(int fd) const override {
    std::error_code error;
    if (fails_ && fails_(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string())) {
      errno = EIO;
      return -1;
    }
    return FileMoveCalls::Fsync(fd);
  }

 private:
  std::function<bool(const std::string&)> fails_;
};

class LiveReceivedUpload : public test_support::LiveSystemProcedures {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
    if (HasFatalFailure()) return;
    Run(db_, u"DELETE FROM tblstores");
    Run(db_, (u"INSERT INTO tblstores (sid, name, path, crdt, chdt, prior, reserve) VALUES (0, 'S0', '" +
              NSquemot::ToUtf16(store_.path()) + u"/', LOCALTIMESTAMP, LOCALTIMESTAMP, (-9223372036854775807 - 1), 0)")
                 .c_str());
    std::string path = "files/";
    ASSERT_TRUE(stores_.LoadStores(db_, path, &log_)) << test_support::Joined(log_);
  }

  // With `from_file` the bytes also lie inside a file of their own, between
  // a head and a tail, as a file part lies in a large body's temporary.
  ReceivedUploadError Store(std::string_view data, std::u16string_view extension, std::u16string_view name,
                            NewStoredFile& stored, bool from_file = false,
                            const NSquemot::FileMoveCalls& calls = NSquemot::SystemFileMoveCalls(),
                            FileMoveFinisher* finisher = nullptr) {
    ReceivedUpload upload{data, extension, 7, name};
    NSquemot::OwnedDescriptor body;
    if (from_file) {
      const std::string path = bodies_ / "body";
      std::ofstream(path, std::ios::binary) << "--head\r\n" << data << "\r\n--tail";
      body.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      EXPECT_TRUE(body.valid());
      upload.data_file = body.get();
      upload.data_offset = 8;
    }
    return StoreReceivedUpload(stores_, db_, &log_, upload, stored, calls, finisher);
  }

  test_support::RowSet Rows(const char16_t* query) {
    EXPECT_TRUE(db_.ExecDirect(&log_, query)) << test_support::Joined(log_);
    test_support::RowSet rows = test_support::ReadRows(db_);
    (void)db_.ResetStatement(&log_, false);
    return rows;
  }

  // Every regular file beneath the store root, relative to it.
  std::vector<std::string> FilesInStore() const {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(store_.path())) {
      if (entry.is_regular_file()) files.push_back(std::filesystem::relative(entry.path(), store_.path()).string());
    }
    return files;
  }

  test_support::TemporaryDirectory store_;
  test_support::TemporaryDirectory bodies_;
  NumberedStoreManager stores_{u"files/", nullptr};
};

TEST_F(LiveReceivedUpload, TheBytesAndBothRecordsUnderANewName) {
  struct Row {
    const char* what;
    std::string data;
    std::u16string extension;
    std::u16string name;
    std::u16string stored_extension;
    bool from_file;
  };
  const Row rows[] = {
      {"with its extension", "hello\r\n", u"txt", u"a.txt", u".txt", false},
      {"an over-long extension is left off", "x", u"abcdefgh", u"a.abcdefgh", u"", false},
      {"an extension a name cannot hold is left off", "y", u"t?t", u"b.t?t", u"", false},
      {"an empty file", "", u"", u"empty", u"", false},
      {"a Czech name as sent", std::string(3 << 20, 'z'), u"bin", u"P\u0159\u00edloha.bin", u".bin", false},
      {"copied from the middle of a body's file", std::string(3 << 20, 'q') + "end", u"bin", u"big.bin", u".bin", true},
      {"an empty file from a body's file", "", u"", u"nothing", u"", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Run(db_, u"DELETE FROM tblfilestat");
    Run(db_, u"DELETE FROM tblfiles");
    for (const std::string& file : FilesInStore()) std::filesystem::remove(store_ / file);
    NewStoredFile stored;
    ASSERT_EQ(Store(row.data, row.extension, row.name, stored, row.from_file), ReceivedUploadError::kNone)
        << test_support::Joined(log_);
    EXPECT_TRUE(IsNumberedStoredName(stored.stored_name));
    EXPECT_TRUE(stored.stored_name.ends_with(row.stored_extension));
    EXPECT_EQ(stored.file_name, u"files/" + stored.stored_name);
    const std::string name = NSquemot::ToUtf8(stored.stored_name);
    EXPECT_TRUE(test_support::ReadFile(store_.path() + "/" + name) == row.data);
    const auto records = Rows(u"SELECT name, size, crc FROM tblfilestat");
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0][0].value_or(""), name);
    EXPECT_EQ(records[0][1].value_or(""), std::to_string(row.data.size()));
    EXPECT_EQ(records[0][2].value_or(""), std::to_string(BitwiseCrc64(row.data)));
    const auto files = Rows(u"SELECT name, uid, filename, CASE WHEN sys THEN 1 ELSE 0 END FROM tblfiles");
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(files[0][0].value_or(""), name);
    EXPECT_EQ(files[0][1].value_or(""), "7");
    EXPECT_EQ(files[0][2].value_or(""), NSquemot::ToUtf8(row.name));
    EXPECT_EQ(files[0][3].value_or(""), "1");
    // Only the stored file: no temporary, no staged copy, no journal.
    EXPECT_EQ(FilesInStore(), std::vector<std::string>{name});
  }
}

// With a finisher an upload is answered after three flushes, two of them
// at a time: its data on the uploading thread while the staging's thread
// flushes the journal and then the stored file's folder. The finisher
// removes the upload's file and empties the journal on disk, the one flush
// it makes (it stands for the commit mark's), and lends the journal to the
// next upload, whose journal name is on disk already.
TEST_F(LiveReceivedUpload, OnAFinisherUploadsShareAnEmptiedJournalAndFlushTheirDataBesideIt) {
  // The calls outlive the finisher, which keeps journals using them.
  const PathNotedCalls calls;
  GatedCalls gate;
  const test_support::TemporaryDirectory elsewhere;
  FileMoveFinisher finisher;
  const std::filesystem::path journals = store_ / kJournalFolder;
  std::string journal;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("upload " + std::to_string(i + 1));
    // The finisher is held in another journal's tail while the upload
    // runs: what the upload flushes is all it waited for.
    std::unique_ptr<FileMoveJournal> holder =
        finisher.TakeEmptied(elsewhere.path(), "", JournalSources::kUploadFolder, gate);
    if (!holder) holder = std::make_unique<FileMoveJournal>(elsewhere.path(), "", gate);
    ASSERT_EQ(holder->Begin(), 0);
    gate.Set(false);
    ASSERT_EQ(holder->MarkCommitted(CommitMarkFlush::kByFinish), 0);
    finisher.Hand(std::move(holder));
    const std::string data = "bytes of upload " + std::to_string(i);
    NewStoredFile stored;
    const ReceivedUploadError error = Store(data, u"txt", u"a.txt", stored, false, calls, &finisher);
    const auto answered_steps = calls.Take();
    gate.Set(true);
    finisher.Drain();
    const auto finished_steps = calls.Take();
    ASSERT_EQ(error, ReceivedUploadError::kNone) << test_support::Joined(log_);
    EXPECT_EQ(test_support::ReadFile(store_.path() + "/" + NSquemot::ToUtf8(stored.stored_name)), data);
    const auto emptied =
        std::find_if(finished_steps.begin(), finished_steps.end(), [](const auto& step) { return step.first == 't'; });
    ASSERT_NE(emptied, finished_steps.end()) << "the journal was not emptied";
    if (journal.empty()) journal = emptied->second;
    EXPECT_EQ(emptied->second, journal) << "another journal than the kept one";
    const auto named = [&](const std::vector<std::pair<char, std::string>>& steps) {
      std::vector<std::string> names;
      for (const auto& [kind, path] : steps) {
        const char* what =
            path == journal                                        ? "journal"
            : path == journals.string()                            ? "journal folder"
            : path == store_.path()                                ? "store"
            : path.find("/.upload/") != std::string::npos          ? "upload's file"
            : path.ends_with("/.upload")                           ? "upload folder"
            : path.ends_with(NSquemot::ToUtf8(stored.stored_name)) ? "stored file"
            : std::filesystem::path(store_.path() + "/" + NSquemot::ToUtf8(stored.stored_name)).parent_path() == path
                ? "stored file's folder"
                : "other";
        names.push_back(std::string(1, kind) + " " + what);
      }
      return names;
    };
    // The data's flush on the uploading thread, in any order with the
    // staging's, which keeps the journal's order.
    std::vector<std::string> staging = named(answered_steps);
    EXPECT_EQ(std::count(staging.begin(), staging.end(), "f upload's file"), 1);
    staging.erase(std::remove(staging.begin(), staging.end(), "f upload's file"), staging.end());
    std::vector<std::string> expected_staging = {"f journal", "f stored file's folder"};
    // The first journal's name is flushed once, with the store's folder
    // that gained ".txn".
    if (i == 0) expected_staging.insert(expected_staging.begin(), {"f journal folder", "f store"});
    EXPECT_EQ(staging, expected_staging);
    EXPECT_EQ(named(finished_steps), (std::vector<std::string>{"u upload's file", "t journal", "f journal"}));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(journals)) names.push_back(entry.path());
    EXPECT_EQ(names, std::vector<std::string>{journal});
    EXPECT_EQ(std::filesystem::file_size(journal), 0u);
  }
}

TEST_F(LiveReceivedUpload, AFailingStepLeavesNothingOfItsFileAndKeepsTheEarlierOne) {
  Run(db_,
      u"CREATE FUNCTION vt_refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$ LANGUAGE plpgsql");
  struct Row {
    const char* what;
    long at;
    FileCallKind kind;
    const char16_t* trigger;  // made before the failing upload, dropped after
    ReceivedUploadError error;
    bool from_file;
    // Set: the flushes of the paths it picks fail, not the call `at`.
    std::function<bool(const std::string&)> failing_flush = {};
  };
  const std::string stored_folder = store_.path() + "/000000000/000000000";
  const Row rows[] = {
      {"create", 1, FileCallKind::kOpen, nullptr, ReceivedUploadError::kCreate, false},
      {"write", 1, FileCallKind::kWrite, nullptr, ReceivedUploadError::kWrite, false},
      {"the copy from a body's file", 1, FileCallKind::kWrite, nullptr, ReceivedUploadError::kWrite, true},
      {"staging", 1, FileCallKind::kLink, nullptr, ReceivedUploadError::kWrite, false},
      {"the first flush", 1, FileCallKind::kFsync, nullptr, ReceivedUploadError::kWrite, false},
      {"flushing the upload's data", 0, FileCallKind::kAny, nullptr, ReceivedUploadError::kWrite, false,
       [](const std::string& path) { return path.find("/.upload/u") != std::string::npos; }},
      {"flushing the journal", 0, FileCallKind::kAny, nullptr, ReceivedUploadError::kWrite, false,
       [](const std::string& path) { return path.find("/.txn/") != std::string::npos; }},
      {"flushing the stored file's folder", 0, FileCallKind::kAny, nullptr, ReceivedUploadError::kWrite, false,
       [&](const std::string& path) { return path == stored_folder; }},
      {"the store record", 0, FileCallKind::kAny,
       u"CREATE TRIGGER vt_fail BEFORE INSERT ON tblfilestat FOR EACH ROW EXECUTE FUNCTION vt_refuse()",
       ReceivedUploadError::kDatabase, false},
      {"the file record", 0, FileCallKind::kAny,
       u"CREATE TRIGGER vt_fail BEFORE INSERT ON tblfiles FOR EACH ROW EXECUTE FUNCTION vt_refuse()",
       ReceivedUploadError::kDatabase, false},
      {"the commit", 0, FileCallKind::kAny,
       u"CREATE CONSTRAINT TRIGGER vt_fail AFTER INSERT ON tblfiles DEFERRABLE INITIALLY DEFERRED "
       u"FOR EACH ROW EXECUTE FUNCTION vt_refuse()",
       ReceivedUploadError::kDatabase, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Run(db_, u"DELETE FROM tblfilestat");
    Run(db_, u"DELETE FROM tblfiles");
    for (const std::string& file : FilesInStore()) std::filesystem::remove(store_ / file);
    NewStoredFile earlier;
    ASSERT_EQ(Store("first", u"txt", u"first.txt", earlier), ReceivedUploadError::kNone);
    const std::string earlier_name = NSquemot::ToUtf8(earlier.stored_name);
    if (row.trigger != nullptr) Run(db_, row.trigger);
    const ScriptedFileCalls scripted(row.at, EIO, row.kind);
    const FlushFailingCalls by_path(row.failing_flush);
    const NSquemot::FileMoveCalls& calls =
        row.failing_flush ? static_cast<const NSquemot::FileMoveCalls&>(by_path) : scripted;
    NewStoredFile failing;
    EXPECT_EQ(Store("second", u"txt", u"second.txt", failing, row.from_file, calls), row.error);
    // A failed commit gives the connection up, as the request loop finds it.
    if (!db_.IsConnected()) ASSERT_TRUE(db_.Connect(scratch_params_, name_.c_str()));
    if (row.trigger != nullptr) {
      Run(db_, u"DROP TRIGGER IF EXISTS vt_fail ON tblfilestat");
      Run(db_, u"DROP TRIGGER IF EXISTS vt_fail ON tblfiles");
    }
    EXPECT_EQ(Rows(u"SELECT name FROM tblfilestat").size(), 1U);
    EXPECT_EQ(Rows(u"SELECT name FROM tblfiles").size(), 1U);
    EXPECT_EQ(FilesInStore(), std::vector<std::string>{earlier_name});
    EXPECT_TRUE(test_support::ReadFile(store_ / earlier_name) == "first");
  }
}

}  // namespace
}  // namespace vantorel
