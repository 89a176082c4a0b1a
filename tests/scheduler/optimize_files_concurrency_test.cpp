// The optimize-files job on the live server while another thread holds
// what the run needs: the maintenance lock, or a row lock on a reference the
// run changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "database/statements/transaction_scope.h"
#include "optimize_files_fixture.h"

namespace vantorel {
namespace {

// Two stored names in the order prgetstopt returns them, and one content.
const std::string kA = "000000000/000000000/000000001";
const std::string kB = "000000000/000000000/000000002";
const std::string kAlpha = "alpha content of a stored file";

using OptimizeFilesLive = test_support::OptimizeFilesLiveBase;

TEST_F(OptimizeFilesLive, WaitForLockWaitsUntilTheMaintenanceLockIsFree) {
  StoreAll({{kA, kAlpha}, {kB, kAlpha}});
  manager_->maintenance_lock().Lock();
  auto job = MakeJob({{"wait-for-lock", "TRUE"}});
  std::atomic<int> answer{-1};
  std::thread run([&] { answer.store(job->Execute() ? 1 : 0); });
  ASSERT_TRUE(Eventually(2083800));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(answer.load(), -1) << "the run went on while the lock was held";
  manager_->maintenance_lock().Unlock();
  run.join();
  EXPECT_EQ(answer.load(), 1) << job_host_.instance_log.Text();
  EXPECT_EQ(References(db_), std::vector<std::string>({"files/" + kA, "files/" + kA}));
  EXPECT_TRUE(MaintenanceLockFree());
}

// A second connection holds the lock of the duplicate's reference row in
// the main database; the change there waits into its time-out.
TEST_F(OptimizeFilesLive, ReferenceChangesAreRetriedAfterATimeOutAndBounded) {
  struct LockCase {
    const char* title;
    bool release;
    bool succeeds;
  };
  const std::vector<LockCase> cases = {
      {"the lock goes after the first time-out", true, true},
      {"the lock stays past every try", false, false},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.title);
    Run(db_, u"DELETE FROM tblfilestat");
    Run(db_, u"DELETE FROM rt_invoice_files");
    Run(archive_, u"DELETE FROM rt_invoice_files");
    job_host_.instance_log.Clear();
    StoreAll({{kA, kAlpha}, {kB, kAlpha}});
    auto locker = std::make_unique<Database>();
    ASSERT_TRUE(locker->Connect(scratch_params_, name_.c_str()));
    auto scope = std::make_unique<TransactionScope>(*locker, true);
    ASSERT_TRUE(locker->ExecDirect(nullptr, u"SELECT psk FROM rt_invoice_files WHERE psk = 2 FOR UPDATE"));
    std::thread releaser;
    if (c.release) {
      releaser = std::thread([&] {
        if (Eventually(2083857)) {
          scope.reset();
          locker.reset();
        }
      });
    }
    EXPECT_EQ(MakeJob({{"query-timeout", "1"}})->Execute(), c.succeeds) << job_host_.instance_log.Text();
    if (releaser.joinable()) releaser.join();
    scope.reset();
    locker.reset();
    const std::vector<std::string> lines = RunLines();
    const auto retries = std::count(lines.begin(), lines.end(), std::string("2083857: 0"));
    if (c.release) {
      EXPECT_GE(retries, 1);
      EXPECT_EQ(lines.back(), "2083801: 1");
      EXPECT_EQ(References(db_), std::vector<std::string>({"files/" + kA, "files/" + kA}));
    } else {
      EXPECT_EQ(retries, kOptimizeChangeAttempts - 1);
      EXPECT_EQ(lines.back(), "2083851: Changing documents");
      EXPECT_EQ(References(db_), std::vector<std::string>({"files/" + kA, "files/" + kB}));
    }
    // A duplicate whose change failed keeps its record for the next run.
    EXPECT_EQ(Records()[1],
              c.succeeds ? Record(kB, kAlpha, "true", true, false) : Record(kB, kAlpha, "-", false, false));
    EXPECT_TRUE(MaintenanceLockFree());
  }
}

}  // namespace
}  // namespace vantorel
