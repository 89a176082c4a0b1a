// Many threads run one cached stylesheet while another thread empties and
// expires the cache over and over: every run completes with its own output,
// no entry is freed under a running transformation, nothing deadlocks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "xslt_test_support.h"

namespace vantorel {
namespace {

TEST(XsltCacheExpiryConcurrency, EightRunnersAgainstClearAndExpireIdle) {
  XsltWorld world;
  XsltTemplateCache cache(world.instance, 1);
  world.Write("one.xsl", Stylesheet("<xsl:param name='n'/><xsl:template match='/'>"
                                    "<xsl:value-of select=\"concat($n, ':', count(//i))\"/></xsl:template>"));
  constexpr int kRunners = 8;
  constexpr int kRuns = 1000;
  std::atomic<int> running{kRunners};
  std::atomic<int> wrong{0};
  std::vector<std::thread> runners;
  runners.reserve(kRunners);
  for (int t = 0; t < kRunners; ++t) {
    runners.emplace_back([&, t] {
      for (int i = 0; i < kRuns; ++i) {
        const std::string n = std::to_string(t * kRuns + i);
        const RunOutcome outcome = RunXslt(cache, world.Path("one.xsl"), "<a><i/><i/></a>", {{"n", n}});
        if (!outcome.ok || outcome.text != n + ":2") wrong.fetch_add(1);
      }
      running.fetch_sub(1);
    });
  }
  int passes = 0;
  // Bounded: ends when the runners do, or after a generous number of passes.
  for (; running.load() > 0 && passes < 10000000; ++passes) {
    if (passes % 2 == 0) {
      cache.Clear();
    } else {
      cache.ExpireIdle(static_cast<int64_t>(std::time(nullptr)) + 3600);
    }
    std::this_thread::yield();
  }
  for (std::thread& runner : runners) runner.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(passes, 0);
}

TEST(XsltCacheExpiryConcurrency, TwoReadersThatFindAChangedFileBothGetTheReloadedEntry) {
  XsltWorld world;
  const std::string file = world.Write("c.xsl", Stylesheet("<xsl:template match='/'>one</xsl:template>"));
  XsltTemplateEntry* held = world.cache.Get(world.Path("c.xsl"));  // a running step keeps the reload waiting
  ASSERT_NE(held, nullptr);
  world.Write("c.xsl", Stylesheet("<xsl:template match='/'>two</xsl:template>"));
  TouchLater(file, 5);
  RunOutcome outcomes[2];
  std::thread first([&] { outcomes[0] = RunXslt(world.cache, world.Path("c.xsl"), "<x/>"); });
  std::thread second([&] { outcomes[1] = RunXslt(world.cache, world.Path("c.xsl"), "<x/>"); });
  // Gives both readers time to find the change before the reload may run;
  // the outcome is the same whichever comes first.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  held->UnlockRead();
  first.join();
  second.join();
  for (const RunOutcome& outcome : outcomes) EXPECT_EQ(outcome.text, "two");
  EXPECT_EQ(world.cache.EntryCount(), 1U);
}

}  // namespace
}  // namespace vantorel
