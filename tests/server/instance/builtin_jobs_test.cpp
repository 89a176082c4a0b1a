// The jobs every instance queues besides its stored ones, in Prague's zone
// at fixed times: their periods, the local hour or midnight their runs count
// from (also on the days the clocks change), and the start-up that queues
// them only once and not at all for an instance that only initialises.
#include "server/instance/builtin_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "instance_fakes.h"
#include "local_time_zone.h"
#include "seam_fakes.h"
#include "server/instance/instance_job_host.h"
#include "web/site/virtual_directory_table.h"

namespace vantorel {
namespace {

using test_support::InstanceWorld;
using test_support::RecordingJobScheduler;
using test_support::SeamRecorder;

constexpr const char* kZone = "Europe/Prague";

// Fixed moments, in seconds since the epoch, with their local times.
constexpr int64_t kWinterMorning = 1768469832;   // 2026-01-15 10:37:12 CET
constexpr int64_t kWinterHour = 1768467600;      // 2026-01-15 10:00:00 CET
constexpr int64_t kWinterMidnight = 1768431600;  // 2026-01-15 00:00:00 CET
constexpr int64_t kSummerMorning = 1784104632;   // 2026-07-15 10:37:12 CEST
constexpr int64_t kSummerHour = 1784102400;      // 2026-07-15 10:00:00 CEST
constexpr int64_t kSummerMidnight = 1784066400;  // 2026-07-15 00:00:00 CEST
// The spring day has 23 hours: its midnight is still winter time.
constexpr int64_t kSpringMorning = 1774754400;   // 2026-03-29 05:20:00 CEST
constexpr int64_t kSpringHour = 1774753200;      // 2026-03-29 05:00:00 CEST
constexpr int64_t kSpringMidnight = 1774738800;  // 2026-03-29 00:00:00 CET
// The autumn day runs 02:00-03:00 twice, first in summer, then in winter time.
constexpr int64_t kAutumnFirstHalfPast = 1792888200;   // 2026-10-25 02:30:00 CEST
constexpr int64_t kAutumnFirstHour = 1792886400;       // 2026-10-25 02:00:00 CEST
constexpr int64_t kAutumnSecondHalfPast = 1792891800;  // 2026-10-25 02:30:00 CET
constexpr int64_t kAutumnSecondHour = 1792890000;      // 2026-10-25 02:00:00 CET
constexpr int64_t kAutumnMidnight = 1792879200;        // 2026-10-25 00:00:00 CEST

constexpr int64_t kMinute = 60;
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;

TEST(BuiltInJobsTest, LocalHourAndMidnightFollowTheZone) {
  const NSquemot::LocalTimeZone zone(kZone);
  struct Case {
    const char* what;
    int64_t now;
    int64_t hour;
    int64_t midnight;
  };
  const Case cases[] = {
      {"winter", kWinterMorning, kWinterHour, kWinterMidnight},
      {"summer", kSummerMorning, kSummerHour, kSummerMidnight},
      {"the day the clocks go forward", kSpringMorning, kSpringHour, kSpringMidnight},
      {"the first of the repeated hours", kAutumnFirstHalfPast, kAutumnFirstHour, kAutumnMidnight},
      {"the second of the repeated hours", kAutumnSecondHalfPast, kAutumnSecondHour, kAutumnMidnight},
      {"exactly on the hour", kWinterHour, kWinterHour, kWinterMidnight},
      {"exactly at midnight", kSummerMidnight, kSummerMidnight, kSummerMidnight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StartOfLocalHour(c.now), c.hour);
    EXPECT_EQ(StartOfLocalDay(c.now), c.midnight);
  }
}

struct ExpectedJob {
  std::string name;
  int64_t period;
  int64_t base;  // a point of the job's grid
  int64_t next_run;
};

struct Periods {
  uint32_t ident_period, ident_time;
  uint32_t register_period, register_time;
  uint32_t delete_period, delete_time;
};

TEST(BuiltInJobsTest, EachJobGetsItsPeriodAndFirstRunBase) {
  const NSquemot::LocalTimeZone zone(kZone);
  test_support::CapturedLog settings_log;
  struct Case {
    const char* what;
    int64_t now;
    Periods periods;
    std::vector<ExpectedJob> jobs;
  };
  // The defaults of the settings: daily resync and file deletion, weekly
  // deletion of registrations, all from midnight.
  const Periods defaults{kDay, 0, 7 * kDay, 0, kDay, 0};
  const Case cases[] = {
      {"the defaults in winter",
       kWinterMorning,
       defaults,
       {{"Collect Statistics", kHour, kWinterHour, kWinterHour + kHour},
        {"Resync Identities", kDay, kWinterMidnight, kWinterMidnight + kDay},
        {"Delete Registrations", 7 * kDay, kWinterMidnight, kWinterMidnight + 7 * kDay},
        {"Delete Files", kDay, kWinterMidnight, kWinterMidnight + kDay}}},
      {"times of day, one still to come today",
       kSummerMorning,
       {kDay, 2 * kHour, 2 * kDay, 12 * kHour, 6 * kHour, 30 * kMinute},
       {{"Collect Statistics", kHour, kSummerHour, kSummerHour + kHour},
        {"Resync Identities", kDay, kSummerMidnight + 2 * kHour, kSummerMidnight + 2 * kHour + kDay},
        {"Delete Registrations", 2 * kDay, kSummerMidnight + 12 * kHour, kSummerMidnight + 12 * kHour},
        {"Delete Files", 6 * kHour, kSummerMidnight + 30 * kMinute, kSummerMidnight + 30 * kMinute + 12 * kHour}}},
      {"the short day counts seconds from its winter midnight",
       kSpringMorning,
       {kDay, 3 * kHour, 0, 0, 0, 0},
       {{"Collect Statistics", kHour, kSpringHour, kSpringHour + kHour},
        {"Resync Identities", kDay, kSpringMidnight + 3 * kHour, kSpringMidnight + 3 * kHour + kDay}}},
      {"the second of the repeated hours",
       kAutumnSecondHalfPast,
       {0, 0, 0, 0, 0, 0},
       {{"Collect Statistics", kHour, kAutumnSecondHour, kAutumnSecondHour + kHour}}},
      {"the optional periods at 0",
       kWinterMorning,
       {0, 5, 0, 5, 0, 5},
       {{"Collect Statistics", kHour, kWinterHour, kWinterHour + kHour}}},
      {"only the registrations",
       kWinterMorning,
       {0, 0, kDay, 0, 0, 0},
       {{"Collect Statistics", kHour, kWinterHour, kWinterHour + kHour},
        {"Delete Registrations", kDay, kWinterMidnight, kWinterMidnight + kDay}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerSettings settings(SettingsSource{&settings_log, "/nonexistent-vantorel-test/", "absent", false});
    settings.ident_resync_period = c.periods.ident_period;
    settings.ident_resync_time = c.periods.ident_time;
    settings.register_del_period = c.periods.register_period;
    settings.register_del_time = c.periods.register_time;
    settings.delete_files_period = c.periods.delete_period;
    settings.delete_files_time = c.periods.delete_time;
    SeamRecorder recorder;
    test_support::DetachedJobHost host;
    RecordingJobScheduler scheduler(recorder, host);
    QueueBuiltInJobs(scheduler, settings, c.now);
    const std::vector<RecordingJobScheduler::QueuedJob> queued = scheduler.Jobs();
    ASSERT_EQ(queued.size(), c.jobs.size());
    for (size_t i = 0; i < queued.size(); ++i) {
      SCOPED_TRACE(c.jobs[i].name);
      EXPECT_EQ(queued[i].name, c.jobs[i].name);
      // An interval plan of the period whose grid runs through the base.
      EXPECT_EQ(queued[i].plan, (JobPlan{kPlanInterval, static_cast<uint64_t>(c.jobs[i].period)}));
      EXPECT_EQ((queued[i].next_run - c.jobs[i].base) % c.jobs[i].period, 0);
      EXPECT_EQ(queued[i].next_run, c.jobs[i].next_run);
      // Every job has an id of its own from the queue's counter.
      EXPECT_EQ(queued[i].id, static_cast<int64_t>(i + 1));
    }
  }
}

// An instance's start-up on a scripted database: the jobs follow its
// settings, a second start-up (a retry, with or without reloading the
// definitions) adds none, and an instance that only initialises gets none.
TEST(BuiltInJobsTest, TheStartUpQueuesThemOnce) {
  const NSquemot::LocalTimeZone zone(kZone);
  struct Case {
    const char* what;
    std::string config;
    std::vector<std::string> names;
    int64_t resync_time;  // the resync job's offset from midnight, when queued
  };
  const Case cases[] = {
      {"the defaults", "", {"Collect Statistics", "Resync Identities", "Delete Registrations", "Delete Files"}, 0},
      {"times of day",
       "ident_resync_time = 7200\n",
       {"Collect Statistics", "Resync Identities", "Delete Registrations", "Delete Files"},
       7200},
      // No key sets the period of deleting files.
      {"the optional periods that keys set at 0",
       "ident_resync_period = 0\nregister_del_period = 0\n",
       {"Collect Statistics", "Delete Files"},
       0},
      {"an instance that only initialises", "init_only = true\n", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstanceWorld world({"Alpha"});
    world.scripted_databases = true;
    world.WriteConfig("Alpha", "con_log = false\nevent_log = false\nfile_log = false\ndbcheck = false\n" + c.config);
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", world.Environment()));
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    RecordingJobScheduler& scheduler = *world.seams.job_scheduler;
    std::vector<std::string> names;
    for (const RecordingJobScheduler::QueuedJob& job : scheduler.Jobs()) {
      names.push_back(job.name);
      if (job.name == "Collect Statistics") {
        EXPECT_EQ(job.plan, (JobPlan{kPlanInterval, 3600}));
        EXPECT_TRUE(job.next_run == StartOfLocalHour(before) + kHour ||
                    job.next_run == StartOfLocalHour(after) + kHour);
        EXPECT_GT(job.next_run, before);
      }
      if (job.name == "Resync Identities") {
        // The first point after the start-up of the daily grid from
        // midnight plus the time of day.
        EXPECT_EQ(job.plan, (JobPlan{kPlanInterval, 86400}));
        bool on_grid = false;
        for (const int64_t base : {StartOfLocalDay(before) + c.resync_time, StartOfLocalDay(after) + c.resync_time}) {
          on_grid =
              on_grid || (job.next_run > before && job.next_run - kDay <= after && (job.next_run - base) % kDay == 0);
        }
        EXPECT_TRUE(on_grid) << job.next_run;
      }
    }
    EXPECT_EQ(names, c.names);

    for (const bool reset : {false, true}) {
      test_support::CapturedLog log;
      EXPECT_TRUE(instance->StartUp("vantorel_Alpha", log, false, reset)) << reset;
      EXPECT_EQ(scheduler.JobCount(), c.names.size()) << reset;
    }
    // The retries found the queue filled and did not even read the stored jobs.
    const std::vector<std::string> calls = world.seams.recorder.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "JobScheduler::LoadJobs"), c.names.empty() ? 0 : 1);
  }
}

TEST(BuiltInJobsTest, DeleteFilesCleansOnlyDirectoriesWithADeleteAge) {
  struct Case {
    const char* name;
    uint8_t flags;
    bool has_path;
    bool cleaned;
    bool recursive;
    bool remove_directories;
  };
  const std::vector<Case> cases = {
      {"no delete element", kVirtualDirDeleteRecursive | kVirtualDirDeleteDirectories, true, false, false, false},
      {"delete, recursive, directories removed",
       kVirtualDirDeleteAge | kVirtualDirDeleteRecursive | kVirtualDirDeleteDirectories, true, true, true, true},
      {"no-recurse-del", kVirtualDirDeleteAge | kVirtualDirDeleteDirectories, true, true, false, true},
      {"no-del-dirs", kVirtualDirDeleteAge | kVirtualDirDeleteRecursive, true, true, true, false},
      {"no mapped-to path", kVirtualDirDeleteAge | kVirtualDirDeleteRecursive, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualDirectory directory;
    directory.flags = c.flags;
    directory.delete_age = 30;
    if (c.has_path) directory.path = u"/srv/files";
    const std::optional<DeleteFilesDirectory> cleaned = DeleteFilesDirectoryOf(directory);
    ASSERT_EQ(cleaned.has_value(), c.cleaned);
    if (!cleaned) continue;
    EXPECT_EQ(cleaned->path, u"/srv/files");
    EXPECT_EQ(cleaned->age_days, 30);
    EXPECT_EQ(cleaned->recursive, c.recursive);
    EXPECT_EQ(cleaned->remove_directories, c.remove_directories);
  }
}

}  // namespace
}  // namespace vantorel
