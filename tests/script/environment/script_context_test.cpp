// One page run's environment over requests built by the intake's parser:
// the request variables, the "user" hash, the session and application
// objects, and the scope locks a run leaves behind.
#include "script/environment/script_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/text/utf.h"
#include "foundation/thread/current_thread.h"
#include "script_world.h"
#include "user_fakes.h"
#include "users/user_entry.h"
#include "users/user_table.h"

namespace vantorel {
namespace {

// Two users with every text column 40 units wide: Anna with all her fields,
// two additional roles and a mail profile; Bob with none of them.
std::unique_ptr<UserTable> ScriptContextUsers() {
  UserTextLengths lengths{};
  lengths.fill(40);
  auto table = std::make_unique<UserTable>(2, lengths, 4);
  UserColumns& columns = table->columns();
  // Holds the columns by reference, so it must not be used after the table is gone.
  const auto put = [&](UserText which, std::size_t row, const std::u16string& text) {
    test_support::PutUserText(columns, which, row, text);
  };
  columns.keys[0] = 7;
  columns.roles[0] = 2;
  columns.divisions[0] = 30;
  columns.internal_ids[0] = 40;
  columns.mail_profiles[0] = 5;
  put(UserText::kDisplayName, 0, u"Anna Nov\u00e1");
  put(UserText::kLoginName, 0, u"anna");
  put(UserText::kEmail, 0, u"anna@example.cz");
  put(UserText::kFolder, 0, u"fo");
  put(UserText::kTeam, 0, u"te");
  put(UserText::kFunction, 0, u"fu");
  put(UserText::kFirstName, 0, u"Anna");
  put(UserText::kLastName, 0, u"Nov\u00e1");
  put(UserText::kTitle, 0, u"Ing.");
  put(UserText::kDegree, 0, u"Ph.D.");
  put(UserText::kInternalString, 0, u"is");
  put(UserText::kAssistant, 0, u"as");
  put(UserText::kPhone, 0, u"ph");
  put(UserText::kMobile, 0, u"mo");
  put(UserText::kAddress, 0, u"ad");
  put(UserText::kNotes, 0, u"no");
  put(UserText::kLanguage, 0, u"cs");
  put(UserText::kImpersonationList, 0, u"bob");
  // The first index picks the right and the second the user. The column number is not the right's
  // place in the printed hash: column 16 appears there as r_publoads, the thirteenth entry.
  columns.rights[0][0] = 1;   // admin
  columns.rights[8][0] = 1;   // live
  columns.rights[16][0] = 1;  // public loads
  columns.keys[1] = 8;
  columns.roles[1] = 1;
  columns.divisions[1] = 0;
  // Needs an explicit value, because 0 would not say that there is no profile. Of the text columns
  // Bob gets only the login name; the others stay empty, and the hash then leaves their members
  // out.
  columns.mail_profiles[1] = kNoMailProfile;
  put(UserText::kLoginName, 1, u"bob");
  // Two parallel lists, one pair per index: user 7 gets role 3 and role 4. Bob's key 8 does not
  // occur, so he has no additional roles.
  const std::vector<int64_t> pair_keys = {7, 7};
  const std::vector<uint16_t> pair_roles = {3, 4};
  table->BuildEntries(10, pair_keys, pair_roles);
  return table;
}

// A raw request and the one slot that is checked after parsing it. The expected text is in the
// form RenderScriptValue prints, where "-" stands for a value without content.
struct RequestVariableCase {
  const char* name;
  std::string raw;
  bool pass_authorization;
  int64_t slot;
  std::string expected;
};

TEST(ScriptContextRequest, RequestVariablesFromParsedRequests) {
  const std::string get = "GET /dir/page.vnp";
  // Ends after the Host line without closing the head. Each case adds either the empty line or
  // more headers followed by it.
  const std::string head_end = " HTTP/1.1\r\nHost: h\r\n";
  // Content-Length is taken from the body, so a case can change its body without breaking the
  // request.
  const auto post = [](const std::string& body) {
    return "POST /p.vnp HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // The same malformed escape has two outcomes: in a query, decoding stops and the rest stays as
  // it came, so %41%zz%41 gives A%zz%41, but a header value becomes empty as a whole. Names are
  // kept with =x, which has an empty name, and dropped with a bare x, which has no equals sign.
  // The qmark slot is the query before any decoding, so %41 is still in it.
  const RequestVariableCase cases[] = {
      {"url is a slash and the path", get + "?a=1" + head_end + "\r\n", false, kSlotUrl, "/dir/page.vnp"},
      {"qmark keeps the query unchanged", get + "?a=1&b=%41&a=3" + head_end + "\r\n", false, kSlotQmark,
       "a=1&b=%41&a=3"},
      {"no query: qmark is an empty value", get + head_end + "\r\n", false, kSlotQmark, "-"},
      {"a repeated name becomes an array in arrival order", get + "?a=1&b=2&a=3" + head_end + "\r\n", false, kSlotGet,
       "{a=[1,3,];b=2;}"},
      {"a piece without = adds nothing, =x the empty name", get + "?x&=x" + head_end + "\r\n", false, kSlotGet,
       "{=x;}"},
      {"%41+%42 is A B", get + "?v=%41+%42" + head_end + "\r\n", false, kSlotGet, "{v=A B;}"},
      {"%C3%A9 in the query", get + "?q=%C3%A9" + head_end + "\r\n", false, kSlotGet, "{q=\xC3\xA9;}"},
      {"%C3%A9 in a cookie", get + head_end + "Cookie: c=%C3%A9; d=2\r\n\r\n", false, kSlotCookies,
       "{c=\xC3\xA9;d=2;}"},
      {"%C3%A9 in an URL-encoded body", post("p=%C3%A9&p=x"), false, kSlotPost, "{p=[\xC3\xA9,x,];}"},
      {"a malformed escape stops the decoding in get", get + "?m=%41%zz%41" + head_end + "\r\n", false, kSlotGet,
       "{m=A%zz%41;}"},
      {"a malformed escape empties a header value", get + head_end + "X-Bad: a%zzb\r\n\r\n", false, kSlotHeaders,
       "{Host=h;X-Bad=;}"},
      {"raw header bytes read as UTF-8", get + head_end + "X-Name: Ji\xC5\x99\xC3\xAD\r\n\r\n", false, kSlotHeaders,
       "{Host=h;X-Name=Ji\xC5\x99\xC3\xAD;}"},
      {"authorization headers are left out", get + head_end + "Authorization: Basic eDp5\r\n\r\n", false, kSlotHeaders,
       "{Host=h;}"},
      {"and passed with shtml_auth", get + head_end + "Authorization: Basic eDp5\r\n\r\n", true, kSlotHeaders,
       "{Host=h;Authorization=Basic eDp5;}"},
      {"an empty body: post is empty", post(""), false, kSlotPost, "-"},
      {"an empty body: body holds no bytes", post(""), false, kSlotBody, "-"},
      {"body is the raw bytes", post("a=%41"), false, kSlotBody, "a=%41"},
      {"out_headers and out_cookies start empty", get + head_end + "Cookie: c=1\r\n\r\n", false, kSlotOutCookies, "-"},
  };
  for (const RequestVariableCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<HttpRequest> request = test_support::ParsedScriptRequest(c.raw);
    ASSERT_NE(request, nullptr);
    test_support::ScriptTestSite site;
    // Has to be set before the context is built, as the context is handed the site at
    // construction.
    site.site.pass_authorization = c.pass_authorization;
    std::string output;
    ScriptContext context(site.site, nullptr, *request, &output, nullptr, false, false, 20);
    EXPECT_EQ(test_support::RenderScriptValue(context.Slot(c.slot)), c.expected);
    // The rendered "-" does not tell how many bytes the value holds, so the length is checked as
    // well.
    if (c.slot == kSlotBody && c.expected == "-") EXPECT_EQ(context.Slot(kSlotBody).BinaryLength(), 0);
  }
}

TEST(ScriptContextRequest, UserHashInterAndAGuest) {
  const std::unique_ptr<UserTable> users = ScriptContextUsers();
  const std::unique_ptr<HttpRequest> request = test_support::ParsedScriptRequest("GET /p HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_NE(request, nullptr);
  // Stands in for variables that were attached to the request before the run. The nested list is
  // there for the check at the end of the test, which needs something deeper than a plain value.
  auto variables = std::make_unique<ScriptVariableMap>();
  variables->Variable(u"varnik").SetInt(1234);
  variables->Variable(u"list").Member(u"k").SetString(u"v");
  // Ownership passes to the request here, so the local pointer is empty from now on and the map is
  // reached through the request.
  request->script_variables = std::move(variables);
  test_support::ScriptTestSite site;
  const std::string rights_of_anna =
      "r_admin=1;r_power=0;r_db=0;r_stat=0;r_guest=0;r_import=0;r_export=0;r_unlock=0;r_live=1;r_manage=0;"
      "r_efiles=0;r_pubsaves=0;r_publoads=1;r_fimport=0;r_request=0;r_action=0;r_repeat=0;r_impersonate=0;";
  const std::string rights_of_bob =
      "r_admin=0;r_power=0;r_db=0;r_stat=0;r_guest=0;r_import=0;r_export=0;r_unlock=0;r_live=0;r_manage=0;"
      "r_efiles=0;r_pubsaves=0;r_publoads=0;r_fimport=0;r_request=0;r_action=0;r_repeat=0;r_impersonate=0;";
  struct UserCase {
    const char* name;
    UserEntry* user;
    std::string expected;
  };
  // Empty text fields are left out while numbers are written even when 0: Bob has no name or
  // email, yet he shows division=0 and intid=0. The mailprof and add-roles members appear only for
  // a user who has them.
  const UserCase cases[] = {
      {"every field, additional roles and a mail profile", users->FindByKey(7),
       "{name=Anna Nov\xC3\xA1;id=7;role=2;userid=anna;email=anna@example.cz;folder=fo;team=te;function=fu;"
       "division=30;intid=40;firstname=Anna;lastname=Nov\xC3\xA1;title=Ing.;degree=Ph.D.;intstr=is;assistant=as;"
       "phone=ph;mobile=mo;address=ad;notes=no;lang=cs;impersonate=bob;mailprof=5;" +
           rights_of_anna + "add-roles=[3,4,];}"},
      {"no additional roles, no mail profile", users->FindByKey(8),
       "{id=8;role=1;userid=bob;division=0;intid=0;" + rights_of_bob + "}"},
      {"a run without a bound user", nullptr, "-"},
  };
  for (const UserCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string output;
    ScriptContext context(site.site, c.user, *request, &output, nullptr, false, false, 11);
    EXPECT_EQ(test_support::RenderScriptValue(context.Slot(kSlotUser)), c.expected);
    EXPECT_EQ(test_support::RenderScriptValue(context.Slot(kSlotInter)), "{varnik=1234;list={k=v;};}");
    // Without a user there is no session object. Reading it gives an empty value, and both kinds
    // of lock request report 0 instead of failing.
    if (c.user == nullptr) {
      ScriptOperand session;
      session.SetKind(kOperandSession);
      context.ResolveOperand(session).SetInt(5);  // lost in the scratch value
      EXPECT_FALSE(context.ResolveOperand(session).HasContent());
      EXPECT_EQ(context.LockScopes(kScopeSession, false), 0u);
      EXPECT_EQ(context.LockScopes(kScopeSession, true), 0u);
    }
  }
  // inter holds copies: the request's map is not changed through it.
  std::string output;
  ScriptContext context(site.site, nullptr, *request, &output, nullptr, false, false, 11);
  // Writes two levels down on purpose: a copy that shared its nested hash with the request would
  // pass a check on the top level and fail this one.
  context.Slot(kSlotInter).Member(u"list").Member(u"k").SetString(u"changed");
  // The request holds the map through a base type, so the cast is needed to get at Variable.
  auto* map = dynamic_cast<ScriptVariableMap*>(request->script_variables.get());
  EXPECT_EQ(map->Variable(u"list").Member(u"k").AsString(), u"v");
}

// Three runs follow each other on one site: two for Anna and one for Bob. The site must outlive
// them all, because it holds the application object; the session objects hang on the users.
TEST(ScriptContextObjects, SessionAndApplicationOutliveTheRun) {
  const std::unique_ptr<UserTable> users = ScriptContextUsers();
  UserEntry* anna = users->FindByKey(7);
  UserEntry* bob = users->FindByKey(8);
  const std::unique_ptr<HttpRequest> request = test_support::ParsedScriptRequest("GET /p HTTP/1.1\r\nHost: h\r\n\r\n");
  test_support::ScriptTestSite site;
  ScriptOperand session;
  session.SetKind(kOperandSession);
  ScriptOperand application;
  application.SetKind(kOperandApplication);
  std::string output;
  anna->LockRead();  // the binding's read hold
  {
    ScriptContext first(site.site, anna, *request, &output, nullptr, false, false, 11);
    first.ResolveOperand(session).Member(u"seen").SetInt(1);
    first.ResolveOperand(application).Member(u"by").SetString(u"anna");
    first.output().AppendText("page output");
  }
  // Compared after the block, when the context and its output have been closed.
  EXPECT_EQ(output, "page output");
  {
    ScriptContext second(site.site, anna, *request, &output, nullptr, false, false, 11);
    // The value can only come from the first run, since this context has written nothing to the
    // session.
    EXPECT_EQ(second.ResolveOperand(session).Member(u"seen").AsInt(), 1);
  }
  anna->UnlockRead();
  bob->LockRead();
  {
    ScriptContext other(site.site, bob, *request, &output, nullptr, false, false, 11);
    EXPECT_FALSE(other.ResolveOperand(session).IsHash()) << "each user has a session object of their own";
    EXPECT_EQ(other.ResolveOperand(application).Member(u"by").AsString(), u"anna");
  }
  bob->UnlockRead();
  // Asked after the test has returned its own read hold, which would otherwise count as one the
  // runs forgot.
  EXPECT_TRUE(anna->CanDelete()) << "every hold the runs took is back";
}

// Counted and page-long levels a run leaves, by the besafe setting; the
// thread that ran it must hold nothing after its end.
TEST(ScriptContextLocks, NoLevelOutlivesTheRun) {
  const std::unique_ptr<UserTable> users = ScriptContextUsers();
  UserEntry* anna = users->FindByKey(7);
  const std::unique_ptr<HttpRequest> request = test_support::ParsedScriptRequest("GET /p HTTP/1.1\r\nHost: h\r\n\r\n");
  // Describes what a run takes and gives back before it ends. The numbers need not balance: the
  // surplus is what the end of the run has to release.
  struct LockCase {
    const char* name;
    bool besafe;
    bool prelock;
    int counted_locks;
    int counted_unlocks;
    bool page_long;
  };
  // Two counted locks and one release leave one level open on each object. The prelock cases cover
  // levels that come from the mere use of an object.
  const LockCase cases[] = {
      {"besafe, two counted and one release", true, false, 2, 1, false},
      {"without besafe, two counted and one release", false, false, 2, 1, false},
      {"without besafe, page-long and counted", false, false, 3, 0, true},
      {"without besafe, a first use with prelock", false, true, 1, 0, false},
      {"besafe, a first use with prelock", true, true, 0, 0, false},
  };
  // Held across all cases, as each run is bound to Anna.
  anna->LockRead();
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScriptTestSite site;
    std::string output;
    {
      ScriptContext context(site.site, anna, *request, &output, nullptr, c.prelock, c.besafe, 11);
      if (c.prelock) {
        ScriptOperand application;
        application.SetKind(kOperandApplication);
        (void)context.ResolveOperand(application);
        EXPECT_EQ(context.flags() & (kRunSessionPageLock | kRunApplicationPageLock),
                  kRunSessionPageLock | kRunApplicationPageLock)
            << "a first use takes the levels of both objects";
      }
      // Taken before the counted levels, so the sums below also show that a page-long level is not
      // added to them.
      if (c.page_long) EXPECT_EQ(context.LockScopes(kScopeApplication | kScopeSession, true), 3u);
      for (int i = 0; i < c.counted_locks; ++i) {
        // The result adds up the counted levels of both objects: 2 after the first call, 4 after
        // the second and 6 after the third.
        EXPECT_EQ(context.LockScopes(kScopeApplication | kScopeSession, false), 2u * (i + 1));
      }
      for (int i = 0; i < c.counted_unlocks; ++i) (void)context.UnlockScopes(kScopeApplication | kScopeSession);
      // Makes sure that this thread really holds a lock at this point; without it the checks after
      // the block could pass on a run that never locked anything.
      EXPECT_EQ(site.application.lock.Owner(), NSquemot::CurrentThreadId());
    }
    ScriptObjectRecord* session = FindSessionRecord(*anna);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(site.application.lock.Owner(), 0u);
    EXPECT_EQ(session->lock.Owner(), 0u);
    bool other_locked = false;
    // A thread can take a lock it already owns once more, so a try from this thread would prove
    // nothing. Only another thread shows that the locks are free, and the join makes its result
    // readable without a race.
    std::thread([&] {
      other_locked = site.application.lock.Lock() && session->lock.Lock();
      (void)site.application.lock.Unlock();
      (void)session->lock.Unlock();
    }).join();
    EXPECT_TRUE(other_locked);
  }
  anna->UnlockRead();
}

TEST(ScriptContextLocks, BeSafeAlsoDropsLevelsTheThreadTookOutsideTheRun) {
  test_support::ScriptTestSite site;
  const std::unique_ptr<HttpRequest> request = test_support::ParsedScriptRequest("GET /p HTTP/1.1\r\nHost: h\r\n\r\n");
  (void)site.application.lock.Lock();
  std::string output;
  { ScriptContext safe(site.site, nullptr, *request, &output, nullptr, false, true, 11); }
  // The run itself took no lock. The level came from the test, on the same thread, and the end of
  // a besafe run removes it all the same.
  EXPECT_EQ(site.application.lock.Owner(), 0u);
  (void)site.application.lock.Lock();
  { ScriptContext plain(site.site, nullptr, *request, &output, nullptr, false, false, 11); }
  // Without besafe the run gives back only what it took itself, so the one level from before the
  // run is still there for the unlock below.
  EXPECT_EQ(site.application.lock.Count(), 1) << "not this run's level";
  EXPECT_TRUE(site.application.lock.Unlock());
}

TEST(ScriptContextLocks, TakeOverScopes) {
  const std::unique_ptr<HttpRequest> request = test_support::ParsedScriptRequest("GET /p HTTP/1.1\r\nHost: h\r\n\r\n");
  struct TakeOverCase {
    const char* name;
    bool owner_ends;
    uint32_t taken;
  };
  // The expected mask names only the application scope, although both are requested: the run has
  // no user and therefore no session to take over.
  const TakeOverCase cases[] = {
      {"the owner thread has ended", true, kScopeApplication},
      {"the owner thread lives", false, 0},
  };
  for (const TakeOverCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScriptTestSite site;
    // Two signals in opposite directions: one tells the test that the owner holds its levels, the
    // other tells the owner to finish.
    std::atomic<bool> held{false};
    std::atomic<bool> end{false};
    std::thread owner([&] {
      (void)site.application.lock.Lock();
      (void)site.application.lock.Lock();
      // Set only after both locks, so the test never starts with one level where it expects two.
      held.store(true);
      while (!end.load()) std::this_thread::yield();
    });
    while (!held.load()) std::this_thread::yield();
    if (c.owner_ends) {
      end.store(true);
      // The thread ends without unlocking, so the lock still names it as owner. The loop below
      // waits until the system no longer knows that thread id, because the takeover depends on it.
      owner.join();
      while (NSquemot::ThreadExists(site.application.lock.Owner())) std::this_thread::yield();
    }
    std::string output;
    {
      ScriptContext context(site.site, nullptr, *request, &output, nullptr, false, false, 11);
      EXPECT_EQ(context.TakeOverScopes(kScopeApplication | kScopeSession), c.taken);
      // Both levels of the ended thread move to this run and are counted as its own; with a living
      // owner nothing moves.
      EXPECT_EQ(context.application_lock_count(), c.owner_ends ? 2u : 0u);
    }
    if (c.owner_ends) {
      EXPECT_EQ(site.application.lock.Owner(), 0u) << "the levels taken over end with the run";
    } else {
      // The owner still waits for this signal and reads variables of this block. It has to be
      // joined before they go, and destroying a thread that is still joinable would end the
      // program.
      end.store(true);
      owner.join();
    }
  }
}

// Checks where each kind of operand leads and what moving or retargeting one leaves behind. The
// output length is part of it, as it is reported only through the pointer given to the context.
TEST(ScriptOperands, ResolveAndMove) {
  test_support::ScriptTestSite site;
  const std::unique_ptr<HttpRequest> request = test_support::ParsedScriptRequest("GET /p HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string output;
  // Starts at a value that no output length can have, so a length that was never written is
  // noticed.
  int64_t length = -1;
  {
    ScriptContext context(site.site, nullptr, *request, &output, &length, false, false, 13);
    ScriptOperand constant;
    constant.constant.SetInt(4);
    // Compares addresses: a constant resolves to the value inside the operand itself and not to a
    // copy, so a write through the result would change the operand.
    EXPECT_EQ(&context.ResolveOperand(constant), &constant.constant);
    ScriptOperand local;
    local.SetLocal(kSlotUrl);
    EXPECT_EQ(context.ResolveOperand(local).AsString(), u"/p");
    ScriptOperand beyond;
    beyond.SetLocal(500);
    context.ResolveOperand(beyond).SetInt(1);
    EXPECT_FALSE(context.ResolveOperand(beyond).HasContent()) << "writes to nothing are lost";
    ScriptOperand moved;
    moved.MoveAssign(constant);
    EXPECT_EQ(moved.constant.AsInt(), 4);
    // A move takes the value out of the source, which is left without content.
    EXPECT_FALSE(constant.constant.HasContent());
    // Turning the operand into a local one must also drop the constant it held, or the old value
    // would stay alive in an operand that no longer refers to it.
    moved.SetLocal(2);
    EXPECT_FALSE(moved.constant.HasContent());
    context.output().AppendText("abc");
    // A new step must be harmless as it stands: no flags, no child, and an operand that is an
    // empty constant and not a reference to some slot.
    ScriptStep step;
    EXPECT_EQ(step.flags, 0u);
    EXPECT_EQ(step.child, nullptr);
    EXPECT_EQ(step.operand.kind, kOperandConstant);
  }
  EXPECT_EQ(output, "abc");
  // Read after the block, once the context has ended; it is 3 for the three characters of abc.
  EXPECT_EQ(length, 3);
}

}  // namespace
}  // namespace vantorel
