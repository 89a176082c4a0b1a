// The job element byte for byte, the job list's filters, and a job listed
// while it executes.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"
#include "scheduler_world.h"

namespace vantorel {
namespace {

using test_support::LocalWallTime;
using test_support::ScriptedJobRecord;

// Moves the written text out of the buffer, which is why the buffer comes by non-const reference.
// Each caller passes a buffer it doesn't read again.
std::string ListingText(NSquemot::Buffer& out) {
  std::string text;
  out.MoveToStdString(text);
  return text;
}

// The listed jobs' ids, in order, and their in-progress attributes.
struct ListedJobs {
  // Both vectors grow together in ListingJobs, so index i in each means the same job. Vectors, not
  // a map, so that a job listed twice shows up twice and fails the comparison.
  std::vector<int64_t> ids;
  std::vector<std::string> in_progress;
};

// Reads the direct children of the root in document order. A parse failure is recorded with the
// text but doesn't end the function, so the caller's own comparison still runs. A missing or
// non-numeric id would read as 0, a missing in-progress as an empty string.
ListedJobs ListingJobs(const std::string& text) {
  QDomDocument document;
  EXPECT_TRUE(document.setContent(QString::fromStdString(text))) << text;
  ListedJobs listed;
  for (QDomElement job = document.documentElement().firstChildElement(); !job.isNull();
       job = job.nextSiblingElement()) {
    listed.ids.push_back(job.attribute(QStringLiteral("id")).toLongLong());
    listed.in_progress.push_back(job.attribute(QStringLiteral("in-progress")).toStdString());
  }
  return listed;
}

// Compares the whole element as one string, so the order, spelling and escaping of the attributes
// are all fixed: an attribute added or moved in WriteXml changes the expected text of each case.
TEST(JobElementTest, EveryAttributeInItsPlace) {
  struct Case {
    const char* name;
    std::function<void(test_support::RecordingJob&)> set_up;
    // Handed to WriteXml as an argument, not read from the job. It decides the running attribute,
    // while in-progress comes from the job's kJobInProgress state.
    bool running;
    std::string expected;
  };
  // Built from local wall time and expected back as the text 2024-05-11 02:00:00, so the writer
  // has to format in local time too.
  const int64_t may = LocalWallTime(2024, 5, 11, 2, 0, 0);
  const std::vector<Case> cases = {
      {"a daily request job",
       [may](test_support::RecordingJob& job) {
         job.id = 7;
         job.type = kJobTypeRequest;
         job.name = u"Nightly";
         job.user = 12;
         job.SetOptions(kJobInDb);
         job.next_run = may;
         // The plan value is written as sixteen hex digits: 86400 seconds is 0x15180, hence
         // 0000000000015180 next to plantype 1.
         job.plan = {kPlanInterval, 86400};
       },
       true,
       "<job id=\"7\" type=\"request\" name=\"Nightly\" author=\"12\" running=\"true\" recuring=\"true\" "
       "in-db=\"true\" when-paused=\"false\" when-off=\"false\" last-failed=\"false\" from-end=\"false\" "
       "by-action=\"false\" deleted=\"false\" next-run=\"2024-05-11 02:00:00\" plantype=\"1\" "
       "plan=\"0000000000015180\" has-failsafe=\"false\" in-progress=\"false\"/>"},
      {"markup in the name, every flag set, an end and no next run",
       [may](test_support::RecordingJob& job) {
         // The id is signed and keeps its minus sign in the attribute.
         job.id = -3;
         job.type = kJobTypeInThread;
         // All five XML special characters are in use here, and both kinds of quote are escaped as
         // well. The č must come out as its two UTF-8 bytes, C4 8D, not as a character reference.
         job.name = u"A&B <\"č\"> 'x'";
         job.user = 0;
         job.SetState(kJobWhenPaused | kJobWhenOff | kJobLastFailed | kJobDeleted | kJobInProgress);
         job.SetOptions(kJobFromEnd | kJobByAction);
         // Without a next run the next-run attribute is left out altogether, not written empty.
         // The end time behaves the same way: only this case sets one, and only here does end-time
         // appear. Although an interval plan is set, recuring is false here, unlike in the first
         // case.
         job.next_run = kNoJobTime;
         job.end_time = may + 59;
         job.plan = {kPlanInterval, 3600};
       },
       false,
       "<job id=\"-3\" type=\"inthread\" name=\"A&amp;B &lt;&quot;\xC4\x8D&quot;&gt; &apos;x&apos;\" author=\"0\" "
       "running=\"false\" recuring=\"false\" in-db=\"false\" when-paused=\"true\" when-off=\"true\" "
       "last-failed=\"true\" from-end=\"true\" by-action=\"true\" deleted=\"true\" end-time=\"2024-05-11 02:00:59\" "
       "plantype=\"1\" plan=\"0000000000000e10\" has-failsafe=\"false\" in-progress=\"true\"/>"},
      {"no name, no plan, a failsafe with its next run",
       [may](test_support::RecordingJob& job) {
         job.id = 9;
         job.type = kJobTypeExport;
         // An empty name is still written, as name="". The unset plan likewise gives plantype 0
         // and sixteen zeros.
         job.name.clear();
         job.user = 5;
         job.next_run = may;
         // The weekly plan packs its two arguments into one number, 2 in the upper 32 bits and
         // 0x41 in the lower: 0000000200000041. The next run at may + 3600 reads 03:00:00, and the
         // last value, 0, gives fs-relative false. The failsafe's plan doesn't make the job itself
         // recuring.
         job.failsafe = std::make_unique<FailsafePlan>(FailsafePlan{JobPlan::Weekly(0x41, 2), may + 3600, 0});
       },
       true,
       "<job id=\"9\" type=\"export\" name=\"\" author=\"5\" running=\"true\" recuring=\"false\" in-db=\"false\" "
       "when-paused=\"false\" when-off=\"false\" last-failed=\"false\" from-end=\"false\" by-action=\"false\" "
       "deleted=\"false\" next-run=\"2024-05-11 02:00:00\" plantype=\"0\" plan=\"0000000000000000\" "
       "has-failsafe=\"true\" fs-relative=\"false\" fs-next-run=\"2024-05-11 03:00:00\" fs-plantype=\"4\" "
       "fs-plan=\"0000000200000041\" in-progress=\"false\"/>"},
      {"a relative failsafe without a next run",
       [may](test_support::RecordingJob& job) {
         job.id = 10;
         job.type = kJobTypeStore;
         job.name = u"S";
         job.user = 5;
         job.next_run = may;
         job.plan = {kPlanMonths, 3};
         // 600 seconds is 0x258. With kNoJobTime there is no fs-next-run attribute, and the last
         // value, 1, turns fs-relative true.
         job.failsafe = std::make_unique<FailsafePlan>(FailsafePlan{{kPlanInterval, 600}, kNoJobTime, 1});
       },
       true,
       "<job id=\"10\" type=\"store\" name=\"S\" author=\"5\" running=\"true\" recuring=\"true\" in-db=\"false\" "
       "when-paused=\"false\" when-off=\"false\" last-failed=\"false\" from-end=\"false\" by-action=\"false\" "
       "deleted=\"false\" next-run=\"2024-05-11 02:00:00\" plantype=\"3\" plan=\"0000000000000003\" "
       "has-failsafe=\"true\" fs-relative=\"true\" fs-plantype=\"1\" fs-plan=\"0000000000000258\" "
       "in-progress=\"false\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::FakeJobHost host;
    test_support::RecordingJob job(host);
    c.set_up(job);
    NSquemot::Buffer out;
    job.WriteXml(out, c.running);
    EXPECT_EQ(ListingText(out), c.expected);
  }
}

class JobListTest : public test_support::SchedulerWorld {
 protected:
  // Starts lie a minute apart by id, so a job with id 1 or higher isn't due yet at kStart. User
  // and name have to be set before Insert takes the job over.
  void Queue(int64_t id, int64_t type, int64_t user, std::u16string name) {
    auto job = NewJob(id, type, kStart + 60 * id, record_);
    job->user = user;
    job->name = std::move(name);
    scheduler_.Insert(std::move(job), false);
  }
  std::shared_ptr<ScriptedJobRecord> record_ = std::make_shared<ScriptedJobRecord>();
};

// Jobs 1 and 2 have the built-in types, which the list hides unless the filter asks for them. Jobs
// 3 to 5 differ in user, type and name, with "Alpha" and "alpha" apart only in case.
TEST_F(JobListTest, EachFilterAndTheirCombinations) {
  Queue(1, kJobTypeInThread, 0, u"Collect Statistics");
  Queue(2, kJobTypeSystem, 0, u"");
  Queue(3, kJobTypeImport, 7, u"Alpha");
  Queue(4, kJobTypeRequest, 8, u"");
  Queue(5, kJobTypeRequest, 7, u"alpha");
  struct Case {
    const char* name;
    // The positions are: system jobs too, id, user, type, name. Empty braces mean no restriction,
    // and the set ones must all match: user 7 with kJobTypeRequest leaves job 5, since 3 is an
    // import and 4 belongs to user 8.
    JobListFilter filter;
    std::vector<int64_t> ids;
  };
  // Two cases are easy to break. Asking for a built-in job by id doesn't override the system-jobs
  // switch, so id 1 alone finds nothing. A name that is set but empty differs from no name filter:
  // it matches nothing, though jobs 2 and 4 have empty names.
  const std::vector<Case> cases = {
      {"no filter", {}, {3, 4, 5}},
      {"system jobs too", {true, {}, {}, {}, {}}, {1, 2, 3, 4, 5}},
      {"an id", {false, 3, {}, {}, {}}, {3}},
      {"the id of a built-in job", {false, 1, {}, {}, {}}, {}},
      {"the id of a built-in job, system jobs too", {true, 1, {}, {}, {}}, {1}},
      {"a user", {false, {}, 7, {}, {}}, {3, 5}},
      {"a type", {false, {}, {}, kJobTypeRequest, {}}, {4, 5}},
      {"the in-thread type, system jobs too", {true, {}, {}, kJobTypeInThread, {}}, {1}},
      {"a name, case-sensitive", {false, {}, {}, {}, u"Alpha"}, {3}},
      {"an empty name matches no job without one", {true, {}, {}, {}, u""}, {}},
      {"user and type", {false, {}, 7, kJobTypeRequest, {}}, {5}},
      {"user, type and name", {false, {}, 7, kJobTypeImport, u"Alpha"}, {3}},
      {"user, type and a name of another type", {false, {}, 7, kJobTypeRequest, u"Alpha"}, {}},
      {"id and user that differ", {false, 4, 7, {}, {}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NSquemot::Buffer out;
    scheduler_.WriteJobList(out, c.filter);
    const std::string text = ListingText(out);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind("<job-list type=\"ok\">", 0), 0U) << text;
    EXPECT_TRUE(text.ends_with("</job-list>")) << text;
    EXPECT_EQ(ListingJobs(text).ids, c.ids);
  }
  // A list without jobs keeps separate start and end tags and is not shortened to one empty
  // element.
  NSquemot::Buffer empty;
  JobScheduler other(host_);
  other.WriteJobList(empty, JobListFilter{true, {}, {}, {}, {}});
  EXPECT_EQ(ListingText(empty), "<job-list type=\"ok\"></job-list>");
}

TEST_F(JobListTest, AnExecutingJobIsListedOnceAndInProgress) {
  auto job = NewJob(1, kJobTypeRequest, kStart, record_);
  job->gate = &gate_;
  // The repeating plan brings the job back into the queue after its run, which the second listing
  // relies on.
  job->plan = {kPlanInterval, 3600};
  scheduler_.Insert(std::move(job), false);
  Queue(2, kJobTypeImport, 7, u"Waiting");
  static_cast<void>(scheduler_.RunDueJobs(false, kStart));
  // Listing before the job's thread has reached the gate would make the result depend on timing.
  // Job 2 starts two minutes after kStart and so stays queued.
  ASSERT_TRUE(gate_.WaitForWaiting(1));
  NSquemot::Buffer out;
  scheduler_.WriteJobList(out, JobListFilter{});
  const ListedJobs listed = ListingJobs(ListingText(out));
  // Queued jobs are written before executing ones, hence 2 ahead of 1.
  EXPECT_EQ(listed.ids, (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(listed.in_progress, (std::vector<std::string>{"false", "true"}));
  // The gate must open before the wait, because the job's thread can't finish while it is held
  // there.
  gate_.Open();
  ASSERT_TRUE(scheduler_.WaitForJobThreads(test_support::kSchedulerTestWait));
  // Back in the queue, once, no longer in progress.
  NSquemot::Buffer again;
  scheduler_.WriteJobList(again, JobListFilter{{}, 1, {}, {}, {}});
  EXPECT_EQ(ListingJobs(ListingText(again)).in_progress, (std::vector<std::string>{"false"}));
}

// A scheduler that does what a test asks in the middle of every listing.
class HalfwayListScheduler final : public JobScheduler {
 public:
  using JobScheduler::JobScheduler;
  std::function<void()> halfway;

 protected:
  // WriteJobList calls this between the queued and the running jobs, on the listing thread. With
  // no function set it does nothing.
  void JobListHalfway() const override {
    if (halfway) halfway();
  }
};

TEST_F(JobListTest, AJobQueuedThenStartedWhileListedIsListedOnce) {
  HalfwayListScheduler scheduler(host_);
  // Built by hand because the jobs must belong to this test's own scheduler, and NewJob takes no
  // scheduler argument.
  auto started = std::make_unique<test_support::ScriptedJob>(host_, scheduler, record_);
  started->id = 1;
  started->type = kJobTypeRequest;
  started->user = 7;
  started->next_run = kStart;
  started->plan = {kPlanInterval, 3600};
  started->gate = &gate_;
  scheduler.Insert(std::move(started), false);
  auto waiting = std::make_unique<test_support::ScriptedJob>(host_, scheduler, record_);
  waiting->id = 2;
  waiting->type = kJobTypeImport;
  waiting->user = 7;
  waiting->next_run = kStart + 60;
  scheduler.Insert(std::move(waiting), false);
  // Job 1 is listed as queued, then starts before the running jobs are
  // listed: it is found in both places.
  scheduler.halfway = [&] {
    static_cast<void>(scheduler.RunDueJobs(false, kStart));
    EXPECT_TRUE(gate_.WaitForWaiting(1));
  };
  NSquemot::Buffer out;
  scheduler.WriteJobList(out, JobListFilter{});
  // Proves that the job really started during the listing; otherwise the single entry below would
  // show nothing.
  EXPECT_EQ(scheduler.RunningJobCount(), 1U);
  const ListedJobs listed = ListingJobs(ListingText(out));
  // Job 1 keeps the place it got as a queued job, and its second appearance among the running ones
  // is dropped. Had only the running entry been kept, the order would be 2, 1.
  EXPECT_EQ(listed.ids, (std::vector<int64_t>{1, 2}));
  gate_.Open();
  // The job's thread has to end before the scheduler, a local of this test, is destroyed.
  ASSERT_TRUE(scheduler.WaitForJobThreads(test_support::kSchedulerTestWait));
}

}  // namespace
}  // namespace vantorel
