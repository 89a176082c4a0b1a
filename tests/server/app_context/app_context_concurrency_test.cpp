// The application context beside other threads: a trim pass that is still
// purging when the context is destroyed, the trim thread's start and close,
// role-stylesheet readers while the stylesheets are cleared, and run-action
// workers still running when the context goes.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "actions/service_call.h"
#include "app_context/app_context_fixture.h"

namespace vantorel {
namespace {

using test_support::AppContextWorld;
using test_support::ScriptedTrimCache;

// The trim pass is inside a slow purge of the first type (which gives way, so
// the pass would go on) when the context is destroyed: the destruction waits
// for that purge, the pass stops there, and no cache goes before it.
TEST(AppContextConcurrency, TheDestructionJoinsATrimPassHeldInsideASlowPurge) {
  std::mutex events_lock;
  std::vector<std::string> events;
  const auto note = [&](std::string event) {
    std::lock_guard<std::mutex> hold(events_lock);
    events.push_back(std::move(event));
  };
  AppContextSeams seams = StandInAppContextSeams();
  seams.step_hook = [&](std::string_view step, const AppContext& /*context*/) {
    if (step == "trim thread") note("trim thread joined");
  };
  std::vector<std::string> cache_events;  // written only by the destroying thread
  AppContextWorld world(seams);
  std::atomic<bool> inside{false};
  ScriptedTrimCache& slow = world.GiveCache(world.AddType(u"orders"), &cache_events);
  slow.give_ways = 1000;
  slow.on_purge = [&] {
    inside.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    note("purge finished");
  };
  ScriptedTrimCache& next = world.GiveCache(world.AddType(u"invoices"), &cache_events);
  next.on_purge = [&] { note("next purged"); };
  ASSERT_TRUE(world.context->StartTrimThread());
  while (!inside.load()) std::this_thread::yield();

  world.context.reset();

  std::lock_guard<std::mutex> hold(events_lock);
  EXPECT_EQ(events, (std::vector<std::string>{"purge finished", "trim thread joined"}));
  EXPECT_EQ(cache_events.front(), "cache released");  // the types went after the join
}

TEST(AppContextConcurrency, ATrimThreadIsClosedOnceItsPassEndedAndThenANewOneStarts) {
  AppContextWorld world;
  world.GiveCache(world.AddType(u"orders")).purge_bytes = 3;
  ASSERT_TRUE(world.context->StartTrimThread());
  EXPECT_FALSE(world.context->StartTrimThread());  // one at a time
  while ((world.context->State() & kAppContextTrimEnded) == 0) std::this_thread::yield();

  EXPECT_TRUE(world.context->CloseEndedTrimThread());

  EXPECT_EQ(world.context->State() & kAppContextTrimEnded, 0);
  EXPECT_EQ(world.host.trimmed.load(), 3u);
  EXPECT_FALSE(world.context->CloseEndedTrimThread());
  ASSERT_TRUE(world.context->StartTrimThread());
  while ((world.context->State() & kAppContextTrimEnded) == 0) std::this_thread::yield();
  EXPECT_TRUE(world.context->CloseEndedTrimThread());
  EXPECT_EQ(world.host.trimmed.load(), 6u);
}

// Readers look stylesheets up and read their documents under the read hold
// while the stylesheets are cleared and refilled under the write lock; a
// clear that freed an entry under a reader shows as a use after free. The
// write lock prefers readers, so readers that re-entered at once could keep
// the writer out for as long as the scheduler lets them: each reader reads
// once per round and then waits for the next one.
TEST(AppContextConcurrency, ClearRoleTemplatesFreesNoEntryUnderAReader) {
  AppContextWorld world;
  AppContext& context = *world.context;
  const auto fill = [&context] {
    context.lock_words().LockWrite();
    auto entry = std::make_unique<TransformCacheEntry>();
    entry->SetDocument(TransformCacheEntry::kFirst,
                       XmlDocumentHolder(xmlReadMemory("<a><b/></a>", 11, "e.xml", nullptr, XML_PARSE_NONET)));
    context.role_templates()[u"load-pseudo.xsl"][1] = std::move(entry);
    context.lock_words().UnlockWrite();
  };
  fill();
  std::atomic<bool> stop{false};
  std::atomic<int> round{0};
  std::atomic<uint64_t> reads{0};
  std::vector<std::thread> readers;
  readers.reserve(4);
  for (int reader = 0; reader < 4; ++reader) {
    readers.emplace_back([&] {
      int read_in = -1;
      while (!stop.load()) {
        const int now = round.load();
        if (now == read_in) {
          std::this_thread::yield();
          continue;
        }
        read_in = now;
        context.lock_words().LockRead();
        auto found = context.role_templates().find(std::u16string_view(u"load-pseudo.xsl"));
        if (found != context.role_templates().end() && !found->second.empty()) {
          const xmlDoc* document = found->second.begin()->second->document(TransformCacheEntry::kFirst);
          if (document != nullptr && document->children != nullptr) reads.fetch_add(1);
        }
        context.lock_words().UnlockRead();
      }
    });
  }
  for (int pass = 0; pass < 100; ++pass) {
    context.ClearRoleTemplates();
    fill();
    round.fetch_add(1);
  }
  stop.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_GT(reads.load(), 0u);
  context.ClearRoleTemplates();
  EXPECT_TRUE(context.role_templates().empty());
}

// A service call that blocks until the test lets it go.
class BlockingServices final : public ServiceCallExecutor {
 public:
  ServiceCallResult ExecuteServiceCall(HttpRequest& /*request*/, NSquemot::Buffer& /*output*/,
                                       const ServiceCallFrame& /*frame*/) override {
    return ServiceCallResult::kFailed;
  }
  ServiceCallResult ExecuteInProcessCall(std::u16string_view /*name*/, std::string_view /*body*/,
                                         NSquemot::RequestContext& /*caller*/, uint16_t /*role*/, uint8_t /*depth*/,
                                         std::string& /*reply*/) override {
    entered.store(true);
    while (!released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    finished.store(true);
    return ServiceCallResult::kDone;
  }
  std::atomic<bool> entered{false};
  std::atomic<bool> released{false};
  std::atomic<bool> finished{false};
};

// Stopping an instance waits for its run-action workers: the destruction
// reaps once a second until the blocked worker has ended, and the idle
// pass's reap leaves a running worker listed.
TEST(AppContextConcurrency, TheDestructionWaitsForARunActionWorkerToEnd) {
  BlockingServices services;
  AppContextSeams seams = StandInAppContextSeams();
  std::vector<std::string> steps;  // written only by the destroying thread
  seams.step_hook = [&](std::string_view step, const AppContext& /*context*/) {
    if (step == "run-action threads") steps.push_back(services.finished.load() ? "after the worker" : "too early");
  };
  AppContextWorld world(seams);
  auto worker = std::make_unique<RunActionWorker>();
  worker->services = &services;
  ASSERT_TRUE(world.context->run_action_workers().Start(std::move(worker), nullptr));
  while (!services.entered.load()) std::this_thread::yield();
  EXPECT_FALSE(world.context->ReapActionThreads());
  EXPECT_EQ(world.context->run_action_workers().count(), 1U);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    services.released.store(true);
  });
  world.context.reset();
  release.join();
  EXPECT_EQ(steps, std::vector<std::string>{"after the worker"});
}

}  // namespace
}  // namespace vantorel
