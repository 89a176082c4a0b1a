// The attributes of the optimize-files job and the registration of the
// file-store kinds, without a database: loaded jobs write no row.
#include "scheduler/optimize_files_job.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <string>
#include <utility>
#include <vector>

#include "model/job_world.h"
#include "scheduler/file_store_jobs.h"
#include "scheduler/job_scheduler.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

using test_support::FakeJobHost;
using test_support::JobElement;

// Builds each job through a scheduler's factory on a fake host, so a test sees what registration
// and the attributes alone produce. The host is given no file stores, which the last test depends
// on.
class OptimizeFilesJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetUsers({{7, u"anna", {kRightAdmin}}});
    // The 30 here is the fallback that the cases expect wherever query-timeout is absent or cannot
    // be used; an explicit "0" must override it rather than count as unset.
    host_.MutableSettings().query_timeout = 30;
    // Registration happens once per test, before any job is made, so a test that registers again
    // meets a factory that already has both kinds.
    ASSERT_TRUE(RegisterFileStoreJobs(scheduler_.factory()));
  }
  // A loaded job of `type` from the attributes.
  std::unique_ptr<Job> Loaded(int64_t type, const std::vector<std::pair<const char*, const char*>>& attributes) {
    QDomDocument document;
    JobArguments arguments;
    arguments.host = &host_;
    arguments.scheduler = &scheduler_;
    arguments.element = JobElement(document, attributes);
    arguments.user = 7;
    // A preset id marks the job as loaded; a job created without one is new and gets its id when
    // its row is stored.
    arguments.id = 12;
    arguments.name = u"Nightly";
    return scheduler_.factory().Create(type, arguments);
  }

  FakeJobHost host_;
  // Declared after host_ because it is built from it; members are destroyed in reverse, so the
  // scheduler goes first.
  JobScheduler scheduler_{host_};
};

TEST_F(OptimizeFilesJobTest, AttributesSetTheRunOrMakeTheJobInvalid) {
  struct AttributeCase {
    std::vector<std::pair<const char*, const char*>> attributes;
    // When this is true only IsInvalid and IsSaved are checked, and the remaining columns of the
    // row are not compared.
    bool invalid;
    bool delete_caches;
    bool wait_for_lock;
    uint32_t max_runtime;
    uint32_t query_timeout;
  };
  // The two flags react only to their one word, in either case: "FALSE" turns del-cache off, while
  // "no" and "" leave it on. Numbers are strict: 4294967295 is the largest 32-bit value and
  // passes, 4294967296 is one too many, and a sign, a space, a unit, a fraction or an empty text
  // makes the job invalid.
  const std::vector<AttributeCase> cases = {
      {{}, false, true, false, 0, 30},
      {{{"del-cache", "false"}}, false, false, false, 0, 30},
      {{{"del-cache", "FALSE"}}, false, false, false, 0, 30},
      {{{"del-cache", "no"}}, false, true, false, 0, 30},
      {{{"del-cache", ""}}, false, true, false, 0, 30},
      {{{"wait-for-lock", "True"}}, false, true, true, 0, 30},
      {{{"wait-for-lock", "yes"}}, false, true, false, 0, 30},
      {{{"wait-for-lock", "1"}}, false, true, false, 0, 30},
      {{{"max-runtime", "600"}, {"query-timeout", "15"}}, false, true, false, 600, 15},
      {{{"max-runtime", "0"}, {"query-timeout", "0"}}, false, true, false, 0, 0},
      {{{"max-runtime", "4294967295"}}, false, true, false, 4294967295U, 30},
      {{{"max-runtime", "4294967296"}}, true, true, false, 0, 30},
      {{{"max-runtime", "10s"}}, true, true, false, 0, 30},
      {{{"max-runtime", "-5"}}, true, true, false, 0, 30},
      {{{"max-runtime", "+5"}}, true, true, false, 0, 30},
      {{{"max-runtime", ""}}, true, true, false, 0, 30},
      {{{"query-timeout", "1.5"}}, true, true, false, 0, 30},
      {{{"query-timeout", " 5"}}, true, true, false, 0, 30},
  };
  for (const AttributeCase& c : cases) {
    std::string title;
    for (const auto& [name, value] : c.attributes) title += std::string(name) + "=\"" + value + "\" ";
    SCOPED_TRACE(title);
    const std::unique_ptr<Job> made = Loaded(kJobTypeOptimizeFiles, c.attributes);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->IsInvalid(), c.invalid);
    EXPECT_EQ(made->IsSaved(), !c.invalid);
    if (c.invalid) continue;
    // The cast is unchecked, so it relies on the factory making an OptimizeFilesJob for this type.
    const auto& job = static_cast<const OptimizeFilesJob&>(*made);
    EXPECT_EQ(job.delete_caches(), c.delete_caches);
    EXPECT_EQ(job.wait_for_lock(), c.wait_for_lock);
    EXPECT_EQ(job.max_runtime(), c.max_runtime);
    EXPECT_EQ(job.query_timeout(), c.query_timeout);
    EXPECT_EQ(job.name, u"Nightly");
  }
}

TEST_F(OptimizeFilesJobTest, BothKindsRegisterOnceAndTheStoreJobRunsAsANoOp) {
  // SetUp has registered both kinds in this factory, so a second registration must report failure,
  // and the jobs made below must still work.
  EXPECT_FALSE(RegisterFileStoreJobs(scheduler_.factory()));
  for (const int64_t type : {kJobTypeOptimizeFiles, kJobTypeStore}) {
    SCOPED_TRACE(type);
    const std::unique_ptr<Job> job = Loaded(type, {});
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->type, type);
    EXPECT_FALSE(job->IsInvalid());
  }
  const std::unique_ptr<Job> store = Loaded(kJobTypeStore, {});
  // The type number alone would not prove which class was made, so the cast checks the object
  // itself.
  EXPECT_NE(dynamic_cast<ManageStoresJob*>(store.get()), nullptr);
  EXPECT_TRUE(store->Execute());
  EXPECT_TRUE(host_.instance_log.Lines().empty());
  // A store job with an unusable common attribute is invalid as any job.
  EXPECT_TRUE(Loaded(kJobTypeStore, {{"validity", "sometimes"}})->IsInvalid());
}

// Without file stores (no application context) the run ends at once.
TEST_F(OptimizeFilesJobTest, ARunWithoutFileStoresEndsWithItsMessage) {
  // Both messages get an empty text, so a logged line holds just its argument: the job's name for
  // the start, nothing for the other.
  host_.SetMessages({{kMsgOptimizeStart, ""}, {kMsgOptimizeNoContext, ""}});
  EXPECT_FALSE(Loaded(kJobTypeOptimizeFiles, {})->Execute());
  // The whole log is compared, so any further line from the run would fail the test.
  EXPECT_EQ(host_.instance_log.Lines(),
            (std::vector<test_support::JobLoggedLine>{{kMsgOptimizeStart, "Nightly"}, {kMsgOptimizeNoContext, ""}}));
}

}  // namespace
}  // namespace vantorel
