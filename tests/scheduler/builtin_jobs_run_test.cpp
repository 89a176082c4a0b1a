// What the four built-in jobs do when they run, on a fake instance: the
// statistics roll-over after a cache-trim pass, the two request bits under
// the start-up lock, and Delete Files on temporary folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/text/utf.h"
#include "model/job_world.h"
#include "scheduler/builtin_jobs.h"
#include "server_core/files/delete_directory_tree.h"

namespace vantorel {
namespace {

using test_support::FakeJobHost;

// Stands in for the instance and notes calls as texts in the order they arrive, so a test can
// compare the whole sequence at once.
class FakeBuiltInWork final : public BuiltInJobHost {
 public:
  bool TrimPassRunning() override {
    events.push_back("trim?");
    // The left test keeps the counter from going below zero, and the right one is there for its
    // decrement. Starting at 3, the answers are true, true, true and then false for good.
    return trim_polls_left > 0 && trim_polls_left-- > 0;
  }
  // One millisecond keeps the row with the endless pass short, as the job may wait this long
  // between polls.
  std::chrono::milliseconds TrimWaitStep() const override { return std::chrono::milliseconds(1); }
  void NextStatisticsSlot() override { events.push_back("next slot"); }
  std::shared_mutex* StartupLock() override { return has_context ? &startup_lock : nullptr; }
  void RaiseRequest(BuiltInJob job) override { events.push_back(std::string("raise ") + BuiltInJobName(job)); }
  // The path comes from the pair's first part and overwrites the one in the directory, so tests
  // leave that field empty. Each visitor call gets a local copy, valid only during the call.
  void VisitDeleteFilesDirectories(const std::function<void(const DeleteFilesDirectory&)>& visit) override {
    for (const auto& [path, directory] : directories) {
      DeleteFilesDirectory visited = directory;
      visited.path = path;
      visit(visited);
    }
  }

  int trim_polls_left = 0;  // polls that still see the pass running
  bool has_context = true;
  std::shared_mutex startup_lock;
  std::vector<std::pair<std::u16string, DeleteFilesDirectory>> directories;
  std::vector<std::string> events;
};

TEST(BuiltInJobRun, CollectStatisticsWaitsForTheTrimPassThenMovesOn) {
  struct Case {
    const char* name;
    int trim_polls;
    // Counts the final "no" as well: three answers of "still running" and one of "ended" make 4.
    // For the pass that does not end, the job gives up after kTrimEndWaitSteps polls.
    size_t polls;  // how often the job asks
  };
  const std::vector<Case> cases = {
      {"no trim pass", 0, 1},
      {"a pass that ends after three steps", 3, 4},
      {"a pass that does not end", 1000, kTrimEndWaitSteps},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeJobHost host;
    JobScheduler scheduler(host);
    // Declared before the job, which receives a pointer to it, and so destroyed after it.
    FakeBuiltInWork work;
    work.trim_polls_left = c.trim_polls;
    std::unique_ptr<Job> job = MakeBuiltInJob(BuiltInJob::kCollectStatistics, host, scheduler, &work);
    EXPECT_EQ(NSquemot::ToUtf8(job->name), "Collect Statistics");
    EXPECT_EQ(job->type, kJobTypeInThread);
    EXPECT_TRUE(job->Execute());
    std::vector<std::string> expected(c.polls, "trim?");
    // The slot change comes last and exactly once, even when the trim pass was still running at
    // the last poll.
    expected.emplace_back("next slot");
    EXPECT_EQ(work.events, expected);
  }
}

TEST(BuiltInJobRun, TheRequestBitsWaitWhileTheStartUpLockIsHeldForWriting) {
  enum class Hold { kFree, kShared, kExclusive, kNoContext };
  struct Case {
    const char* name;
    BuiltInJob job;
    Hold hold;
    // Another reader does not stop the request, but a writer does, and so does a missing lock.
    bool raised;
  };
  const std::vector<Case> cases = {
      {"resync, lock free", BuiltInJob::kResyncIdentities, Hold::kFree, true},
      {"resync, lock read by another", BuiltInJob::kResyncIdentities, Hold::kShared, true},
      {"resync, lock written", BuiltInJob::kResyncIdentities, Hold::kExclusive, false},
      {"resync, no context", BuiltInJob::kResyncIdentities, Hold::kNoContext, false},
      {"registrations, lock free", BuiltInJob::kDeleteRegistrations, Hold::kFree, true},
      {"registrations, lock written", BuiltInJob::kDeleteRegistrations, Hold::kExclusive, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeJobHost host;
    JobScheduler scheduler(host);
    FakeBuiltInWork work;
    work.has_context = c.hold != Hold::kNoContext;
    std::unique_ptr<Job> job = MakeBuiltInJob(c.job, host, scheduler, &work);
    // The holds belong to another thread, as the instance's would.
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool release = false;
    std::thread holder([&] {
      // Both guards start without the lock, and at most one of them takes it below. Their
      // destructors give it back when the thread ends.
      std::unique_lock<std::shared_mutex> exclusive(work.startup_lock, std::defer_lock);
      std::shared_lock<std::shared_mutex> shared(work.startup_lock, std::defer_lock);
      if (c.hold == Hold::kExclusive) exclusive.lock();
      if (c.hold == Hold::kShared) shared.lock();
      std::unique_lock<std::mutex> lock(mutex);
      // Set only after the start-up lock is taken, so the job cannot run before the hold is in
      // place. Both sides wait with a predicate, so a notification sent before the other side
      // waits is not lost.
      held = true;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    });
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return held; });
    }
    // The holder lets go only after this call returns. A job that blocked on the lock would
    // therefore hang the test in the exclusive case, so Execute has to return true without waiting
    // for it.
    EXPECT_TRUE(job->Execute());
    {
      const std::lock_guard<std::mutex> lock(mutex);
      release = true;
    }
    changed.notify_all();
    // Once the thread has ended, its holds are gone, so a lock still taken after this could only
    // be the job's.
    holder.join();
    const std::vector<std::string> expected =
        c.raised ? std::vector<std::string>{std::string("raise ") + BuiltInJobName(c.job)} : std::vector<std::string>{};
    EXPECT_EQ(work.events, expected);
    // The job left the lock as it found it.
    EXPECT_TRUE(work.startup_lock.try_lock());
    // Has to be released before `work` goes out of scope, as destroying a locked mutex is
    // undefined.
    work.startup_lock.unlock();
  }
}

TEST(BuiltInJobRun, TheCutOffLiesWholeDaysBeforeNow) {
  // File times count in units of 100 nanoseconds, 10,000,000 to the second, so a day is
  // 864,000,000,000 units. The first argument of DeleteFilesCutOff is in seconds since 1970, the
  // second in days.
  const uint64_t day = uint64_t{86400} * 10000000;
  EXPECT_EQ(DeleteFilesCutOff(0, 0), kFileTimeUnixEpoch);
  EXPECT_EQ(DeleteFilesCutOff(1, 1), kFileTimeUnixEpoch + 10000000 - day);
  EXPECT_EQ(DeleteFilesCutOff(1773000000, 255), kFileTimeUnixEpoch + uint64_t{1773000000} * 10000000 - 255 * day);
  // Far times neither overflow nor wrap.
  const int64_t far = int64_t{1} << 40;
  // 2^40 seconds times 10,000,000 is about 1.1e19. That is beyond the signed 64-bit limit of about
  // 9.2e18 but within the unsigned one of about 1.8e19, so the multiplication has to be unsigned.
  EXPECT_EQ(DeleteFilesCutOff(far, 7), kFileTimeUnixEpoch + static_cast<uint64_t>(far) * 10000000 - 7 * day);
}

class DeleteFilesRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters
    // in place.
    char pattern[] = "/tmp/vantorel-delete-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // File ages are counted back from this same value, so the files and the fake host agree on
    // what "now" is.
    host_.now = static_cast<int64_t>(std::time(nullptr));
  }
  // remove_all deletes a link itself and does not descend into its target.
  void TearDown() override { std::filesystem::remove_all(root_); }

  // A file `days` days old.
  void File(const std::string& path, int days) {
    const std::filesystem::path full = root_ / path;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full) << "x";
    const int64_t when = host_.now - int64_t{days} * 86400;
    // Access and modification time are both set. For 3 days that is 259,200 seconds before the
    // host's time.
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, full.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  bool Exists(const std::string& path) const {
    return std::filesystem::exists(std::filesystem::symlink_status(root_ / path));
  }
  std::u16string Path(const std::string& path) const { return NSquemot::ToUtf16((root_ / path).string()); }

  std::filesystem::path root_;
  FakeJobHost host_;
};

TEST_F(DeleteFilesRunTest, OldFilesGoAsEachDirectoryAsks) {
  // "untouched" gets the same files but is not handed to the job below, so its old files show that
  // only listed directories are cleaned.
  for (const char* directory : {"both", "flat", "keepdirs", "untouched"}) {
    // With a limit of 2 days, ages of 3 and 1 lie a full day on either side, so the time the test
    // takes cannot change the outcome.
    File(std::string(directory) + "/old.txt", 3);
    File(std::string(directory) + "/new.txt", 1);
    File(std::string(directory) + "/sub/old.txt", 3);
    // The only file in its folder, so deleting it leaves the folder empty and shows whether empty
    // folders are removed.
    File(std::string(directory) + "/sub/deeper/old.txt", 5);
    File(std::string(directory) + "/sub/new.txt", 1);
    File(std::string(directory) + "/.hidden/old.txt", 3);
  }
  // A link to a folder outside, whose old file must stay.
  File("outside/old.txt", 9);
  ASSERT_EQ(symlink((root_ / "outside").c_str(), (root_ / "both/link").c_str()), 0);

  JobScheduler scheduler(host_);
  FakeBuiltInWork work;
  // After the empty path come the age limit in days and two switches. The first makes the job
  // enter subfolders: without it, flat/sub/old.txt stays. The second removes emptied folders:
  // without it, keepdirs/sub/deeper stays although its file is gone.
  work.directories = {{Path("both"), {{}, 2, true, true}},
                      {Path("flat"), {{}, 2, false, true}},
                      {Path("keepdirs"), {{}, 2, true, false}}};
  std::unique_ptr<Job> job = MakeBuiltInJob(BuiltInJob::kDeleteFiles, host_, scheduler, &work);
  EXPECT_TRUE(job->Execute());

  struct Expectation {
    const char* path;
    bool exists;
  };
  const std::vector<Expectation> expected = {
      {"both/old.txt", false},
      {"both/new.txt", true},
      {"both/sub/old.txt", false},
      {"both/sub/deeper", false},
      {"both/sub/new.txt", true},
      {"both/.hidden/old.txt", true},
      {"outside/old.txt", true},
      {"flat/old.txt", false},
      {"flat/new.txt", true},
      {"flat/sub/old.txt", true},
      {"flat/sub/deeper/old.txt", true},
      {"keepdirs/old.txt", false},
      {"keepdirs/sub/old.txt", false},
      {"keepdirs/sub/deeper", true},
      {"keepdirs/sub/deeper/old.txt", false},
      {"keepdirs/sub/new.txt", true},
      {"untouched/old.txt", true},
      {"untouched/sub/deeper/old.txt", true},
  };
  for (const Expectation& e : expected) EXPECT_EQ(Exists(e.path), e.exists) << e.path;
}

}  // namespace
}  // namespace vantorel
