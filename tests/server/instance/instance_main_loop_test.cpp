// The instance's main loop on a thread of the test, over the recording seams
// and a scripted database: the requests with their status reports and
// counters, the idle pass and its shortening of the loop's time-out, the
// start-up retry and the stop.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main_loop_world.h"
#include "server/app_context/app_context.h"
#include "server_core/service/service_control_handler.h"
#include "services/xslt_template_cache.h"

namespace vantorel {
namespace {

using test_support::Eventually;
using test_support::FakeLoginToken;
using test_support::MainLoopWorld;

// A file that cannot be opened gives an empty string, so a later search for a setting simply finds
// nothing and the expectation fails.
std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Keeps the order of the reports, so position i here and in States() of the same list describes
// one and the same report.
std::vector<uint32_t> Hints(const std::vector<NSquemot::ServiceStatusValues>& statuses) {
  std::vector<uint32_t> hints;
  hints.reserve(statuses.size());
  for (const auto& status : statuses) hints.push_back(status.wait_hint);
  return hints;
}

std::vector<uint32_t> States(const std::vector<NSquemot::ServiceStatusValues>& statuses) {
  std::vector<uint32_t> states;
  states.reserve(statuses.size());
  for (const auto& status : statuses) states.push_back(status.current_state);
  return states;
}

// A loop time-out of 0: with a base time-out of minutes, passes follow each
// other at once. A waiting loop makes none for minutes; a spinning one makes
// three as soon as the scheduler lets it, however loaded the machine, so the
// wait ends on the third pass and its bound only stops a waiting loop.
bool PassesFollowAtOnce(test_support::RecordingWebServer& web) {
  // The counter runs over the whole life of the loop, so progress is measured from here. A pass
  // already under way may add one to it, which still leaves a waiting loop short of three.
  const int before = web.expire_sessions_calls.load();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (web.expire_sessions_calls.load() - before < 3) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// One loop is taken through pause, continue, save, parameter change and stop. The steps build on
// each other: the counters add up, and the stop overwrites the value the save wrote, so a step
// moved or added shifts the expectations after it.
TEST(InstanceMainLoopTest, RequestsReportTheirStatusesCountAndWriteTheSettings) {
  MainLoopWorld loop;
  loop.Start();
  ASSERT_TRUE(loop.instance);
  ServerInstance& instance = *loop.instance.get();
  ASSERT_TRUE(instance.IsStarted());
  const auto service = loop.Service();
  // Taking the start's report here keeps it out of the pause's list, which must hold exactly five
  // entries.
  EXPECT_EQ(States(loop.TakeStatuses()), std::vector<uint32_t>{NSquemot::kServiceRunning});

  service->PauseAndWait();
  auto statuses = loop.TakeStatuses();
  EXPECT_EQ(States(statuses), (std::vector<uint32_t>{6, 6, 6, 6, NSquemot::kServicePaused}));
  // The four reports on the way each announce a wait hint, and the settled state ends the series
  // with 0. The continue below follows the same pattern with other hints.
  EXPECT_EQ(Hints(statuses), (std::vector<uint32_t>{3000, 30000, 30000, 600000, 0}));
  EXPECT_EQ(statuses.back().controls_accepted, 0x4FU);
  EXPECT_NE(instance.State() & kInstancePaused, 0);
  // One word holds the counts of several kinds of request, each at its own place: the pause adds
  // 0x1, the continue 0x10000, the save 0x1000000 and the parameter change 0x100. The four
  // together give the 0x1010101 at the end, and the wake in between adds nothing.
  EXPECT_EQ(instance.request_counters(), 0x1U);

  service->ContinueAndWait();
  statuses = loop.TakeStatuses();
  EXPECT_EQ(States(statuses), (std::vector<uint32_t>{5, 5, 5, 5, NSquemot::kServiceRunning}));
  EXPECT_EQ(Hints(statuses), (std::vector<uint32_t>{10000, 180000, 3000, 10000, 0}));
  EXPECT_EQ(instance.State() & kInstancePaused, 0);
  EXPECT_EQ(instance.request_counters(), 0x10001U);
  const auto calls = loop.world.seams.recorder.Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "LoadUsers"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "InstanceWebSite::CloseAllSessions"), calls.end());

  // Long waits from here on: only the save writes the settings.
  instance.set_base_loop_timeout(600000);
  // The loop may still be in a wait worked out from the old base time-out. The wake brings a pass
  // that takes up the new one, before the settings are touched.
  service->WakeAndWait();
  instance.settings()->authtimeout = 77;
  // A change has two marks, the key's name in changed_keys() and the settings' changed flag. The
  // save must write the value and clear both.
  ASSERT_TRUE(instance.changed_keys().Add("authtimeout"));
  instance.settings()->changed = true;
  service->SaveAndWait();
  EXPECT_NE(ReadText(loop.world.base() + "Alpha.cfg").find("authtimeout = 77"), std::string::npos);
  EXPECT_TRUE(instance.changed_keys().empty());
  EXPECT_FALSE(instance.settings()->changed.load());
  EXPECT_EQ(instance.request_counters(), 0x1010001U);

  // The handler's answer tells that the control was accepted, while the loop serves it on its own
  // thread. The counter is therefore read after this event, whose wait is bounded so that a loop
  // that never answers fails the test instead of hanging it.
  const NSquemot::EventPtr changed = service->acknowledgement(NSquemot::kRequestParamChange);
  EXPECT_EQ(NSquemot::ServiceControlHandler(NSquemot::kControlParamChange, 0, nullptr, service.get()),
            NSquemot::kControlHandled);
  ASSERT_TRUE(changed->Wait(20000));
  EXPECT_EQ(instance.request_counters(), 0x1010101U);
  EXPECT_TRUE(loop.world.log.captured.Contains("Control: 6"));

  // The stop writes what changed since.
  instance.settings()->authtimeout = 78;
  // Raises just the flag this time, without adding a key. The stop must still replace the 77 in
  // the file with 78.
  instance.settings()->changed = true;
  const std::string config = loop.world.base() + "Alpha.cfg";
  loop.Stop();
  EXPECT_NE(ReadText(config).find("authtimeout = 78"), std::string::npos);
  EXPECT_FALSE(loop.world.log.captured.Texts(kMsgInstanceStopping).empty());
  EXPECT_FALSE(loop.world.log.captured.Texts(kMsgInstanceEnded).empty());
}

// Calls the service's run function directly instead of starting the loop's thread, so the run is
// over by the time its reports are checked.
TEST(InstanceMainLoopTest, AnUnusableInstanceStopsWithItsOwnCode) {
  MainLoopWorld loop;
  std::vector<NSquemot::ServiceStatusValues> seen;
  // Must be set before the environment is moved into the call below. The observer keeps every
  // report, which lets the test insist that there is exactly one.
  loop.environment.status_observer = [&seen](const NSquemot::ServiceStatusValues& values) { seen.push_back(values); };
  // No slot is named so.
  RunInstanceService("vantorel_Nowhere", std::move(loop.environment));
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].current_state, NSquemot::kServiceStopPending);
  EXPECT_EQ(seen[0].exit_code, 1066U);
  // The cause travels in the service-specific field, apart from the general exit code, and the
  // same 100 is the text of the logged message.
  EXPECT_EQ(seen[0].service_specific_exit_code, 100U);
  EXPECT_EQ(loop.world.log.captured.Texts(kMsgInstanceCannotRun), std::vector<std::string>{"100"});
}

TEST(InstanceMainLoopTest, AWakeIsAnsweredByOneIdlePass) {
  MainLoopWorld loop;
  loop.Start();
  ASSERT_TRUE(loop.instance);
  auto* web = loop.world.seams.web_server;
  // What the recording web server gives as freed by a purge. One pass is enough to lift the total
  // by 300; two lift it by 600, hence the comparison with "at least".
  web->purge_bytes = 300;
  const uint64_t freed_before = web->page_cache_freed.load();
  const int expired_before = web->expire_sessions_calls.load();
  // A pass another waker began before this wake may answer it first; the
  // pass that follows serves this one.
  EXPECT_TRUE(Eventually([&] {
    // The wake stands inside the polled condition, so each try brings a further pass. Polling the
    // counters alone could sit out the loop's own wait.
    loop.Service()->WakeAndWait();
    return web->page_cache_freed.load() >= freed_before + 300 && web->expire_sessions_calls.load() > expired_before;
  }));
  // The trim pass started by a pass is folded into the statistics by a later one.
  ASSERT_TRUE(Eventually([&] {
    loop.Service()->WakeAndWait();
    const auto calls = loop.world.seams.recorder.Calls();
    return std::find(calls.begin(), calls.end(), "Statistics::Update") != calls.end();
  }));
}

TEST(InstanceMainLoopTest, TheIdlePassExpiresStylesheetsUnusedForLongerThanTheirLimit) {
  // Declared before the loop, so it is destroyed after it and the stylesheet files outlast the
  // thread that uses them.
  const test_support::TemporaryDirectory web;
  const char stylesheet[] =
      "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
      "<xsl:template match='/'>x</xsl:template></xsl:stylesheet>";
  const std::u16string idle_path = NSquemot::ToUtf16(web.Write("idle.xsl", stylesheet));
  const std::u16string used_path = NSquemot::ToUtf16(web.Write("used.xsl", stylesheet));
  MainLoopWorld loop("xslt_threshold = 60\n");
  loop.Start();
  ASSERT_TRUE(loop.instance);
  XsltTemplateCache& cache = loop.instance->app_context()->stylesheet_cache();
  // The entry comes back read-locked, and each successful Get in this test is paired with an
  // UnlockRead.
  XsltTemplateEntry* idle = cache.Get(idle_path);
  XsltTemplateEntry* used = cache.Get(used_path);
  ASSERT_TRUE(idle != nullptr && used != nullptr);
  // As if the loop's clock were 61 s past the last use of one of them.
  (void)idle->Touch(static_cast<int64_t>(std::time(nullptr)) - 61);
  idle->UnlockRead();
  used->UnlockRead();
  EXPECT_TRUE(Eventually([&] {
    loop.Service()->WakeAndWait();
    return cache.EntryCount() == 1;
  }));
  // One more pass after the count has reached 1 shows that the remaining entry is not dropped in
  // its turn.
  loop.Service()->WakeAndWait();
  XsltTemplateEntry* kept = cache.Get(used_path);
  // Compares the pointers because Get loads a stylesheet it does not hold: a result that is merely
  // not null would not tell the kept entry from a newly loaded one.
  EXPECT_EQ(kept, used) << "the entry in use within the limit stays";
  if (kept != nullptr) kept->UnlockRead();
}

TEST(InstanceMainLoopTest, ReloadFlagsAreServedAndAFailedReloadPauses) {
  MainLoopWorld loop;
  loop.Start();
  ASSERT_TRUE(loop.instance);
  ServerInstance& instance = *loop.instance.get();
  AppContext& context = *instance.app_context();
  auto& recorder = loop.world.seams.recorder;
  const auto service = loop.Service();

  // The three requests sit in three places: the web server, the user manager and the context. The
  // wait below watches the bits of the last two; the directory reload is checked by its recorded
  // call.
  loop.world.seams.web_server->wants_virtual_reload = true;
  context.user_manager().SetStateBits(kUsersReloading | kMessageCachesToReload);
  context.SetStateBits(kAppContextPurgeRegistrations);
  // A pass another waker began before the flags were set may answer the
  // first wake; the pass that follows serves them.
  EXPECT_TRUE(Eventually([&] {
    service->WakeAndWait();
    return (context.user_manager().State() & kUsersReloading) == 0 &&
           (context.State() & kAppContextPurgeRegistrations) == 0;
  }));
  auto calls = recorder.Calls();
  for (const char* call : {"InstanceWebSite::ReloadVirtualDirectories", "LoadUsers", "PurgeRegistrations"}) {
    EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
  }
  EXPECT_EQ(context.user_manager().State() & kUsersReloading, 0);
  EXPECT_EQ(context.State() & kAppContextPurgeRegistrations, 0);

  // The failure is armed before the bit is set again, so no pass can serve the new request
  // successfully in between.
  recorder.Fail("PurgeRegistrations");
  context.SetStateBits(kAppContextPurgeRegistrations);
  service->WakeAndWait();
  ASSERT_TRUE(Eventually([&] { return (instance.State() & kInstancePaused) != 0; }));
  // The instance's paused bit and the status reported for the service are separate values, and the
  // wake may return before either has changed, so each is polled.
  ASSERT_TRUE(Eventually([&] { return service->status().current_state.load() == NSquemot::kServicePaused; }));
}

TEST(InstanceMainLoopTest, ARequestedUserReloadWakesTheLoop) {
  MainLoopWorld loop;
  loop.Start();
  ASSERT_TRUE(loop.instance);
  ServerInstance& instance = *loop.instance.get();
  AppContext& context = *instance.app_context();
  // Long waits from here on: only a wake brings the next pass.
  instance.set_base_loop_timeout(600000);
  loop.Service()->WakeAndWait();
  // Counts the loads instead of looking for one, so that those recorded before the request do not
  // satisfy the check: with one load before, a second is needed.
  const auto loads = [&] {
    const auto calls = loop.world.seams.recorder.Calls();
    return std::count(calls.begin(), calls.end(), std::string("LoadUsers"));
  };
  const auto before = loads();

  // No wake follows, on purpose. The base time-out is now ten minutes, so a new load within the
  // polling time can come only from the request waking the loop itself.
  context.user_manager().RequestReload();
  EXPECT_TRUE(Eventually([&] { return loads() > before; }));
  EXPECT_TRUE(Eventually([&] { return (context.user_manager().State() & kUsersReloading) == 0; }));
}

TEST(InstanceMainLoopTest, ADirectoryReloadThatFailsIsLogged) {
  MainLoopWorld loop;
  loop.Start();
  ASSERT_TRUE(loop.instance);
  // Armed before the reload is asked for; the other way round, a pass in between could reload
  // successfully and log nothing.
  loop.world.seams.recorder.Fail("InstanceWebSite::ReloadVirtualDirectories");
  loop.world.seams.web_server->wants_virtual_reload = true;
  loop.Service()->WakeAndWait();
  // The wake may meet a pass already past its reload step: the next one logs.
  EXPECT_TRUE(Eventually([&] { return !loop.world.log.captured.Texts(kMsgVirtualDirectoriesNotLoaded).empty(); }));
  // Exactly one line is expected however many wakes the polling needed, so a failed reload must
  // not be logged again by the passes that follow.
  EXPECT_EQ(loop.world.log.captured.Texts(kMsgVirtualDirectoriesNotLoaded), std::vector<std::string>{"Alpha"});
}

// One set of tokens and what a single pass must make of it. Last uses and session expiries are
// offsets in seconds that each attempt turns into clock times; the time-outs are in milliseconds.
struct TokenCase {
  const char* what;
  std::vector<FakeLoginToken> tokens;  // times relative to now
  std::vector<std::string> left;       // users whose tokens stay
  std::vector<std::string> dropped;    // users whose client tokens were dropped
  // A value of 0 switches the check: the test then looks for passes following at once instead of
  // reading the time-out, and timeout_at_least is not used.
  int64_t timeout_at_most = 600000;
  int64_t timeout_at_least = 0;
  // Position, counted from 0, of the token at which the upgrade fails. In the last case it is 0:
  // the client tokens of "first" are already dropped by then, yet both tokens stay and "second" is
  // not reached.
  std::optional<std::size_t> failing_upgrade_at = std::nullopt;
};

// A token ends at the earlier of its last use plus 60 s and its session's expiry. Used 10 s ago,
// it has 50 s left, so the wait is at most 50000; a session ending in 30 s beats the 60 s from its
// use and gives 30000. An expiry equal to the current second is not yet past: the token stays and
// the wait is 0. The lower bounds allow for up to a second gone by.
TEST(InstanceMainLoopTest, LoginTokensExpireAndShortenTheWait) {
  // authtimeout 60 s.
  const TokenCase cases[] = {
      {"expired by its last use",
       {{"old", -61, std::nullopt}, {"new", -10, std::nullopt}},
       {"new"},
       {"old"},
       50000,
       49000},
      {"expired by its session's expiry although just used", {{"bound", 0, -1}}, {}, {"bound"}},
      {"the earliest remaining expiry", {{"later", 0, 300}, {"sooner", 0, 30}}, {"later", "sooner"}, {}, 30000, 29000},
      {"an expiry in the current second", {{"now", 0, 0}}, {"now"}, {}, 0, 0},
      {"the walk stops where the upgrade fails",
       {{"first", -100, std::nullopt}, {"second", -100, std::nullopt}},
       {"first", "second"},
       {"first"},
       600000,
       0,
       0},
  };
  MainLoopWorld loop("authservice = oauth\nauthtimeout = 60\n");
  loop.Start();
  ASSERT_TRUE(loop.instance);
  ServerInstance& instance = *loop.instance.get();
  instance.set_base_loop_timeout(600000);
  const auto service = loop.Service();
  auto* web = loop.world.seams.web_server;
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A case whose pass fell into another second than its tokens is run
    // again, and so is one whose wake was answered by a pass another waker
    // had begun before the tokens were in place; the last attempt's result
    // is the test's.
    constexpr int kAttempts = 5;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      const bool last = attempt == kAttempts - 1;
      // Without tokens the loop settles on its base time-out first.
      {
        // Held for the edit alone. The wake below waits for a pass that walks the same list, so
        // keeping the lock across it could block both threads.
        const std::lock_guard<std::mutex> hold(web->tokens_mutex);
        web->tokens.clear();
      }
      service->WakeAndWait();
      const int64_t now = static_cast<int64_t>(std::time(nullptr));
      {
        const std::lock_guard<std::mutex> hold(web->tokens_mutex);
        // Takes each token by value, so the case keeps its relative times and the next attempt can
        // add its own "now" to them.
        for (FakeLoginToken token : c.tokens) {
          token.last_use += now;
          if (token.session_expiry) *token.session_expiry += now;
          web->tokens.push_back(token);
        }
        web->failing_upgrade_at = c.failing_upgrade_at;
      }
      // The recorder keeps the calls of the whole run. Starting from this index leaves out the
      // tokens dropped in earlier cases and attempts.
      const std::size_t calls_before = loop.world.seams.recorder.Calls().size();
      service->WakeAndWait();
      bool spins = false;
      int64_t timeout = 0;
      if (c.timeout_at_most == 0) {
        spins = PassesFollowAtOnce(*web);
      } else {
        timeout = service->loop_timeout().load();
      }
      if (static_cast<int64_t>(std::time(nullptr)) != now) continue;
      std::vector<std::string> left;
      {
        const std::lock_guard<std::mutex> hold(web->tokens_mutex);
        for (const FakeLoginToken& token : web->tokens) left.push_back(token.user);
      }
      // Which users stay matters, not their order in the list, so both sides are sorted. The
      // dropped users are compared in the order of the calls.
      std::sort(left.begin(), left.end());
      std::vector<std::string> expected_left = c.left;
      std::sort(expected_left.begin(), expected_left.end());
      std::vector<std::string> dropped;
      const auto calls = loop.world.seams.recorder.Calls();
      for (std::size_t i = calls_before; i < calls.size(); ++i) {
        // The search from position 0 is a test for the prefix, and 15 is its length with the
        // space: "DropUserTokens old" gives "old".
        if (calls[i].rfind("DropUserTokens ", 0) == 0) dropped.push_back(calls[i].substr(15));
      }
      const bool timed = c.timeout_at_most == 0 ? spins : timeout <= c.timeout_at_most && timeout >= c.timeout_at_least;
      // Before the last attempt a mismatch means another try; on the last one it falls through to
      // the expectations, which then report it.
      if (!last && (!timed || left != expected_left || dropped != c.dropped)) continue;
      if (c.timeout_at_most == 0) {
        EXPECT_TRUE(spins);
      } else {
        EXPECT_LE(timeout, c.timeout_at_most);
        EXPECT_GE(timeout, c.timeout_at_least);
      }
      EXPECT_EQ(left, expected_left);
      EXPECT_EQ(dropped, c.dropped);
      break;
    }
  }
}

TEST(InstanceMainLoopTest, ClientTokensAndJobsShortenTheWait) {
  struct DueCase {
    const char* what;
    // The lead is 120 s, and the wait runs until the due time less the lead: 120 gives 0, 125
    // gives 5 s or slightly less. At 100 the moment has already passed, and the wait stays at the
    // base of 600000 instead of dropping to 0.
    int64_t due_in;  // seconds
    int64_t timeout_at_most;
    int64_t timeout_at_least;
  };
  const DueCase cases[] = {
      {"due in exactly the lead", 120, 0, 0},
      {"due after the lead", 125, 5000, 4000},
      {"due within the lead", 100, 600000, 600000},
  };
  MainLoopWorld loop;
  loop.Start();
  ASSERT_TRUE(loop.instance);
  ServerInstance& instance = *loop.instance.get();
  instance.set_base_loop_timeout(600000);
  const auto service = loop.Service();
  auto* maintenance = loop.world.seams.maintenance;
  // The built-in jobs come due at times of their own: an hour away, they
  // leave the tokens' cases alone.
  loop.world.seams.job_scheduler->next_due_ms = 3600000;
  for (const DueCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (int attempt = 0; attempt < 5; ++attempt) {
      const int64_t now = static_cast<int64_t>(std::time(nullptr));
      // The due time is a point on the clock, so every attempt sets it anew from its own "now".
      maintenance->client_tokens_due = now + c.due_in;
      service->WakeAndWait();
      if (c.timeout_at_most == 0) {
        const bool spins = PassesFollowAtOnce(*loop.world.seams.web_server);
        if (static_cast<int64_t>(std::time(nullptr)) != now) continue;
        EXPECT_TRUE(spins);
      } else {
        if (static_cast<int64_t>(std::time(nullptr)) != now) continue;
        EXPECT_LE(service->loop_timeout().load(), c.timeout_at_most);
        EXPECT_GE(service->loop_timeout().load(), c.timeout_at_least);
      }
      break;
    }
  }
  // Takes the client tokens out of the reckoning, so that the job's due time alone can shorten the
  // wait below.
  maintenance->client_tokens_due = kNothingDue;

  loop.world.seams.job_scheduler->next_due_ms = 700;
  service->WakeAndWait();
  // The job's due time is given as a distance in milliseconds, not as a clock time, so the shorter
  // of 700 and 600000 can be expected exactly.
  EXPECT_EQ(service->loop_timeout().load(), 700U);
  // The job is still due in 700 ms, but with this flag set it must no longer count, and the wait
  // returns to the base time-out.
  instance.settings()->SetFlag(flag::stop_cron, true);
  service->WakeAndWait();
  EXPECT_EQ(service->loop_timeout().load(), 600000U);
}

TEST(InstanceMainLoopTest, AStartUpRetryLogsOnlyWhenItSucceedsAndContinues) {
  MainLoopWorld loop("asyncupdate = true\n");
  // Armed before the start, so the start-up itself fails and leaves the retry pending, with the
  // service paused.
  loop.world.seams.recorder.Fail("StoreManager::LoadStores");
  loop.Start();
  ASSERT_TRUE(loop.instance);
  ServerInstance& instance = *loop.instance.get();
  ASSERT_NE(instance.StartupState() & kStartupRetry, 0);
  const auto service = loop.Service();
  ASSERT_TRUE(Eventually([&] { return service->status().current_state.load() == NSquemot::kServicePaused; }));
  // Lets a pass go by before the log's lines are counted, so that what the start and the pause
  // wrote does not count against the two silent retries that follow.
  service->WakeAndWait();
  const std::size_t lines = loop.world.log.captured.lines().size();
  service->WakeAndWait();
  service->WakeAndWait();
  EXPECT_EQ(loop.world.log.captured.lines().size(), lines);
  EXPECT_NE(instance.StartupState() & kStartupRetry, 0);

  // Nothing else is changed: the next pass's retry must finish the start-up, clear the retry and
  // paused bits, and bring the service from paused to running.
  loop.world.seams.recorder.Unfail("StoreManager::LoadStores");
  service->WakeAndWait();
  ASSERT_TRUE(Eventually([&] { return service->status().current_state.load() == NSquemot::kServiceRunning; }));
  EXPECT_GT(loop.world.log.captured.lines().size(), lines);
  EXPECT_EQ(instance.StartupState() & kStartupRetry, 0);
  EXPECT_EQ(instance.State() & kInstancePaused, 0);
  EXPECT_TRUE(instance.IsStarted());
}

}  // namespace
}  // namespace vantorel
