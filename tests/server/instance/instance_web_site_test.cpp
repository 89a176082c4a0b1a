// The instance with the program's web site: a pause of its main loop is not
// held up by keep-alive connections that wait idle for their next request,
// and a login token revoked with its OAuth tokens empties the user's entry in
// the application context's token cache; the web statistics report the
// process's connection workers waiting for the accept turn; until trigger
// procedures run, a save that names one is refused; the context answers the
// flag the web server raises while a live user's entry is being locked, and
// a message wait of that user gives its hold up at its next step.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "captured_log.h"
#include "certificates/listeners/listener_registry.h"
#include "database/database.h"
#include "documents/save/save_outputs.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "main_loop_world.h"
#include "server/app_context/app_context.h"
#include "server/seams/instance_seams.h"
#include "users/message_cache.h"
#include "users/sessions/web_session.h"
#include "users/user_details_fixture.h"
#include "users/user_entry.h"
#include "users/user_manager.h"
#include "users/user_seams.h"
#include "web/site/web_server.h"

namespace vantorel {
namespace {

using test_support::MainLoopWorld;

// The world with the program's web site, listening nowhere.
void UseProgramSite(MainLoopWorld& loop) {
  const InstanceSeams program = StandInSeams();
  loop.environment.seams.web_server = program.web_server;
  loop.environment.seams.listener_setup_thread = program.listener_setup_thread;
}

TEST(InstanceWebSite, APauseWithIdleConnectionsOpenCompletesWithinASecond) {
  MainLoopWorld loop("port = 0\nsport = 0\n");
  UseProgramSite(loop);
  // The drain's own steps, not the shortened ones of the world.
  loop.environment.waits.pause_step = ServiceLoopWaits{}.pause_step;
  loop.environment.waits.pause_drain_step = ServiceLoopWaits{}.pause_drain_step;
  loop.Start();
  ASSERT_TRUE(loop.instance);
  auto* web = dynamic_cast<WebServer*>(loop.instance->web_server());
  ASSERT_NE(web, nullptr);

  // Five connections held by their workers, none of them in a request.
  web->active_connections.store(5);
  const auto service = loop.Service();
  const auto start = std::chrono::steady_clock::now();
  service->PauseAndWait();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_NE(loop.instance->State() & kInstancePaused, 0);
  EXPECT_EQ(web->Flags() & kSitePaused, 0);  // set only while the drain waited
  service->ContinueAndWait();
  web->active_connections.store(0);
}

TEST(InstanceWebSite, ARevokedLoginTokenTakesTheUsersOAuthTokensFromTheContext) {
  MainLoopWorld loop("port = 0\nsport = 0\n");
  UseProgramSite(loop);
  loop.Start();
  ASSERT_TRUE(loop.instance);
  auto* web = dynamic_cast<WebServer*>(loop.instance->web_server());
  ASSERT_NE(web, nullptr);
  AppContext* context = loop.instance->app_context();
  ASSERT_NE(context, nullptr);
  for (const char* owner : {"anna", "bob"}) {
    auto token = std::make_unique<OAuthToken>();
    (void)token->UnlockWrite();  // made write-held; the maker is done with it
    context->oauth_token_cache().Add(owner, std::move(token));
  }
  LoginIdentity anna;
  anna.user_key = 5;
  anna.owner_key = "anna";
  const LoginToken issued = web->login_tokens().Issue(1, anna, 1000, nullptr, nullptr, false);

  EXPECT_TRUE(web->login_tokens().Revoke(issued.token, true, 1001));
  EXPECT_EQ(context->oauth_token_cache().OwnerCount(), 1U);  // bob's stay
}

// While a live user's entry is being write-locked the web server raises its
// flag; the context answers it to the user's long-polls, which then give up
// their holds.
TEST(InstanceWebSite, TheContextAnswersTheFlagOfAnEntryBeingLockedForALiveUser) {
  MainLoopWorld loop("port = 0\nsport = 0\n");
  UseProgramSite(loop);
  loop.Start();
  ASSERT_TRUE(loop.instance);
  AppContext* context = loop.instance->app_context();
  ASSERT_NE(context, nullptr);
  UserWebServer* web = context->UsersWebServer();
  ASSERT_NE(web, nullptr);
  EXPECT_FALSE(context->NotifyingUserSessions());
  web->SetNotificationFlags(kWebNotifyingUserSessions);
  EXPECT_TRUE(context->NotifyingUserSessions());
  web->ClearNotificationFlags(kWebNotifyingUserSessions);
  EXPECT_FALSE(context->NotifyingUserSessions());
}

// Counts the steps of a message wait; it is never cancelled.
class CountedWait final : public MessageWaiter {
 public:
  bool WaitCancelled() override {
    steps.fetch_add(1);
    return false;
  }
  std::atomic<uint32_t> steps{0};
};

// A get-messages wait of a user holds the user's entry through its binding.
// When the entry of a live user is write-locked, the web server raises its
// flag, the context answers it, and the wait gives its hold back at its next
// step, long before its own limit; a user who is not live raises no flag,
// and the lock waits for the wait to run out. A users reload, which waits
// for every binding, ends any wait at its next step.
TEST(InstanceWebSite, AMessageWaitOfALiveUserEndsWhenItsEntryIsWriteLocked) {
  MainLoopWorld loop("port = 0\nsport = 0\n");
  UseProgramSite(loop);
  loop.Start();
  ASSERT_TRUE(loop.instance);
  AppContext* context = loop.instance->app_context();
  ASSERT_NE(context, nullptr);
  auto* web = dynamic_cast<WebServer*>(loop.instance->web_server());
  ASSERT_NE(web, nullptr);
  UserManager& users = context->user_manager();
  ASSERT_TRUE(
      test_support::Eventually([&] { return (users.State() & (kUsersReloading | kMessageCachesToReload)) == 0; }));
  test_support::DetailedUser anna;
  anna.key = 5;
  anna.texts = test_support::DetailTexts(u"anna", u"a-");
  anna.rights = {kRightLive};
  test_support::DetailedUser bob = anna;
  bob.key = 6;
  bob.texts = test_support::DetailTexts(u"bob", u"b-");
  users.ReplaceTable(test_support::DetailedTable({anna, bob}));
  {
    // anna is live: her session carries the live flag.
    NSquemot::RequestContext owner(&users);
    ASSERT_TRUE(users.BindUser(owner, 5));
    WebSession* session = web->sessions().CreateSession(5, owner, nullptr, nullptr, nullptr);
    ASSERT_NE(session, nullptr);
    session->SetFlags(kSessionLive);
    session->UnlockRead();
  }
  UserWebServer* seam = context->UsersWebServer();
  ASSERT_NE(seam, nullptr);
  ASSERT_TRUE(seam->IsUserLive(5));
  ASSERT_FALSE(seam->IsUserLive(6));

  const struct {
    const char* name;
    int64_t user;
    uint32_t seconds;
    bool ends_at_the_lock;
    bool reload;  // a users reload asked for instead of the lock; last, for it replaces the table
  } kCases[] = {
      {"live: the lock ends the wait", 5, 30, true, false},
      {"not live: the wait runs out", 6, 1, false, false},
      {"a users reload ends the wait, which holds a binding the reload waits for", 6, 30, true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UserEntry* entry = users.FindUserByKey(c.user);
    ASSERT_NE(entry, nullptr);
    entry->message_cache = std::make_unique<MessageCache>(c.user, *context);
    CountedWait wait;
    std::atomic<bool> bound{false};
    uint64_t written = 99;
    std::thread poll([&] {
      NSquemot::RequestContext request(&users);
      bound = users.BindUser(request, c.user);
      if (!bound) return;
      NSquemot::Buffer out;
      written = WriteUserMessages(*entry->message_cache, out, false, &wait, c.seconds);
      request.Reset();
    });
    if (!test_support::Eventually([&] { return wait.steps.load() > 0; })) {
      poll.join();
      FAIL() << "the wait never began; bound: " << bound.load();
    }
    // The reload is held at the main database's lock, where a reload with
    // a database to read would be waiting for the binding, so that its bit
    // stays up until the wait has ended.
    std::unique_lock<std::recursive_timed_mutex> reload_held;
    if (c.reload) {
      reload_held = loop.instance->LockMainDatabaseForever();
      users.RequestReload();
    } else {
      entry->LockWrite(seam, nullptr);
    }
    poll.join();
    const uint32_t steps = wait.steps.load();
    if (reload_held.owns_lock()) reload_held.unlock();
    EXPECT_EQ(written, 0U);
    // The wait's own limit is its last step.
    const uint32_t limit = 2 * c.seconds + 1;
    if (c.ends_at_the_lock) {
      EXPECT_LT(steps, limit);
    } else {
      EXPECT_EQ(steps, limit);
    }
    if (c.reload) break;
    EXPECT_FALSE(context->NotifyingUserSessions()) << "lowered once the lock is taken";
    entry->UnlockWrite();
    entry->message_cache.reset();
  }
}

// The workers are the process's, shared by every site: each instance's web
// statistics read their count as it stands, `waiting`, held to its 16 bits.
TEST(InstanceWebSite, TheWebStatisticsCountTheWorkersWaitingForTheAcceptTurn) {
  MainLoopWorld loop("port = 0\nsport = 0\n");
  UseProgramSite(loop);
  loop.Start();
  ASSERT_TRUE(loop.instance);
  ASSERT_NE(loop.instance->web_server(), nullptr);
  std::atomic<int32_t>& waiting = ProcessListenerRegistry().WaitingWorkerCount();
  ASSERT_EQ(waiting.load(), 0) << "this world listens nowhere and runs no workers";

  struct WaitingCase {
    int32_t workers;
    uint16_t reported;
  };
  const WaitingCase cases[] = {{0, 0}, {3, 3}, {UINT16_MAX, UINT16_MAX}, {70'000, UINT16_MAX}};
  for (const WaitingCase& c : cases) {
    SCOPED_TRACE(c.workers);
    waiting.store(c.workers);
    WebStatistics out;
    out.waiting = 12;  // whatever the record held before
    loop.instance->WebStatisticsDelta(out, nullptr, false);
    EXPECT_EQ(out.waiting, c.reported);
  }
  waiting.store(0);
}

TEST(InstanceWebSite, TriggerProceduresRunOnTheConnectionTheSaveGives) {
  MainLoopWorld loop("port = 0\nsport = 0\n");
  UseProgramSite(loop);
  loop.Start();
  ASSERT_TRUE(loop.instance);
  auto* web = dynamic_cast<WebServer*>(loop.instance->web_server());
  ASSERT_NE(web, nullptr);
  struct Case {
    const char* name;
    std::vector<std::u16string> procedures;
    bool agreed;
    std::vector<std::string> logged;  // 1000172
  };
  // The connection is not open: a list that names a procedure fails on it.
  const Case cases[] = {
      {"none named", {}, true, {}},
      {"two named", {u"trg_check", u"trg_audit"}, false, {"SELECT trg_check(?)"}},
  };
  Database unused;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriggerList triggers;
    for (const std::u16string& procedure : c.procedures) triggers.Add(procedure, 5);
    test_support::CapturedLog log;
    EXPECT_EQ(web->host().RunTriggerProcedures(unused, triggers, &log), c.agreed);
    EXPECT_EQ(log.Texts(1000172), c.logged);
  }
}

}  // namespace
}  // namespace vantorel
