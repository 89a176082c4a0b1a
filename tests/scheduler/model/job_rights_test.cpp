// Who a job runs as and whether that user may run it: run-as by an
// administrator or through the impersonation list, the stored run-as job
// that reloads, the rights of every job type with and without a plan, and
// the binding of the job's user to a request context.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/identity/request_context.h"
#include "job_world.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

using test_support::FakeJobHost;
using test_support::JobElement;
using test_support::JobUser;
using test_support::RecordingJob;

// Runs jobs against a FakeJobHost whose user table is filled by hand and checks what the table
// does to them. ConstructFromXml has to settle the job's user and impersonator, CheckRights has to
// answer for a type and a plan, and BindUserContext has to put the user into a request context.
// The tests walk tables of cases and build a new job for each case, so nothing set on one job
// reaches the next. SetUsers has to come before a job is asked about its user, because the host
// has no user manager until then.
constexpr int64_t kRightsNow = 1768381200;

// 1 is an administrator; 2 may impersonate user 5 and 3 may impersonate
// user 4, both only through their lists; 7 has no list; 5 and 4 may run
// request jobs, 8 may not.
std::vector<JobUser> RightsRunAsUsers() {
  // The fourth member is the impersonation list, where U5 admits user 5; rows without it get an
  // empty list. User 2 has a list but not kRightImpersonate, and user 7 has that right but no
  // list, so the cases show that it is the list that decides.
  return {{1, u"admin", {kRightAdmin}},
          {2, u"lister", {kRightRequests}, u"U5"},
          {3, u"other", {kRightRequests}, u"U4"},
          {4, u"four", {kRightRequests}},
          {5, u"five", {kRightRequests}},
          {7, u"nolist", {kRightRequests, kRightImpersonate}},
          {8, u"norights", {}}};
}

// One construction: what goes in through JobArguments and the run-as attribute, then what the job
// must hold. The last two members are read only when valid is true, so refused rows leave them 0.
struct RunAsCase {
  const char* what;
  int64_t author;
  std::optional<int64_t> impersonator;  // given by the caller
  // 0 is a new request and 42 a job already stored. The same author 5, impersonator 2 and run-as 5
  // are refused with id 0 and accepted with id 42.
  int64_t id;
  const char* run_as;  // null: absent
  bool valid;
  int64_t user;       // after construction
  int64_t stored_by;  // the impersonator after construction, when set
};

// A successful run-as swaps the roles: author 2 naming user 5 gives a job whose user is 5 and
// whose impersonator is 2. The stored cases start from that swapped form, so there the
// impersonator is the one whose list or admin right is judged again; with 3, whose list holds only
// U4, user 5 is refused.
TEST(JobRightsTest, RunAsAndTheReloadedRunAsJob) {
  const RunAsCase cases[] = {
      {"an administrator names another user", 1, std::nullopt, 0, "5", true, 5, 1},
      {"the impersonation list admits the user", 2, std::nullopt, 0, "5", true, 5, 2},
      {"the list does not admit the user", 2, std::nullopt, 0, "4", false, 0, 0},
      {"an author without a list", 7, std::nullopt, 0, "5", false, 0, 0},
      {"an administrator names nobody who exists", 1, std::nullopt, 0, "99", false, 0, 0},
      {"a list author names nobody who exists", 2, std::nullopt, 0, "99", false, 0, 0},
      {"the run-as user lacks the type's right", 1, std::nullopt, 0, "8", false, 0, 0},
      {"not a number", 1, std::nullopt, 0, "five", false, 0, 0},
      {"a number with more", 1, std::nullopt, 0, "5x", false, 0, 0},
      {"an impersonated request without run-as", 5, 2, 0, nullptr, true, 5, 2},
      {"an impersonated request with run-as", 5, 2, 0, "5", false, 0, 0},
      {"the stored run-as job reloads", 5, 2, 42, "5", true, 5, 2},
      {"the stored run-as job of an administrator", 5, 1, 42, "5", true, 5, 1},
      {"the author's list no longer admits the user", 5, 3, 42, "5", false, 0, 0},
      {"the author no longer exists", 5, 99, 42, "5", false, 0, 0},
      {"a stored job whose run-as names another user", 5, 2, 42, "4", false, 0, 0},
  };
  for (const RunAsCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeJobHost host;
    host.now = kRightsNow;
    host.SetUsers(RightsRunAsUsers());
    RecordingJob job(host);
    QDomDocument document;
    JobArguments arguments;
    arguments.host = &host;
    arguments.type = kJobTypeRequest;
    arguments.user = c.author;
    arguments.impersonator = c.impersonator;
    arguments.id = c.id;
    std::vector<std::pair<const char*, const char*>> attributes;
    // A null run_as leaves the attribute out of the element instead of writing an empty one.
    if (c.run_as != nullptr) attributes.emplace_back("run-as", c.run_as);
    job.ConstructFromXml(arguments, JobElement(document, attributes));
    // A wrong validity ends the whole test, since the fields compared below mean nothing for a job
    // in the wrong state.
    ASSERT_EQ(job.IsInvalid(), !c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(job.user, c.user);
    // The flag and the number are kept apart in the job, so both are checked.
    EXPECT_TRUE(job.HasImpersonator());
    EXPECT_EQ(job.impersonator, c.stored_by);
  }

  // Without a user manager (the context is not ready) nobody can be named.
  FakeJobHost host;
  RecordingJob job(host);
  QDomDocument document;
  JobArguments arguments;
  arguments.host = &host;
  arguments.type = kJobTypeRequest;
  // The same author and run-as value as in the first case above, which succeeds there because user
  // 1 is found in the table as an administrator.
  arguments.user = 1;
  job.ConstructFromXml(arguments, JobElement(document, {{"run-as", "5"}}));
  EXPECT_TRUE(job.IsInvalid());
}

// The right each type needs besides the admin right; -1 for none.
struct TypeRight {
  int64_t type;
  int right;
};
// JobTypeWord has no word for the last row's type 11; it is expected to need no right of its own.
constexpr TypeRight kRightsTypeRights[] = {
    {kJobTypeInThread, -1},
    {kJobTypeSystem, -1},
    {kJobTypeImport, kRightImport},
    {kJobTypeExport, kRightExport},
    {kJobTypeForceImport, kRightForcedImport},
    {kJobTypeScanFiles, kRightManage},
    {kJobTypeService, kRightManage},
    {kJobTypeAction, kRightActions},
    {kJobTypeRequest, kRightRequests},
    {kJobTypeOptimizeFiles, kRightManage},
    {kJobTypeManage, kRightManage},
    {kJobTypeStore, kRightManage},
    {11, -1},
};
// The rights a job's user may hold.
constexpr size_t kRightsToTry[] = {kRightImport,       kRightExport,   kRightManage,
                                   kRightForcedImport, kRightRequests, kRightActions};

TEST(JobRightsTest, CheckRightsOverEveryTypeRightAndPlan) {
  FakeJobHost host;
  // 10 administrator, 11 no right, 12 repeat only; 100 + r holds r alone,
  // 200 + r holds r and the repeat right.
  std::vector<JobUser> users = {{10, u"admin", {kRightAdmin}}, {11, u"none", {}}, {12, u"repeat", {kRightRepeat}}};
  // The keys encode what each user holds, and the expected answers below are worked out from the
  // key alone. That needs every right index to stay below 100, or the 100 and 200 groups would
  // overlap.
  for (const size_t right : kRightsToTry) {
    users.push_back({static_cast<int64_t>(100 + right), u"r", {right}});
    users.push_back({static_cast<int64_t>(200 + right), u"rr", {right, kRightRepeat}});
  }
  host.SetUsers(users);
  for (const TypeRight& t : kRightsTypeRights) {
    for (const bool recurring : {false, true}) {
      std::vector<int64_t> keys = {10, 11, 12};
      for (const size_t right : kRightsToTry) {
        keys.push_back(static_cast<int64_t>(100 + right));
        keys.push_back(static_cast<int64_t>(200 + right));
      }
      for (const int64_t key : keys) {
        SCOPED_TRACE(testing::Message() << "type " << t.type << " user " << key << " recurring " << recurring);
        RecordingJob job(host);
        job.user = key;
        if (recurring) job.plan = JobPlan::Weekly(0x02, 1);
        const bool admin = key == 10;
        // For keys 10 to 12 the subtraction is negative and wraps to a huge number; the key >= 100
        // test in the next line keeps that value from being used.
        const size_t held = key >= 200 ? static_cast<size_t>(key - 200) : static_cast<size_t>(key - 100);
        // A negative right means that the type asks for none, and it has to be tested before the
        // cast. User 100 + kRightExport, for example, passes for kJobTypeExport and not for
        // kJobTypeImport.
        const bool has_type_right = t.right < 0 || (key >= 100 && held == static_cast<size_t>(t.right));
        const bool may_repeat = key == 12 || key >= 200;
        int expected = kJobRightsGranted;
        // The type's right is judged before the repeat right: user 11 with a recurring import job
        // gets kJobTypeRightMissing, although the repeat right is missing too.
        if (!admin && !has_type_right) {
          expected = kJobTypeRightMissing;
        } else if (!admin && recurring && !may_repeat) {
          expected = kJobRepeatRightMissing;
        }
        // The hold lives for one pass only, so none is left when the table is replaced at the end
        // of the test.
        UserEntryHold entry;
        EXPECT_EQ(job.CheckRights(t.type, &entry), expected);
        // The entry is handed out only together with a granted answer; on a refusal the hold stays
        // empty.
        EXPECT_EQ(entry != nullptr, expected == kJobRightsGranted);
        if (entry) EXPECT_EQ(entry->key(), key);
        // Without asking for the entry the answer is the same.
        EXPECT_EQ(job.CheckRights(t.type, nullptr), expected);
        // A deleted job no longer counts as repeated.
        job.SetState(kJobDeleted);
        // Only the repeat answer is ruled out, because a user without the type's right is still
        // refused for that reason.
        EXPECT_NE(job.CheckRights(t.type, nullptr), kJobRepeatRightMissing);
      }
    }
  }

  struct Case {
    const char* what;
    int64_t user;
    bool ask_entry;
    int expected;
  };
  // User 0 gets two answers: granted while the caller wants no entry, missing once it does, as
  // there is no entry to hand out. An unknown key such as 99 is missing either way.
  const Case cases[] = {
      {"no user, no entry asked", 0, false, kJobRightsGranted},
      {"no user, the entry asked", 0, true, kJobUserMissing},
      {"an unknown user", 99, false, kJobUserMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingJob job(host);
    job.user = c.user;
    UserEntryHold entry;
    EXPECT_EQ(job.CheckRights(kJobTypeRequest, c.ask_entry ? &entry : nullptr), c.expected);
    EXPECT_EQ(entry, nullptr);
  }
  // The holds were all given back: the table can be replaced at once.
  host.SetUsers({{1, u"admin", {kRightAdmin}}});
}

TEST(JobRightsTest, BindUserContextBindsAndMarksTheImpersonator) {
  struct Case {
    const char* what;
    int64_t type;
    int64_t user;
    std::optional<int64_t> impersonator;
    bool recurring;
    int expected;
  };
  // User 5 holds kRightRequests alone. Binding tests fewer types than CheckRights: the export row
  // is granted here, while CheckRights refuses a user without kRightExport.
  const Case cases[] = {
      {"a run-as job marks its author", kJobTypeRequest, 5, 2, false, kJobRightsGranted},
      {"a job without an impersonator", kJobTypeRequest, 5, std::nullopt, false, kJobRightsGranted},
      {"an unknown user", kJobTypeRequest, 99, std::nullopt, false, kJobUserMissing},
      {"the type right is missing", kJobTypeImport, 5, std::nullopt, false, kJobTypeRightMissing},
      {"the forced import right is missing", kJobTypeForceImport, 5, std::nullopt, false, kJobTypeRightMissing},
      {"the action right is missing", kJobTypeAction, 5, std::nullopt, false, kJobTypeRightMissing},
      {"export is not tested when binding", kJobTypeExport, 5, std::nullopt, false, kJobRightsGranted},
      {"the repeat right is missing", kJobTypeRequest, 5, std::nullopt, true, kJobRepeatRightMissing},
      {"an administrator passes", kJobTypeImport, 1, std::nullopt, true, kJobRightsGranted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeJobHost host;
    host.SetUsers(RightsRunAsUsers());
    RecordingJob job(host);
    job.user = c.user;
    if (c.impersonator) {
      // This job is not built from XML, so the number and its flag have to be set together by
      // hand.
      job.impersonator = *c.impersonator;
      job.SetOptions(kJobHasImpersonator);
    }
    if (c.recurring) job.plan = {kPlanInterval, 3600};
    // Declared after the host, so the context is destroyed before the user table it refers to.
    NSquemot::RequestContext context(host.Users());
    EXPECT_EQ(job.BindUserContext(c.type, context), c.expected);
    // Only an unknown user leaves the context empty. A missing right is reported after the user
    // has been bound, so those refused cases go on to the checks below and must find user 5 in the
    // context.
    if (c.expected == kJobUserMissing) {
      EXPECT_FALSE(context.HasUser());
      continue;
    }
    ASSERT_TRUE(context.HasUser());
    EXPECT_EQ(static_cast<UserEntry*>(context.user_entry)->key(), c.user);
    EXPECT_EQ(context.IsImpersonating(), c.impersonator.has_value());
    if (c.impersonator) EXPECT_EQ(context.ImpersonatorId(), static_cast<uint64_t>(*c.impersonator));
    context.Reset();
  }

  // Without a user manager nothing binds.
  FakeJobHost host;
  RecordingJob job(host);
  job.user = 1;
  // Both the context and the host are without a user manager here, so even user 1 cannot be found.
  NSquemot::RequestContext context(nullptr);
  EXPECT_EQ(job.BindUserContext(kJobTypeRequest, context), kJobUserMissing);
}

// Numbers that belong to no type, negative ones and INT64_MIN included, give the word unknown, so
// a caller need not check the range first.
TEST(JobTypeWordTest, EveryTypeHasItsWord) {
  const std::pair<int64_t, std::string_view> words[] = {
      {kJobTypeInThread, "inthread"},
      {kJobTypeSystem, "system"},
      {kJobTypeImport, "import"},
      {kJobTypeExport, "export"},
      {kJobTypeForceImport, "forceimport"},
      {kJobTypeScanFiles, "scanfiles"},
      {kJobTypeService, "service"},
      {kJobTypeAction, "action"},
      {kJobTypeRequest, "request"},
      {kJobTypeOptimizeFiles, "optimizefiles"},
      {kJobTypeManage, "manage"},
      {kJobTypeStore, "store"},
      {11, "unknown"},
      {-2, "unknown"},
      {INT64_MIN, "unknown"},
  };
  for (const auto& [type, word] : words) EXPECT_EQ(JobTypeWord(type), word) << type;
}

}  // namespace
}  // namespace vantorel
