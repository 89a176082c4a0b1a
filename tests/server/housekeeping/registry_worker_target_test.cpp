// The idle-worker target computed from the process's kind of listener
// registry, with two sites open on loopback listeners.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "certificates/listeners/listener_registry.h"
#include "server/housekeeping/worker_target.h"

namespace vantorel {
namespace {

// Runs AdjustIdleWorkerTarget on a real ListenerRegistry instead of a fake one. Two sites with 2
// and 3 workers are opened, then the limit, the accept count and the last second are set, in that
// order, because opening itself moves the limit. After the adjustment the target is read back as
// the registry's worker limit.
class WorkerSite : public ListenerSite {
 public:
  WorkerSite(uint16_t workers, const char* host) : workers_(workers) {
    // Port 0: each site gets an ephemeral loopback port of its own.
    plain_[0] = {htonl(INADDR_LOOPBACK)};
    hosts_[host].accepted = true;
  }
  uint16_t WorkerCount() const override { return workers_; }
  NSquemot::GeneralLog* Log() const override { return nullptr; }
  const PortBindings& PlainBindings() const override { return plain_; }
  const PortBindings& TlsBindings() const override { return tls_; }
  const HostTable& Hosts() const override { return hosts_; }

 private:
  uint16_t workers_;
  PortBindings plain_;
  PortBindings tls_;
  HostTable hosts_;
};

TEST(RegistryWorkerTargetTest, FollowsTheAcceptRateOrTheOpenSitesWorkers) {
  struct Case {
    const char* what;
    uint32_t accepts;
    int64_t last_second;
    int64_t now;
    bool writer_holds;
    int target;  // -1: left as it was
    int64_t last_second_after;
  };
  // 80 accepts in 2 s are 40 a second, and the expected 10 is a quarter of that, above the sites'
  // 2 + 3 = 5. Over 10 s the same quarter is only 2, so the 5 wins.
  const Case cases[] = {
      {"same second: the sites' workers", 400, 1000, 1000, false, 5, 1000},
      {"a later second: the rate when larger", 80, 1000, 1002, false, 10, 1002},
      {"a later second: the sites' workers when larger", 80, 1000, 1010, false, 5, 1010},
      {"a clock set back", 80, 1000, 990, false, 5, 990},
      {"a writer holding the registry", 80, 1000, 1002, true, -1, 1000},
  };
  for (const Case& c : cases) {
    ListenerRegistry registry;
    WorkerSite first(2, "first.test");
    WorkerSite second(3, "second.test");
    ASSERT_TRUE(registry.OpenSiteListeners(&first, true, false)) << c.what;
    ASSERT_TRUE(registry.OpenSiteListeners(&second, true, false)) << c.what;
    // Opening adds each site's workers to the limit; start from a mark.
    registry.SetIdleWorkerTarget(77);
    for (uint32_t i = 0; i < c.accepts; ++i) registry.NoteAccept();
    registry.SetLastTargetSecond(c.last_second);
    // Held by this same thread, so an adjustment that waited for the lock would never return.
    if (c.writer_holds) registry.LockWrite();
    AdjustIdleWorkerTarget(registry, c.now);
    if (c.writer_holds) registry.UnlockWrite();
    EXPECT_EQ(registry.WorkerLimit(), c.target < 0 ? 77 : c.target) << c.what;
    EXPECT_EQ(registry.LastTargetSecond(), c.last_second_after) << c.what;
    // Also 0 when a writer held the registry: the accepts of a skipped adjustment are dropped, not
    // carried into the next one.
    EXPECT_EQ(registry.TakeAccepts(), 0u) << c.what;
    EXPECT_EQ(registry.ReaderCounter(), 0) << c.what;
    // The sites are declared after the registry and so destroyed before it; their listeners are
    // closed while they still exist.
    registry.CloseSiteListeners(&first);
    registry.CloseSiteListeners(&second);
  }
}

}  // namespace
}  // namespace vantorel
