// The three passes of the record upgrade on the private PostgreSQL cluster:
// what each writes for every worker count, the block edges and their
// progress lines, names that lead out of a store, failures at every step,
// a stop from another thread, workers that do not start, and a file over
// 4 GiB.
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "crc64_zero_run.h"
#include "foundation/thread/thread_registry.h"
#include "record_upgrade_fixture.h"

namespace vantorel {
namespace {

using test_support::Joined;

constexpr uint32_t kMsgNotInAnyStore = 1000012;
constexpr uint32_t kMsgNotReadWhole = 1000013;
constexpr uint32_t kMsgUpgradeCount = 1000130;
constexpr uint32_t kMsgCopyNotCreated = 1000136;
constexpr uint32_t kMsgCopyNotWritten = 1000137;
constexpr uint32_t kMsgConnectionGone = 1000088;

std::string UpgradeContent(int i) { return "content of file " + std::to_string(i) + std::string(i * 37 % 5000, 'x'); }

// A numbered stored name.
std::string NumberedName(int middle, int low, const std::string& extension = "") {
  char text[32];
  (void)std::snprintf(text, sizeof text, "000000000/%09d/%09d", middle, low);
  return text + extension;
}

bool IsNumbered(const std::string& name) {
  return name.size() >= 29 && name[9] == '/' && name[19] == '/' &&
         std::all_of(name.begin(), name.begin() + 9, [](char c) { return c >= '0' && c <= '9'; });
}

class FileRecordUpgradeLive : public test_support::RecordUpgradeLiveBase {
 protected:
  void RunThePasses(NumberedStoreManager& manager);

  // Every reference of both databases names a stored file whose content is
  // the one `originals` gives for the reference's original name; answers
  // the stored names by original.
  void ExpectReferencesKeepContent(const std::map<int64_t, std::string>& originals_by_key,
                                   const std::map<std::string, std::string>& contents) {
    const std::vector<std::string> main = References(db_);
    const std::vector<std::string> archive = References(archive_);
    ASSERT_EQ(main.size(), originals_by_key.size());
    std::size_t at = 0;
    for (const auto& [key, original] : originals_by_key) {
      SCOPED_TRACE(original);
      const std::string& now = main[at];
      EXPECT_EQ(archive[at], now) << "both databases name the same file";
      ++at;
      ASSERT_EQ(now.rfind("files/", 0), 0u) << now;
      const std::string relative = now.substr(6);
      const auto content = contents.find(original);
      if (content == contents.end()) {
        EXPECT_EQ(now, original) << "a reference without a file stays";
        continue;
      }
      // The first store in map order that holds the name is the one read.
      bool found = false;
      for (const int64_t store : {0, 1}) {
        if (!found && std::filesystem::exists(Root(store) + relative)) {
          EXPECT_EQ(test_support::ReadFile(Root(store) + relative), content->second);
          found = true;
        }
      }
      EXPECT_TRUE(found) << now;
    }
  }
};

// The register, the duplicates and the rest pass one after the other, as
// the start-up runs them; every worker count gives the same rows and the
// same contents behind every reference.
TEST_F(FileRecordUpgradeLive, ThePassesRegisterRelocateAndDropForEveryWorkerCount) {
  for (const uint32_t workers : {0u, 1u, 4u, 256u}) {
    SCOPED_TRACE(workers);
    for (Database* database : {&db_, &archive_}) Run(*database, u"DELETE FROM rt_invoice_files");
    Run(db_, u"DELETE FROM tblfilestat");
    for (const int64_t store : {0, 1}) {
      std::filesystem::remove_all(Root(store));
      std::filesystem::create_directories(Root(store));
    }
    ClearPassLog();
    RunThePasses(Manager(workers));
    if (HasFatalFailure()) return;
  }
}

void FileRecordUpgradeLive::RunThePasses(NumberedStoreManager& manager) {
  std::map<std::string, std::string> contents;  // by original reference
  std::map<int64_t, std::string> originals;     // by row key
  int64_t key = 1;
  const auto reference = [&](const std::string& name, int64_t store, const std::string& content, bool make = true) {
    if (make) {
      PutFile(store, name, content);
      contents["files/" + name] = content;
    }
    originals[key] = "files/" + name;
    AddReference(db_, key, "files/" + name);
    AddReference(archive_, key, "files/" + name);
    ++key;
  };
  // Numbered references: the first two lie up to the start name and stay
  // unrecorded; the rest are registered from the store that holds them,
  // store 0 first when both hold one.
  reference(NumberedName(0, 1, ".pdf"), 0, UpgradeContent(1));
  reference(NumberedName(0, 2), 1, UpgradeContent(2));
  std::vector<std::string> registered;
  for (int i = 3; i < 48; ++i) {
    const int64_t store = i % 2;
    reference(NumberedName(0, i, ".txt"), store, UpgradeContent(i));
    registered.push_back(RecordLine(NumberedName(0, i, ".txt"), UpgradeContent(i), store));
  }
  PutFile(1, NumberedName(0, 4, ".txt"), "the later store's copy");
  // A duplicate pair by its first 29 characters, and one whose later name
  // has no file.
  reference(NumberedName(1, 5, ".doc"), 1, "first of a pair");
  reference(NumberedName(1, 5, ".rtf"), 1, "second of a pair");
  registered.push_back(RecordLine(NumberedName(1, 5, ".doc"), "first of a pair", 1));
  registered.push_back(RecordLine(NumberedName(1, 5, ".rtf"), "second of a pair", 1));
  reference(NumberedName(1, 6, ".a"), 0, "kept");
  registered.push_back(RecordLine(NumberedName(1, 6, ".a"), "kept", 0));
  AddStoredRecord(NumberedName(1, 6, ".b"), 0);  // no store holds it
  // Old-style references with the extension rule cases, and one missing.
  reference("old/report.pdf", 0, "a report");
  reference("dir.v2/plain", 1, "no extension: a dot before a separator");
  reference("scan.verylongextension", 0, "an extension over six characters");
  reference("noextension", 1, "no dot");
  reference("gone.txt", 0, "", false);
  Run(db_, u"INSERT INTO tblfiles (name, uid, dt, filename, sys) VALUES ('left over', 1, LOCALTIMESTAMP, 'x', false)");

  std::sort(registered.begin(), registered.end());
  ASSERT_TRUE(RegisterPass("files/" + NumberedName(0, 2))) << Joined(PassLog());
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tblfiles"), 0) << "emptied before the pass";
  std::vector<std::string> expected = registered;
  expected.insert(expected.begin(), NumberedName(1, 6, ".b") + " 1 1 0");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(StoredRecords(), expected);

  // A temporary record of an old-style name follows it.
  Run(db_,
      u"INSERT INTO tblfiles (name, uid, dt, filename, sys) VALUES ('old/report.pdf', 1, LOCALTIMESTAMP, 'r', false)");
  std::string counters;
  ASSERT_TRUE(manager.LoadCounters(db_, counters, &log_));
  ASSERT_TRUE(DuplicatesPass()) << Joined(PassLog());
  // The later duplicate got a new name in its store; its old row and the
  // record of the missing duplicate are gone.
  const std::vector<std::string> after_duplicates = StoredRecords();
  EXPECT_EQ(after_duplicates.size(), registered.size());
  for (const std::string& gone : {NumberedName(1, 5, ".rtf"), NumberedName(1, 6, ".b")}) {
    EXPECT_TRUE(std::none_of(after_duplicates.begin(), after_duplicates.end(), [&](const std::string& line) {
      return line.rfind(gone + " ", 0) == 0;
    })) << gone;
  }
  EXPECT_FALSE(std::filesystem::exists(Root(1) + NumberedName(1, 5, ".rtf")));
  EXPECT_TRUE(std::filesystem::exists(Root(1) + NumberedName(1, 5, ".doc")));

  ClearPassLog();
  ASSERT_TRUE(RestPass()) << Joined(PassLog());
  EXPECT_EQ(PassLog().Texts(kMsgNotInAnyStore), std::vector<std::string>{"files/gone.txt"});
  ExpectReferencesKeepContent(originals, contents);
  const std::vector<std::string> main = References(db_);
  const auto now_of = [&](const std::string& original) {
    for (const auto& [row, name] : originals) {
      if (name == original) return main[static_cast<std::size_t>(row - 1)];
    }
    return std::string();
  };
  // The extension rule: kept when the part after the last dot holds no
  // separator, cut to six characters.
  const struct {
    const char* original;
    const char* ends;
    int64_t store;
  } relocated[] = {
      {"files/old/report.pdf", ".pdf", 0},
      {"files/dir.v2/plain", "", 1},
      {"files/scan.verylongextension", ".verylo", 0},
      {"files/noextension", "", 1},
  };
  for (const auto& c : relocated) {
    SCOPED_TRACE(c.original);
    const std::string now = now_of(c.original);
    const std::string stored = now.substr(6);
    EXPECT_TRUE(IsNumbered(stored)) << now;
    EXPECT_EQ(stored.substr(29), c.ends);
    EXPECT_FALSE(std::filesystem::exists(Root(c.store) + std::string(c.original).substr(6))) << "the old file is gone";
    EXPECT_EQ(
        QueryInt(db_, (u"SELECT count(*)::integer FROM tblfilestat WHERE sid = " +
                       NSquemot::ToUtf16(std::to_string(c.store)) + u" AND name = '" + NSquemot::ToUtf16(stored) + u"'")
                          .c_str()),
        1);
  }
  EXPECT_EQ(now_of("files/gone.txt"), "files/gone.txt") << "a missing file keeps its reference";
  EXPECT_EQ(Texts(db_, u"SELECT name FROM tblfiles"),
            std::vector<std::string>{now_of("files/old/report.pdf").substr(6)});
  // Every file is present once: referenced or recorded, never both lost.
  EXPECT_EQ(StoredRecords().size(), registered.size() + 4);
}

TEST_F(FileRecordUpgradeLive, BlockEdgesAndProgressLines) {
  const struct {
    int rows;
    std::vector<std::string> progress;
  } cases[] = {
      {0, {"0"}},        {1, {"0", "1"}},   {19, {"0", "19"}},
      {20, {"0", "20"}}, {21, {"0", "21"}}, {2000, {"0", "2000", "2000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    // The archive lists the references of every document version.
    Run(archive_, u"DELETE FROM rt_invoice_files");
    Run(db_, u"DELETE FROM tblfilestat");
    (void)Manager(0);
    for (int i = 1; i <= c.rows; ++i) PutFile(0, NumberedName(2, i), "r" + std::to_string(i));
    AddNumberedReferences(archive_, c.rows, "files/000000000/000000002/");
    ClearPassLog();
    ASSERT_TRUE(RegisterPass("files/")) << Joined(PassLog());
    EXPECT_EQ(PassLog().Texts(kMsgUpgradeCount), c.progress);
    EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tblfilestat"), c.rows);
    if (c.rows > 0 && QueryInt(db_, u"SELECT count(*)::integer FROM tblfilestat") > 0) {
      EXPECT_EQ(StoredRecords().back(), RecordLine(NumberedName(2, c.rows), "r" + std::to_string(c.rows), 0));
    }
  }
}

// Listed names that lead out of the store are never read, copied or
// deleted; a link that stays inside is followed.
TEST_F(FileRecordUpgradeLive, NamesLeadingOutOfAStoreAreRefused) {
  const std::string sentinel = outside_->path() + "/sentinel.txt";
  std::ofstream(sentinel) << "outside the stores";
  PutFile(0, "inside/target.txt", "reached through a link");
  std::filesystem::create_symlink(sentinel, Root(0) + "out.txt");
  std::filesystem::create_symlink("inside/target.txt", Root(0) + "in.txt");
  const std::string climb = std::filesystem::relative(sentinel, Root(0)).string();
  const struct {
    std::string reference;
    bool refused;
  } cases[] = {
      {"files/..", true},      {"files/" + climb, true}, {"files/" + sentinel, true},
      {"files/out.txt", true}, {"files/in.txt", false},
  };
  int64_t key = 1;
  for (const auto& c : cases) {
    AddReference(db_, key, c.reference);
    AddReference(archive_, key, c.reference);
    ++key;
  }
  (void)Manager(4);
  ASSERT_TRUE(RestPass()) << Joined(PassLog());
  std::vector<std::string> refused;
  for (const auto& c : cases) {
    if (c.refused) refused.push_back(c.reference);
  }
  std::vector<std::string> logged = PassLog().Texts(kMsgNotInAnyStore);
  std::sort(logged.begin(), logged.end());
  std::sort(refused.begin(), refused.end());
  EXPECT_EQ(logged, refused);
  EXPECT_EQ(test_support::ReadFile(sentinel), "outside the stores");
  for (const auto& [name, store] : StoredFiles()) {
    EXPECT_NE(test_support::ReadFile(Root(store) + name), "outside the stores") << name;
  }
  const std::vector<std::string> main = References(db_);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].reference);
    if (cases[i].refused) {
      EXPECT_EQ(main[i], cases[i].reference);
    } else {
      ASSERT_TRUE(IsNumbered(main[i].substr(6))) << main[i];
      EXPECT_EQ(test_support::ReadFile(Root(0) + main[i].substr(6)), "reached through a link");
    }
  }
}

// System calls that fail on purpose, and a hook on the n-th read.
class FailingUpgradeCalls : public RecordUpgradeCalls {
 public:
  enum class Fault { kNone, kRead, kShortWrite, kSyncFile, kSync, kWorkerStart };
  ssize_t Read(int fd, void* data, std::size_t size, off_t offset) const override {
    const int read = reads_.fetch_add(1) + 1;
    if (on_read && read == hook_at) on_read();
    if (fault == Fault::kRead && read >= fail_at) {
      errno = EIO;
      return -1;
    }
    return RecordUpgradeCalls::Read(fd, data, size, offset);
  }
  ssize_t Write(int fd, const void* data, std::size_t size, off_t offset) const override {
    const int written = writes_.fetch_add(1) + 1;
    if (fault == Fault::kShortWrite && written >= fail_at) {
      return RecordUpgradeCalls::Write(fd, data, size > 0 ? size - 1 : 0, offset);
    }
    return RecordUpgradeCalls::Write(fd, data, size, offset);
  }
  int SyncFile(int fd) const override {
    const int synced = file_syncs_.fetch_add(1) + 1;
    if (fault == Fault::kSyncFile && synced >= fail_at) {
      errno = EIO;
      return -1;
    }
    return RecordUpgradeCalls::SyncFile(fd);
  }
  int SyncFileSystem(int folder) const override {
    const int synced = syncs_.fetch_add(1) + 1;
    if (on_sync && synced == sync_hook_at) on_sync();
    if (fault == Fault::kSync && synced >= fail_at) {
      errno = EIO;
      return -1;
    }
    return RecordUpgradeCalls::SyncFileSystem(folder);
  }
  NSquemot::ThreadHandle StartWorker(std::size_t stack_size, NSquemot::ThreadRoutineEx routine,
                                     void* argument) const override {
    const int started = starts_.fetch_add(1) + 1;
    if (fault == Fault::kWorkerStart && started >= fail_at) return {};
    return RecordUpgradeCalls::StartWorker(stack_size, routine, argument);
  }

  Fault fault = Fault::kNone;
  int fail_at = 0;
  int hook_at = 0;
  std::function<void()> on_read;
  int sync_hook_at = 0;
  std::function<void()> on_sync;

 private:
  mutable std::atomic<int> reads_{0};
  mutable std::atomic<int> writes_{0};
  mutable std::atomic<int> syncs_{0};
  mutable std::atomic<int> file_syncs_{0};
  mutable std::atomic<int> starts_{0};
};

// Each failure ends the rest pass with false; the block written before it
// stays written, no old file whose new row was not written is gone, and no
// copy is left without its record.
TEST_F(FileRecordUpgradeLive, AFailureKeepsEarlierBlocksAndLeavesNoCopyWithoutARecord) {
  enum class Cluster { kNone, kNonZero, kTerminate };
  constexpr UpgradeSync kEach = UpgradeSync::kEachFile;
  constexpr UpgradeSync kBlock = UpgradeSync::kFileSystemPerBlock;
  const struct {
    const char* what;
    FailingUpgradeCalls::Fault fault;
    int fail_at;
    Cluster cluster;
    uint32_t message;
    UpgradeSync sync;
  } cases[] = {
      {"existing target", FailingUpgradeCalls::Fault::kNone, 0, Cluster::kNone, kMsgCopyNotCreated, kEach},
      {"short write", FailingUpgradeCalls::Fault::kShortWrite, 25, Cluster::kNone, kMsgCopyNotWritten, kEach},
      {"failed file sync", FailingUpgradeCalls::Fault::kSyncFile, 25, Cluster::kNone, kMsgCopyNotWritten, kEach},
      {"failed file-system sync", FailingUpgradeCalls::Fault::kSync, 2, Cluster::kNone, kMsgCopyNotWritten, kBlock},
      {"failed read", FailingUpgradeCalls::Fault::kRead, 25, Cluster::kNone, kMsgNotReadWhole, kEach},
      {"routine answering non-zero", FailingUpgradeCalls::Fault::kNone, 0, Cluster::kNonZero, 0, kEach},
      {"connection ended", FailingUpgradeCalls::Fault::kNone, 0, Cluster::kTerminate, kMsgConnectionGone, kBlock},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Run(db_, u"DELETE FROM rt_invoice_files");
    Run(archive_, u"DELETE FROM rt_invoice_files");
    Run(db_, u"DELETE FROM tblfilestat");
    std::filesystem::remove_all(Root(0));
    std::filesystem::create_directories(Root(0));
    NumberedStoreManager& manager = Manager(0);
    FailingUpgradeCalls calls;
    calls.fault = c.fault;
    calls.fail_at = c.fail_at;
    manager.set_upgrade_calls(calls);
    manager.set_upgrade_sync(c.sync);
    std::map<std::string, std::string> contents;
    std::map<int64_t, std::string> originals;
    for (int i = 1; i <= 30; ++i) {
      const std::string name = "old/file" + std::to_string(100 + i) + ".dat";
      PutFile(0, name, UpgradeContent(i));
      contents["files/" + name] = UpgradeContent(i);
      originals[i] = "files/" + name;
      AddReference(db_, i, "files/" + name);
      AddReference(archive_, i, "files/" + name);
    }
    if (c.message == kMsgCopyNotCreated) {
      // The name the 25th file would get is taken already.
      std::filesystem::create_directories(Root(0) + NumberedName(0, 0));
      PutFile(0, NumberedName(0, 24, ".dat"), "not the pass's");
    }
    if (c.cluster == Cluster::kNonZero) {
      Run(db_,
          u"CREATE OR REPLACE PROCEDURE public.praddstfile(INOUT return_status integer, IN name text, IN size bigint, "
          u"IN crc bigint, IN sid bigint) LANGUAGE plpgsql AS $$ BEGIN return_status := 0; IF (SELECT count(*) FROM "
          u"tblfilestat) >= 23 THEN return_status := 1; RETURN; END IF; INSERT INTO tblfilestat (name, size, crc, "
          u"first, last, hits, sid, vod) VALUES (name, size, crc, LOCALTIMESTAMP, LOCALTIMESTAMP, 0, sid, 0); END $$");
    }
    if (c.cluster == Cluster::kTerminate) {
      // Once the first block is written (the second block's flush), the
      // praddstfile connection ends.
      const long backend = QueryInt(db_, u"SELECT pg_backend_pid()");
      calls.sync_hook_at = 2;
      calls.on_sync = [this, backend] {
        Run(admin_, (u"SELECT pg_terminate_backend(" + NSquemot::ToUtf16(std::to_string(backend)) + u")").c_str());
      };
    }
    ClearPassLog();
    EXPECT_FALSE(RestPass());
    if (c.message != 0) EXPECT_FALSE(PassLog().Texts(c.message).empty()) << Joined(PassLog());
    if (c.cluster == Cluster::kTerminate) {
      // The fixture's connection is gone: a new one reads what was written.
      db_.Disconnect();
      ASSERT_TRUE(db_.Connect(scratch_params_, name_.c_str()));
    }
    // The first block (20 rows) was written before the failure.
    const long recorded = QueryInt(db_, u"SELECT count(*)::integer FROM tblfilestat");
    EXPECT_GE(recorded, 20);
    EXPECT_LT(recorded, 30);
    ExpectReferencesKeepContent(originals, contents);
    // Every file of the store is referenced, or recorded under its name
    // (the copy whose references did not change yet), or not the pass's.
    std::set<std::string> known;
    for (const std::string& name : References(db_)) known.insert(name.substr(6));
    for (const std::string& name : Texts(db_, u"SELECT name FROM tblfilestat")) known.insert(name);
    for (const auto& [name, store] : StoredFiles()) {
      if (c.message == kMsgCopyNotCreated && name == NumberedName(0, 24, ".dat")) continue;
      EXPECT_TRUE(known.count(name) == 1) << name << " is a copy without a record";
    }
    if (c.message == kMsgCopyNotCreated) {
      EXPECT_EQ(test_support::ReadFile(Root(0) + NumberedName(0, 24, ".dat")), "not the pass's");
    }
  }
}

TEST_F(FileRecordUpgradeLive, AStopFromAnotherThreadWritesTheBlockInHand) {
  NumberedStoreManager& manager = Manager(0);
  for (int i = 1; i <= 60; ++i) PutFile(0, NumberedName(3, i), "s" + std::to_string(i));
  AddNumberedReferences(archive_, 60, "files/000000000/000000003/");
  FailingUpgradeCalls calls;
  std::mutex mutex;
  std::condition_variable asked;
  bool stop_asked = false;
  // The first read of the second block asks another thread to stop the
  // instance and waits until it has.
  calls.hook_at = 21;
  calls.on_read = [&] {
    {
      const std::lock_guard<std::mutex> hold(mutex);
      stop_asked = true;
    }
    asked.notify_all();
    while (!host_->stopping.load()) std::this_thread::yield();
  };
  std::thread stopper([&] {
    std::unique_lock<std::mutex> hold(mutex);
    asked.wait(hold, [&] { return stop_asked; });
    host_->stopping.store(true);
  });
  manager.set_upgrade_calls(calls);
  EXPECT_TRUE(RegisterPass("files/")) << Joined(PassLog());
  stopper.join();
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tblfilestat"), 40);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tblfilestat WHERE name > '000000000/000000003/000000040'"),
            0);
}

TEST_F(FileRecordUpgradeLive, AWorkerThatDoesNotStartEndsThePassWithNoWorkerLeft) {
  NumberedStoreManager& manager = Manager(8);
  PutFile(0, NumberedName(4, 1), "x");
  AddReference(archive_, 1, "files/" + NumberedName(4, 1));
  FailingUpgradeCalls calls;
  calls.fault = FailingUpgradeCalls::Fault::kWorkerStart;
  calls.fail_at = 5;
  manager.set_upgrade_calls(calls);
  const std::size_t threads_before = NSquemot::RegisteredThreadCount();
  EXPECT_FALSE(RegisterPass("files/"));
  EXPECT_EQ(NSquemot::RegisteredThreadCount(), threads_before);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tblfilestat"), 0);
  // The listing's transaction ended with the pass: the archive connection
  // is usable again.
  EXPECT_EQ(QueryInt(archive_, u"SELECT 1"), 1);
}

long PeakResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A sparse file of 4 GiB and one byte is registered with its true size and
// CRC-64, streamed through the worker's buffer.
TEST_F(FileRecordUpgradeLive, AFileOverFourGibibytesIsRegisteredWithItsSizeAndCrc) {
  (void)Manager(1);
  const std::string name = NumberedName(5, 1);
  const int64_t size = (int64_t{4} << 30) + 1;
  std::filesystem::create_directories(std::filesystem::path(Root(1) + name).parent_path());
  {
    std::ofstream file(Root(1) + name, std::ios::binary);
    file.seekp(size - 1);
    file.put('!');
  }
  AddReference(archive_, 1, "files/" + name);
  uint64_t state = test_support::Crc64AfterZeros(NSquemot::kCrc64Start, static_cast<uint64_t>(size - 1));
  (void)NSquemot::Crc64(state, "!", 1);
  const auto crc = static_cast<int64_t>(~state);
  // The peak is counted from here.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = PeakResidentKib();
  ASSERT_TRUE(RegisterPass("files/")) << Joined(PassLog());
  const long grown = PeakResidentKib() - before;
  EXPECT_LT(grown, 64 * 1024) << grown << " KiB";
  EXPECT_EQ(StoredRecords(),
            std::vector<std::string>{name + " " + std::to_string(size) + " " + std::to_string(crc) + " 1"});
}

}  // namespace
}  // namespace vantorel
