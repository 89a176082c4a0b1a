// The session table beside other threads: the expiry pass gives way to any
// holder or waiter of the table lock, and creating, finding, closing and
// expiring run safely while the users are re-pointed by reloads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "captured_log.h"
#include "foundation/identity/request_context.h"
#include "session_fakes.h"
#include "users/sessions/web_session_table.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;
using test_support::SessionTestSources;
using test_support::SessionUserTable;

TEST(SessionTableConcurrency, ExpiryClosesNothingWhileTheTableLockIsHeldOrAwaited) {
  CapturedLog log;
  SessionTestSources sources;
  auto users = SessionUserTable({{1, u"anna"}});
  WebSessionSettings settings;
  settings.session_last_minutes = 1;
  WebSessionTable table(&log, settings, sources.sources);
  NSquemot::RequestContext context(nullptr);
  context.user_entry = users->FindByKey(1);
  table.CreateSession(1, context, nullptr, nullptr, nullptr)->UnlockRead();
  sources.now += 3600;

  // Another thread holds the table for reading.
  std::atomic<int> stage{0};
  std::thread reader([&] {
    table.LockRead();
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
    table.UnlockRead();
  });
  while (stage.load() != 1) std::this_thread::yield();
  EXPECT_EQ(table.ExpireSessions(), 0U);
  // ... and another waits to write behind it.
  std::atomic<bool> written{false};
  std::thread writer([&] {
    table.LockWritePreferred();
    written = true;
    table.UnlockWrite();
  });
  while (table.Guard() == 0) std::this_thread::yield();
  EXPECT_EQ(table.ExpireSessions(), 0U);
  EXPECT_FALSE(written.load());
  stage = 2;
  reader.join();
  writer.join();
  EXPECT_EQ(table.SessionCount(), 1U);
  EXPECT_EQ(table.ExpireSessions(), 1U) << "the next pass closes it";
}

TEST(SessionTableConcurrency, EightThreadsWorkTheTableWhileTheUsersAreReloaded) {
  CapturedLog log;
  SessionTestSources sources;
  const std::vector<test_support::SessionUser> rows = {{1, u"anna"}, {2, u"bob", u'Y'}, {3, u"cyril"}};
  std::vector<std::unique_ptr<UserTable>> generations;
  generations.push_back(SessionUserTable(rows));
  std::atomic<UserTable*> current{generations.back().get()};
  WebSessionSettings settings;
  settings.session_last_minutes = 1;
  WebSessionTable table(&log, settings, sources.sources);
  std::atomic<uint64_t> found{0};

  std::vector<std::thread> workers;
  workers.reserve(8);
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&, t] {
      const int64_t key = 1 + t % 3;
      NSquemot::RequestContext context(nullptr);
      for (int round = 0; round < 300; ++round) {
        context.user_entry = current.load()->FindByKey(key);
        WebSession* session = table.CreateSession(key, context, nullptr, nullptr, nullptr);
        const uint64_t id = session->id();
        (void)session->user();
        session->UnlockRead();
        if (WebSession* again = table.FindSession(key, id)) {
          // A reader may use the user while it holds the session.
          if (again->user() != nullptr) (void)again->user()->key();
          again->UnlockRead();
          found.fetch_add(1);
        }
        switch (round % 4) {
          case 0:
            (void)table.CloseSession(key, id);
            break;
          case 1:
            (void)table.CloseSessionById(id);
            break;
          case 2:
            (void)table.ExpireSessions();
            break;
          default:
            if (t == 0) (void)table.CloseUserSessions(key);
        }
        context.Reset();
      }
    });
  }
  // The reloads: a new generation of entries, the sessions re-pointed to it.
  // Old generations stay alive, as the user manager keeps an entry until no
  // binding holds it.
  for (int reload = 0; reload < 50; ++reload) {
    generations.push_back(SessionUserTable(rows));
    UserTable* next = generations.back().get();
    table.RebindSessions([next](int64_t key) { return next->FindByKey(key); });
    current = next;
    sources.now += 30;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_GT(found.load(), 0U);
  table.CloseAllSessions();
  EXPECT_EQ(table.SessionCount(), 0U);
  EXPECT_TRUE(table.Purge(false)) << "nothing is held any more";
}

}  // namespace
}  // namespace vantorel
