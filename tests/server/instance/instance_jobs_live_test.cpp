// The stored jobs an instance queues at start-up, with the real scheduler on
// the live test cluster: the count of jobs loaded on the instance log, or
// the failure of the load.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "database/routines/routine_installer.h"
#include "definitions/system_procedures/job_procedures.h"
#include "foundation/text/utf.h"
#include "instance_fakes.h"
#include "instance_live_databases.h"
#include "scheduler/job_scheduler.h"
#include "server/instance/server_instance.h"

namespace vantorel {
namespace {

constexpr uint32_t kMsgJobsLoaded = 2003000;
constexpr uint32_t kMsgJobsNotLoaded = 2003001;
// The four built-in jobs every start-up queues after the stored ones.
constexpr uint32_t kBuiltInJobCount = 4;

// A kind that takes what the load read, as every kind's constructor starts.
class StartUpLiveJob final : public Job {
 public:
  explicit StartUpLiveJob(const JobArguments& arguments) : Job(arguments.host, arguments.scheduler, arguments.name) {
    id = arguments.id;
    user = arguments.user;
    type = arguments.type;
    next_run = arguments.next_run;
    run_number = arguments.run_number;
    if (arguments.element.isNull()) SetState(kJobInvalid);
    SaveConstructed(arguments);
  }
  [[nodiscard]] bool Execute() override { return true; }
  static std::unique_ptr<Job> Make(const JobArguments& arguments) {
    return std::make_unique<StartUpLiveJob>(arguments);
  }
};

class InstanceJobsLive : public test_support::InstanceLiveDatabases {
 protected:
  // Each test has its own databases and login. The main database holds the
  // job tables with two live rows and a deleted one; the load routine only
  // when `with_load_routine`.
  void Prepare(int tag, bool with_load_routine) {
    PrepareDatabases(u"vantorel_jobs_live", tag, [&](Database& owner, bool main) {
      if (!main) return;
      Run(owner,
          u"CREATE TABLE tbljobs (id bigint PRIMARY KEY, uid bigint, impuid bigint, type bigint, start timestamp, "
          u"deleted boolean, name varchar(128), count bigint, data text, dt timestamp)");
      Run(owner,
          u"CREATE TABLE tbljoblog (id bigserial PRIMARY KEY, jid bigint, ord bigint, dt timestamp, status bigint, "
          u"detail varchar(800), perf timestamp, \"out\" text)");
      Run(owner,
          u"INSERT INTO tbljobs VALUES "
          u"(3, 7, NULL, 7, localtimestamp + interval '1 day', false, 'Nightly', 0, '<do-request/>', now()), "
          u"(5, 7, NULL, 7, localtimestamp + interval '2 days', false, 'Weekly', 0, '<do-request/>', now()), "
          u"(6, 7, NULL, 7, localtimestamp + interval '1 day', true, 'Gone', 0, '<do-request/>', now())");
      Run(owner, (u"GRANT ALL ON tbljobs, tbljoblog TO " + login_).c_str());
      if (with_load_routine) {
        ASSERT_TRUE(InstallRoutine(owner, &log_, LoadJobsRoutine(), u"",
                                   u"  OPEN set_1 FOR SELECT max(j.id) FROM tbljobs j;\n"
                                   u"  OPEN set_2 FOR SELECT j.id, j.uid, j.impuid, j.type, j.start, j.name, j.count, "
                                   u"jl.status, jl.dt, j.data FROM tbljobs j LEFT JOIN tbljoblog jl ON jl.id = "
                                   u"(SELECT max(l.id) FROM tbljoblog l WHERE l.jid = j.id) WHERE j.deleted = false;\n",
                                   login_));
      }
    });
    WriteAlphaConfig("dbcheck = false\n");
  }

  // The instance's environment with the real scheduler, the test kind in
  // its factory for requests.
  InstanceEnvironment RealSchedulerEnvironment() {
    InstanceEnvironment environment = world_.Environment();
    environment.seams.job_scheduler = [](ServerInstance& instance) {
      auto scheduler = std::make_unique<JobScheduler>(instance.job_host());
      EXPECT_TRUE(scheduler->factory().Register(kJobTypeRequest, &StartUpLiveJob::Make));
      return scheduler;
    };
    return environment;
  }
};

TEST_F(InstanceJobsLive, TheStartUpLogsTheStoredJobsItLoadedOrThatTheLoadFailed) {
  struct Case {
    const char* name;
    bool with_load_routine;
    std::vector<std::string> loaded;      // texts of the count message
    std::vector<std::string> not_loaded;  // texts of the failure message
    uint32_t queued;
  };
  const std::vector<Case> cases = {
      {"two live rows and a deleted one", true, {"2"}, {}, 2 + kBuiltInJobCount},
      // The call fails: nothing stored is queued, the built-in jobs are.
      {"no load routine", false, {}, {""}, kBuiltInJobCount},
  };
  int tag = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(++tag, c.with_load_routine);
    ASSERT_FALSE(HasFailure());
    const test_support::CapturedLog& log = world_.log.captured;
    const size_t loaded_before = log.Texts(kMsgJobsLoaded).size();
    const size_t not_loaded_before = log.Texts(kMsgJobsNotLoaded).size();
    {
      InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", RealSchedulerEnvironment()));
      ASSERT_TRUE(instance->IsStarted());
      ASSERT_NE(instance->job_scheduler(), nullptr);
      EXPECT_EQ(instance->job_scheduler()->JobCount(), c.queued);
    }
    const std::vector<std::string> loaded = log.Texts(kMsgJobsLoaded);
    const std::vector<std::string> not_loaded = log.Texts(kMsgJobsNotLoaded);
    EXPECT_EQ(std::vector<std::string>(loaded.begin() + static_cast<std::ptrdiff_t>(loaded_before), loaded.end()),
              c.loaded);
    EXPECT_EQ(
        std::vector<std::string>(not_loaded.begin() + static_cast<std::ptrdiff_t>(not_loaded_before), not_loaded.end()),
        c.not_loaded);
    DropAll();
  }
}

}  // namespace
}  // namespace vantorel
