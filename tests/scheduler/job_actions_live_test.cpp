// The job actions through the dispatcher on the live server with the
// canonical schema: every reply, the rights of each user for each type, the
// namespace declarations a stored request keeps, and jobs that come back
// from the table after a restart.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "canonical_users.h"
#include "database/server_database.h"
#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"
#include "local_time_zone.h"
#include "model/job_world.h"
#include "scheduler/actions/job_actions.h"
#include "scheduler/job_scheduler.h"
#include "support/action_fixture.h"
#include "users/user_entry.h"
#include "users/user_manager.h"

namespace vantorel {
namespace {

using test_support::FakeJobHost;
using test_support::LocalWallTime;
using test_support::StoredTestJob;

// Sends requests through the action dispatcher as users with different rights and compares the
// reply text, the result flag and the stored rows. A request goes from the fixture's RunAs to the
// registered actions, which work on one scheduler; that scheduler takes its users, clock and
// database connections from the fake host. These keys tie the parts together: they are the user
// rows in the database, the users of the host and the authors in the job lists. Each test starts
// with empty job tables and a new scheduler, so its ids begin at 1 and can be written out.
constexpr int64_t kJobAdmin = 1;
constexpr int64_t kJobImporter = 2;
constexpr int64_t kJobManager = 3;
constexpr int64_t kJobRequester = 4;
// This user exists but holds no right, so a refusal is due to the missing right and not to an
// unknown caller.
constexpr int64_t kJobNobody = 5;

// Every kind but service, whose constructor stands for one not yet built.
void RegisterLiveTestKinds(JobScheduler& scheduler) {
  // The loop relies on the type constants being consecutive from import to store.
  for (int64_t type = kJobTypeImport; type <= kJobTypeStore; ++type) {
    // A failed assertion leaves only this function, not the test that called it. The type left out
    // is what makes do-service fail in the reply test.
    if (type != kJobTypeService) ASSERT_TRUE(scheduler.factory().Register(type, &StoredTestJob::Make));
  }
}

// The attributes of every listed job, by id.
std::map<int64_t, std::map<std::string, std::string>> LiveListedJobs(const std::string& reply) {
  QDomDocument document;
  EXPECT_TRUE(document.setContent(QString::fromStdString(reply))) << reply;
  std::map<int64_t, std::map<std::string, std::string>> jobs;
  QDomElement list = document.documentElement();
  // The list may be the root itself or a child of a wrapping element; both forms are accepted, so
  // replies and lists written directly can be read alike.
  if (list.tagName() != QLatin1String("job-list")) list = list.firstChildElement(QStringLiteral("job-list"));
  for (QDomElement job = list.firstChildElement(); !job.isNull(); job = job.nextSiblingElement()) {
    // The map sorts the jobs by id whatever their order in the reply, so callers can compare
    // against ascending ids. Two jobs with the same id would fall into one entry.
    std::map<std::string, std::string>& attributes = jobs[job.attribute(QStringLiteral("id")).toLongLong()];
    const QDomNamedNodeMap map = job.attributes();
    for (int i = 0; i < map.count(); ++i) {
      const QDomAttr attribute = map.item(i).toAttr();
      attributes[attribute.name().toStdString()] = attribute.value().toStdString();
    }
  }
  return jobs;
}

class JobActionsLiveTest : public test_support::CanonicalUsers {
 protected:
  void SetUp() override {
    CanonicalUsers::SetUp();
    // A skip or a fatal failure in the base returns only from the base's own function. Without
    // this test the code below would go on without a usable database.
    if (IsSkipped() || HasFatalFailure()) return;
    Sql(u"DELETE FROM tbljoblog");
    Sql(u"DELETE FROM tbljobs");
    AddUsers({ReferencedField::kUserId},
             {u"1, 'admin'", u"2, 'importer'", u"3, 'manager'", u"4, 'requester'", u"5, 'nobody'"});
    // The scheduler works on a connection of its own, apart from the one that Sql and Text use.
    // The tests therefore see in the tables only what the scheduler has committed.
    main_ = std::make_unique<ServerDatabase>(scratch_params_, name_.c_str(), nullptr);
    ASSERT_TRUE(main_->IsConnected());
    host_.main_database = main_.get();
    // The clock is set to a fixed local time, so the planned times of jobs don't depend on when
    // the tests run. The zone is fixed as well, by the member declared first.
    host_.now = LocalWallTime(2026, 3, 10, 8, 30, 0);
    // The slot belongs to the caller: it is filled on first use and kept after that, and a
    // connection that could not be made is reported as false.
    host_.open_slot = [this](std::unique_ptr<ServerDatabase>& slot) {
      if (!slot) slot = std::make_unique<ServerDatabase>(scratch_params_, name_.c_str(), nullptr);
      return slot->IsConnected();
    };
    host_.SetUsers({{kJobAdmin, u"admin", {kRightAdmin}},
                    {kJobImporter, u"importer", {kRightImport}},
                    {kJobManager, u"manager", {kRightManage}},
                    {kJobRequester, u"requester", {kRightRequests, kRightRepeat}},
                    {kJobNobody, u"nobody", {}}});
    // The constructors come first and the actions after them, since an action that adds a job
    // needs a constructor for its type.
    RegisterLiveTestKinds(scheduler_);
    ASSERT_TRUE(RegisterSchedulerActions(action_host_.registry, scheduler_));
  }

  void TearDown() override {
    // The jobs are dropped while the connection still exists, because the host holds only a plain
    // pointer to it.
    scheduler_.Clear(false);
    main_.reset();
    // This function also runs after a skipped or failed SetUp, when there may be no connection to
    // clean up with. The base comes last, as the connection used here is its own.
    if (db_.IsConnected()) {
      Sql(u"DELETE FROM tbljoblog");
      Sql(u"DELETE FROM tbljobs");
    }
    CanonicalUsers::TearDown();
  }

  // Runs `request` as `user`; the reply, and the result in `result`.
  std::string RunAs(int64_t user, const std::u16string& request, bool* result = nullptr) {
    // The caller is built anew for each request, so no result carries over from one request to the
    // next.
    test_support::ActionCaller caller(action_host_, host_.users->FindUserByKey(user));
    std::string reply = caller.Run(QString::fromStdU16String(request));
    if (result != nullptr) *result = caller.result();
    return reply;
  }

  std::string Text(const std::u16string& sql) { return QueryText(db_, sql); }

  NSquemot::LocalTimeZone zone_{"Europe/Prague"};
  FakeJobHost host_;
  std::unique_ptr<ServerDatabase> main_;
  // The scheduler is built on the host and so must be declared after it. The action host follows
  // because its registry holds actions that refer to the scheduler; members are destroyed in
  // reverse, so the registry goes first.
  JobScheduler scheduler_{host_};
  test_support::RecordingActionHost action_host_;
};

TEST_F(JobActionsLiveTest, EveryReply) {
  struct Step {
    const char* name;
    int64_t user;
    std::u16string request;
    std::string reply;
    bool result;
  };
  // A job that doesn't exist and one the user may not delete get the same text, so the reply
  // doesn't tell whether the id is in use.
  const std::string gone = " detail=\"Uloha neexistuje, nebo nemate opravneni k jejimu vymazu\"/>";
  // The order matters. The first step stores job 1, the user without rights must fail to undo it
  // while it still exists, and its author undoes it near the end, which is why the last list is
  // empty. For a failed export the in-progress mark picks the message: with it the template is
  // blamed, without it the request. An id that is not a number is echoed with its markup escaped.
  const std::vector<Step> steps = {
      {"stored and queued", kJobImporter, u"<r><do-import/></r>", "<do-import status=\"ok\" id=\"1\"/>", true},
      {"right missing", kJobNobody, u"<r><do-import/></r>", "<do-import detail=\"Nemate patricna opravneni\"/>", false},
      {"the export's template failed", kJobAdmin, u"<r><do-export invalid=\"true\" in-progress=\"true\"/></r>",
       "<do-export status=\"error\" detail=\"XSL-T sablonu se nepodarilo rozpoznat\"/>", false},
      {"no usable export", kJobAdmin, u"<r><do-export invalid=\"true\"/></r>",
       "<do-export status=\"error\" detail=\"Pozadavek se nepodarilo rozpoznat\"/>", false},
      {"another job not stored", kJobAdmin, u"<r><do-import invalid=\"true\"/></r>",
       "<do-import status=\"error\" detail=\"Systemova chyba pri vkladani pozadavku\"/>", false},
      {"a kind not yet built", kJobAdmin, u"<r><do-service/></r>",
       "<do-service status=\"error\" detail=\"Systemova chyba pri vkladani pozadavku\"/>", false},
      {"undo without the right", kJobNobody, u"<r><undo-import id=\"1\"/></r>",
       "<undo-import status=\"error\" id=\"1\"" + gone, false},
      {"undo of no job", kJobAdmin, u"<r><undo id=\"99\"/></r>", "<undo status=\"error\" id=\"99\"" + gone, false},
      {"undo with a bad id", kJobAdmin, u"<r><undo id=\"abc\"/></r>",
       "<undo status=\"error\" id=\"abc\" detail=\"Neplatna hodnota id\"/>", false},
      {"undo without an id", kJobAdmin, u"<r><undo/></r>",
       "<undo status=\"error\" id=\"\" detail=\"Neplatna hodnota id\"/>", false},
      {"markup in the id", kJobAdmin, u"<r><undo-whatever id=\"&quot;&lt;'&amp;\"/></r>",
       "<undo-whatever status=\"error\" id=\"&quot;&lt;&apos;&amp;\" detail=\"Neplatna hodnota id\"/>", false},
      {"job-list without the right", kJobNobody, u"<r><job-list type=\"import\"/></r>",
       "<job-list status=\"error\" detail=\"Nemate patricna opravneni\"/>", false},
      {"undo by the author", kJobImporter, u"<r><undo-import id=\"1\"/></r>", "<undo-import status=\"ok\" id=\"1\"/>",
       true},
      {"an empty list", kJobImporter, u"<r><job-list type=\"import\"/></r>", "<job-list type=\"ok\"></job-list>", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // The flag starts as the opposite of what is expected, so a result that was never written
    // can't pass.
    bool result = !step.result;
    EXPECT_EQ(RunAs(step.user, step.request, &result), step.reply);
    EXPECT_EQ(result, step.result);
  }
  // One row was written, and the undo marked it deleted; the refused and
  // failed actions left none.
  EXPECT_EQ(Text(u"SELECT string_agg(concat_ws('|', id, uid, type, deleted), ',') FROM tbljobs"), "1|2|1|t");
}

TEST_F(JobActionsLiveTest, TheRightsOfEachUserForEachType) {
  struct Case {
    int64_t user;
    std::u16string action;
    bool allowed;
  };
  // The right to add a kind and the right to list it are separate: the manager may add a store job
  // but not list store jobs, and may list service jobs. A list without a type, or with an unknown
  // one such as "imports", is refused to everyone here but the administrator. Type names are
  // matched without regard to case.
  const std::vector<Case> cases = {
      {kJobImporter, u"<do-import/>", true},
      {kJobImporter, u"<do-export/>", false},
      {kJobImporter, u"<do-store/>", false},
      {kJobImporter, u"<job-list type=\"import\"/>", true},
      {kJobImporter, u"<job-list type=\"IMPORT\"/>", true},
      {kJobImporter, u"<job-list type=\"export\"/>", false},
      {kJobImporter, u"<job-list/>", false},
      {kJobImporter, u"<job-list type=\"imports\"/>", false},
      {kJobManager, u"<do-store/>", true},
      {kJobManager, u"<do-scan-files/>", true},
      {kJobManager, u"<do-optimize-files/>", true},
      {kJobManager, u"<do-manage/>", true},
      {kJobManager, u"<do-force-import/>", false},
      {kJobManager, u"<job-list type=\"store\"/>", false},
      {kJobManager, u"<job-list type=\"manage\"/>", false},
      {kJobManager, u"<job-list type=\"optimizefiles\"/>", false},
      {kJobManager, u"<job-list type=\"scanfiles\"/>", true},
      {kJobManager, u"<job-list type=\"service\"/>", true},
      {kJobRequester, u"<do-request repeat=\"daily\"/>", true},
      {kJobRequester, u"<do-action/>", false},
      {kJobRequester, u"<job-list type=\"request\"/>", true},
      {kJobRequester, u"<job-list type=\"inthread\"/>", false},
      {kJobNobody, u"<do-import/>", false},
      {kJobNobody, u"<job-list type=\"import\"/>", false},
      {kJobAdmin, u"<do-force-import/>", true},
      {kJobAdmin, u"<do-action/>", true},
      {kJobAdmin, u"<job-list/>", true},
      {kJobAdmin, u"<job-list type=\"system\"/>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.user) + " " + NSquemot::ToUtf8(c.action));
    bool result = false;
    const std::string reply = RunAs(c.user, u"<r>" + c.action + u"</r>", &result);
    EXPECT_EQ(result, c.allowed) << reply;
    // The refusal text must be present exactly when the action is not allowed. Together with the
    // flag this shows that a denied case failed for lack of a right and not for some other reason.
    EXPECT_EQ(reply.find("Nemate patricna opravneni") == std::string::npos, c.allowed) << reply;
  }
}

TEST_F(JobActionsLiveTest, AnAdministratorListsEveryJobAndTheFiltersApply) {
  // A built-in job, two stored ones of different authors and types.
  std::unique_ptr<Job> built_in = scheduler_.NewBuiltInJob(BuiltInJob::kCollectStatistics);
  // The built-in job draws its id from the same counter as the stored ones. It takes 1, so the two
  // requests below must answer with 2 and 3.
  built_in->id = scheduler_.NewJobId();
  // The planned run lies after the host's fixed clock, so the job is not yet due when it is
  // listed.
  built_in->next_run = host_.now + 3600;
  scheduler_.Insert(std::move(built_in), false);
  EXPECT_EQ(RunAs(kJobImporter, u"<r><do-import/></r>"), "<do-import status=\"ok\" id=\"2\"/>");
  EXPECT_EQ(RunAs(kJobRequester, u"<r><do-request/></r>"), "<do-request status=\"ok\" id=\"3\"/>");
  struct Case {
    int64_t user;
    std::u16string list;
    std::vector<int64_t> ids;
  };
  // An id or author that is not a number is ignored as a filter, so "x" and "4x" still list all
  // three jobs. An empty name is not ignored: it is compared like any other and matches none of
  // them. Author 4 is the requester, whose job has id 3.
  const std::vector<Case> cases = {
      {kJobAdmin, u"<job-list/>", {1, 2, 3}},
      {kJobAdmin, u"<job-list id=\"x\"/>", {1, 2, 3}},
      {kJobAdmin, u"<job-list id=\"2\"/>", {2}},
      {kJobAdmin, u"<job-list author=\"4\"/>", {3}},
      {kJobAdmin, u"<job-list author=\"4x\"/>", {1, 2, 3}},
      {kJobAdmin, u"<job-list type=\"inthread\"/>", {1}},
      {kJobAdmin, u"<job-list name=\"Collect Statistics\"/>", {1}},
      {kJobAdmin, u"<job-list name=\"\"/>", {}},
      {kJobImporter, u"<job-list type=\"import\"/>", {2}},
      {kJobRequester, u"<job-list type=\"request\" author=\"4\"/>", {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NSquemot::ToUtf8(c.list));
    std::vector<int64_t> ids;
    for (const auto& [id, attributes] : LiveListedJobs(RunAs(c.user, u"<r>" + c.list + u"</r>"))) ids.push_back(id);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(JobActionsLiveTest, AStoredRequestKeepsTheNamespaceDeclarationsOfTheRequest) {
  // Attributes are taken over by the start of their name, in either case: the mark "xmlns" covers
  // "XMLNS:q" and also "xmlnsx", which declares nothing, but not "other". The request holds two
  // actions, and their replies follow each other without a wrapper.
  EXPECT_EQ(RunAs(kJobAdmin,
                  u"<r xmlns:p=\"urn:p\" XMLNS:q=\"urn:q\" xmlns=\"urn:d\" xmlnsx=\"urn:x\" other=\"o\">"
                  u"<do-request a=\"1\"/><do-import/></r>"),
            "<do-request status=\"ok\" id=\"1\"/><do-import status=\"ok\" id=\"2\"/>");
  QDomDocument stored;
  // The document is parsed without namespace processing, so the declarations stay ordinary
  // attributes that can be asked for by their full names.
  ASSERT_TRUE(stored.setContent(QString::fromStdString(Text(u"SELECT data FROM tbljobs WHERE id = 1"))));
  const QDomElement element = stored.documentElement();
  EXPECT_EQ(element.tagName(), QStringLiteral("do-request"));
  EXPECT_EQ(element.attribute(QStringLiteral("xmlns:p")), QStringLiteral("urn:p"));
  EXPECT_EQ(element.attribute(QStringLiteral("XMLNS:q")), QStringLiteral("urn:q"));
  EXPECT_EQ(element.attribute(QStringLiteral("xmlns")), QStringLiteral("urn:d"));
  EXPECT_EQ(element.attribute(QStringLiteral("xmlnsx")), QStringLiteral("urn:x"));
  // The action's own attribute must survive beside the declarations added to it.
  EXPECT_EQ(element.attribute(QStringLiteral("a")), QStringLiteral("1"));
  EXPECT_FALSE(element.hasAttribute(QStringLiteral("other")));
  // Only actions and requests carry them.
  const std::string import = Text(u"SELECT data FROM tbljobs WHERE id = 2");
  EXPECT_EQ(import.find("xmlns"), std::string::npos) << import;
}

TEST_F(JobActionsLiveTest, AddedJobsComeBackAfterARestart) {
  EXPECT_EQ(RunAs(kJobAdmin, u"<r><do-request repeat=\"daily\" name=\"x\"/><do-request run-as=\"4\"/></r>"),
            "<do-request status=\"ok\" id=\"1\"/><do-request status=\"ok\" id=\"2\"/>");
  // This list is the reference for the comparison after the restart, so it has to be taken before
  // the second scheduler is loaded.
  const auto before = LiveListedJobs(RunAs(kJobAdmin, u"<r><job-list/></r>"));
  ASSERT_EQ(before.size(), 2U);
  // The administrator, user 1, sent the request, but run-as makes user 4 the author of the job.
  EXPECT_EQ(before.at(2).at("author"), "4");

  // The restart is played by a second scheduler on the same host: it shares the tables and the
  // clock but none of the first one's jobs in memory.
  JobScheduler restarted(host_);
  // The kinds must be registered before loading, because each stored row is turned back into a job
  // by the constructor of its type.
  RegisterLiveTestKinds(restarted);
  ASSERT_TRUE(restarted.LoadJobs()) << host_.instance_log.Text();
  EXPECT_EQ(restarted.JobCount(), 2U);
  NSquemot::Buffer out;
  // The list is written directly, without the dispatcher, since the actions are tied to the first
  // scheduler. The other filter fields are left empty, so no job is held back.
  restarted.WriteJobList(out, JobListFilter{true, {}, {}, {}, {}});
  std::string text;
  out.MoveToStdString(text);
  const auto after = LiveListedJobs(text);
  ASSERT_EQ(after.size(), 2U) << text << host_.instance_log.Text();
  // A missing attribute makes the lookup throw, so these names must be present in both lists as
  // well as equal.
  for (const char* attribute : {"type", "author", "recuring", "in-db", "next-run", "plantype", "plan", "deleted"}) {
    SCOPED_TRACE(attribute);
    EXPECT_EQ(after.at(1).at(attribute), before.at(1).at(attribute));
    EXPECT_EQ(after.at(2).at(attribute), before.at(2).at(attribute));
  }
  // The plan is written as sixteen hexadecimal digits. For a daily repeat, 15180 is 65536 + 20480
  // + 256 + 128 = 86400, the seconds of one day.
  EXPECT_EQ(after.at(1).at("plan"), "0000000000015180");
  // The counter goes on after the stored ids.
  EXPECT_EQ(restarted.NewJobId(), 3);
  restarted.Clear(false);
}

}  // namespace
}  // namespace vantorel
