// The session and application objects between threads: counted updates of
// one application member, the first access of eight runs of one user, a
// user reload while a run holds the session lock, and runs that take both
// locks in every mix without deadlock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/text/utf.h"
#include "script/environment/script_context.h"
#include "script/environment/script_objects.h"
#include "script_world.h"
#include "user_fakes.h"
#include "users/user_entry.h"
#include "users/user_table.h"

namespace vantorel {
namespace {

// Each simulated run is a thread with its own ScriptContext over one shared site and request, and
// it reaches the application or session object by resolving an operand. Runs of a user hold that
// entry's read lock while the context is built. Except in the reload test's holder, the context
// ends in an inner block before UnlockRead. Results are read from the shared records once the
// threads are joined; a probe during the reload test and the deadlock watchdog look in earlier,
// through atomics.
std::unique_ptr<HttpRequest> ObjectsTestRequest() {
  return test_support::ParsedScriptRequest("GET /p.vnp HTTP/1.1\r\nHost: h\r\n\r\n");
}

TEST(ScriptObjectsConcurrency, CountedUpdatesOfOneApplicationMemberAreExact) {
  test_support::ScriptTestSite site;
  const std::unique_ptr<HttpRequest> request = ObjectsTestRequest();
  constexpr int kThreads = 8;
  constexpr int kRounds = 10000;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::string output;
      // No user is passed, so these runs touch only the application object.
      ScriptContext context(site.site, nullptr, *request, &output, nullptr, false, false, 11);
      ScriptOperand application;
      application.SetKind(kOperandApplication);
      for (int i = 0; i < kRounds; ++i) {
        (void)context.LockScopes(kScopeApplication, false);
        // Reading and writing back are separate steps, so the lock spans both. Without it two
        // threads could both read 41 and both store 42, losing one update.
        VariantValue& count = context.ResolveOperand(application).Member(u"count");
        count.SetInt(count.AsInt() + 1);
        (void)context.UnlockScopes(kScopeApplication);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // One lost update shows: 8 threads times 10000 rounds must give exactly 80000.
  EXPECT_EQ(site.application.value.Member(u"count").AsInt(), kThreads * kRounds);
}

TEST(ScriptObjectsConcurrency, EightFirstAccessesMakeOneSessionObject) {
  const std::unique_ptr<UserTable> users = test_support::BuiltTable({{7, u"anna"}});
  UserEntry* anna = users->FindByKey(7);
  test_support::ScriptTestSite site;
  const std::unique_ptr<HttpRequest> request = ObjectsTestRequest();
  // Start barrier: each thread spins until all eight have arrived, so the first accesses fall as
  // close together as possible. They arrive already holding the read lock, so the test finishes
  // only if LockRead admits eight holders at once.
  std::atomic<int> ready{0};
  // Sized before the threads start, so each thread writes its own slot and the vector never
  // reallocates under them.
  std::vector<VariantValue*> seen(8);
  std::vector<std::thread> threads;
  threads.reserve(seen.size());
  for (std::size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] {
      anna->LockRead();
      ready.fetch_add(1);
      while (ready.load() < 8) std::this_thread::yield();
      {
        std::string output;
        ScriptContext context(site.site, anna, *request, &output, nullptr, false, false, 11);
        ScriptOperand session;
        session.SetKind(kOperandSession);
        seen[t] = &context.ResolveOperand(session);
        // Each thread adds its own key, thread 3 for instance "t3", so a second session object or
        // a lost insert would leave fewer than eight members.
        seen[t]->Member(u"t" + std::u16string(1, static_cast<char16_t>(u'0' + t))).SetInt(1);
      }
      anna->UnlockRead();
    });
  }
  for (std::thread& thread : threads) thread.join();
  ScriptObjectRecord* record = FindSessionRecord(*anna);
  ASSERT_NE(record, nullptr);
  for (VariantValue* value : seen) EXPECT_EQ(value, &record->value);
  EXPECT_EQ(record->value.Count(), 8);
  // With all contexts gone and read locks returned, the runs must leave nothing behind that keeps
  // the entry from being deleted.
  EXPECT_TRUE(anna->CanDelete());
}

TEST(ScriptObjectsConcurrency, AReloadWhileARunHoldsTheSessionLockKeepsOthersOut) {
  // Two tables with the same key stand for the users before and after the reload.
  const std::unique_ptr<UserTable> before = test_support::BuiltTable({{7, u"anna"}});
  const std::unique_ptr<UserTable> after = test_support::BuiltTable({{7, u"anna"}});
  UserEntry* old_entry = before->FindByKey(7);
  UserEntry* new_entry = after->FindByKey(7);
  test_support::ScriptTestSite site;
  const std::unique_ptr<HttpRequest> request = ObjectsTestRequest();
  std::mutex mutex;
  std::condition_variable changed;
  // Steps only grow: 1, the holder has stored its value and dropped the read lock; 2, the waiter
  // is about to ask for the session lock; 3, the holder has made its last write. Waiting for "at
  // least" the wanted step means a thread that arrives late does not miss it.
  int step = 0;
  const auto wait_for = [&](int wanted) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return step >= wanted; });
  };
  const auto advance = [&](int to) {
    const std::lock_guard<std::mutex> lock(mutex);
    step = to;
    changed.notify_all();
  };
  std::thread holder([&] {
    old_entry->LockRead();
    {
      std::string output;
      ScriptContext context(site.site, old_entry, *request, &output, nullptr, false, false, 11);
      (void)context.LockScopes(kScopeSession, true);
      ScriptOperand session;
      session.SetKind(kOperandSession);
      context.ResolveOperand(session).Member(u"stored").SetString(u"before the reload");
      // From here the session lock alone keeps other runs out, even though the old entry's read
      // lock is free.
      old_entry->UnlockRead();
      advance(1);
      wait_for(2);
      // Hold on a little while the other run waits for the lock.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      // By now the variables have moved to the new entry, yet this context must still reach the
      // same object, or the waiter would not find "holder".
      context.ResolveOperand(session).Member(u"last").SetString(u"holder");
      advance(3);
    }
  });
  // The move must wait until the holder has resolved the session and released its read lock.
  wait_for(1);
  // What the users' reload does with the runtime fields of a user.
  new_entry->script_variables = std::move(old_entry->script_variables);
  // Atomic because the main thread reads it while the waiter may be writing; the plain string
  // "seen" is read only after the join.
  std::atomic<bool> entered{false};
  std::string seen;
  std::thread waiter([&] {
    new_entry->LockRead();
    {
      std::string output;
      ScriptContext context(site.site, new_entry, *request, &output, nullptr, false, false, 11);
      // Signalled before LockScopes, which blocks while the holder has the lock. Signalling
      // afterwards would leave the holder waiting for step 2 and the waiter for the lock, forever.
      advance(2);
      (void)context.LockScopes(kScopeSession, false);
      entered.store(true);
      ScriptOperand session;
      session.SetKind(kOperandSession);
      VariantValue& object = context.ResolveOperand(session);
      seen = NSquemot::ToUtf8(object.Member(u"stored").AsString()) + "/" +
             NSquemot::ToUtf8(object.Member(u"last").AsString());
    }
    new_entry->UnlockRead();
  });
  wait_for(2);
  // Shorter than the holder's 200 ms pause, so the check falls while the lock is still held.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(entered.load()) << "the run on the new entry waits for the lock";
  holder.join();
  waiter.join();
  // The second half proves order: the waiter read "last" only after the holder had written it.
  EXPECT_EQ(seen, "before the reload/holder");
}

// Two runs of one user that take both locks by page-start levels, first
// uses with prelock and counted calls naming both, in every pairing.
TEST(ScriptObjectsConcurrency, RunsTakingBothLocksInEveryMixNeverDeadlock) {
  const std::unique_ptr<UserTable> users = test_support::BuiltTable({{7, u"anna"}});
  UserEntry* anna = users->FindByKey(7);
  test_support::ScriptTestSite site;
  const std::unique_ptr<HttpRequest> request = ObjectsTestRequest();
  // kWayCount is not a way but their number, 4, so the loops below try 16 ordered pairings.
  enum Way { kPageStart, kFirstUseSession, kFirstUseApplication, kCountedBoth, kWayCount };
  std::atomic<uint64_t> runs{0};
  const auto run_way = [&](int way) {
    // Counted at the start of a run; two stuck threads start no further run, so the counter stands
    // still.
    runs.fetch_add(1);
    anna->LockRead();
    {
      std::string output;
      ScriptContext context(site.site, anna, *request, &output, nullptr,
                            way == kFirstUseSession || way == kFirstUseApplication, false, 11);
      ScriptOperand session;
      session.SetKind(kOperandSession);
      ScriptOperand application;
      application.SetKind(kOperandApplication);
      // Nothing unlocks this explicitly, so the locks have to go when the context ends. The
      // counted way returns its own below.
      if (way == kPageStart) (void)context.LockScopes(kScopeApplication | kScopeSession, true);
      if (way == kCountedBoth) (void)context.LockScopes(kScopeApplication | kScopeSession, false);
      // Only kFirstUseApplication starts with the application. Paired with kFirstUseSession, the
      // two runs want the locks in opposite order, the classic deadlock.
      VariantValue& first = context.ResolveOperand(way == kFirstUseApplication ? application : session);
      first.Member(u"n").SetInt(first.Member(u"n").AsInt() + 1);
      VariantValue& second = context.ResolveOperand(way == kFirstUseApplication ? session : application);
      second.Member(u"n").SetInt(second.Member(u"n").AsInt() + 1);
      if (way == kCountedBoth) (void)context.UnlockScopes(kScopeApplication | kScopeSession);
    }
    anna->UnlockRead();
  };
  std::atomic<bool> done{false};
  // A deadlock stops every run: five seconds without one finishing is one.
  std::thread watchdog([&] {
    uint64_t last = runs.load();
    auto last_progress = std::chrono::steady_clock::now();
    while (!done.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const uint64_t now_runs = runs.load();
      if (now_runs != last) {
        last = now_runs;
        last_progress = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - last_progress > std::chrono::seconds(5)) {
        (void)std::fputs("runs taking both locks deadlocked\n", stderr);
        // Deadlocked threads can never be joined, so a failed expectation could not end the test;
        // aborting the process does.
        std::abort();
      }
    }
  });
  for (int a = 0; a < kWayCount; ++a) {
    for (int b = 0; b < kWayCount; ++b) {
      std::thread one([&] {
        for (int i = 0; i < 50; ++i) run_way(a);
      });
      std::thread two([&] {
        for (int i = 0; i < 50; ++i) run_way(b);
      });
      one.join();
      two.join();
    }
  }
  // Set only after the last pair is joined, so the watchdog covers every run; without it the join
  // below would never return.
  done.store(true);
  watchdog.join();
  // Owner 0 means that no thread kept a lock, whichever way took it.
  EXPECT_EQ(site.application.lock.Owner(), 0u);
  EXPECT_EQ(FindSessionRecord(*anna)->lock.Owner(), 0u);
}

}  // namespace
}  // namespace vantorel
