// The lock-wait registry's operations and its deadlock check, with threads
// named by made-up ids: who waits for whom, which registration is marked and
// what each call answers.
#include "documents/lock_wait_registry.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace vantorel {
namespace {

constexpr uint32_t kA = 101;
constexpr uint32_t kB = 102;
constexpr uint32_t kC = 103;
constexpr uint32_t kD = 104;

// Threads registered in the order given, each with its back-off flag.
class Registry {
 public:
  explicit Registry(std::initializer_list<uint32_t> threads) {
    for (const uint32_t thread : threads) {
      EXPECT_TRUE(registry.RegisterLockWaiter(thread, &flag(thread)));
    }
  }
  std::atomic<uint8_t>& flag(uint32_t thread) { return flags_[thread - kA]; }
  bool marked(uint32_t thread) { return flag(thread).load() != 0; }

  LockWaitRegistry registry;

 private:
  std::array<std::atomic<uint8_t>, 4> flags_{};
};

TEST(LockWaitRegistry, TwoThreadCycleMarksTheEarlierRegistration) {
  Registry fixture({kA, kB});                            // A registered first
  EXPECT_FALSE(fixture.registry.CheckLockWait(kA, kB));  // B waits for nobody yet
  EXPECT_FALSE(fixture.registry.CheckLockWait(kB, kA));  // cycle B -> A -> B: A is marked
  EXPECT_TRUE(fixture.marked(kA));
  EXPECT_FALSE(fixture.marked(kB));
  EXPECT_TRUE(fixture.registry.CheckLockWait(kA, kB));  // A learns it at its next check
  EXPECT_TRUE(fixture.registry.IsLockVictim(kA));
  EXPECT_FALSE(fixture.registry.IsLockVictim(kB));
}

TEST(LockWaitRegistry, TheCallerThatRegisteredFirstBacksOffItself) {
  Registry fixture({kB, kA});  // B registered first
  EXPECT_FALSE(fixture.registry.CheckLockWait(kA, kB));
  EXPECT_TRUE(fixture.registry.CheckLockWait(kB, kA));
  EXPECT_TRUE(fixture.marked(kB));
  EXPECT_FALSE(fixture.marked(kA));
}

TEST(LockWaitRegistry, AnOwnerWaitingForNobodyLeavesTheWaitInPlace) {
  Registry fixture({kA, kB});
  EXPECT_FALSE(fixture.registry.CheckLockWait(kA, kB));
  EXPECT_EQ(fixture.registry.WaitsFor(kA), std::optional<uint32_t>(kB));
  EXPECT_FALSE(fixture.marked(kA));
  EXPECT_FALSE(fixture.marked(kB));
}

TEST(LockWaitRegistry, AnUnregisteredCallerIsAnsweredFalseAndNothingIsRecorded) {
  Registry fixture({kB});
  EXPECT_FALSE(fixture.registry.CheckLockWait(kA, kB));
  EXPECT_EQ(fixture.registry.WaitsFor(kA), std::nullopt);
}

TEST(LockWaitRegistry, AThreeThreadCycleMarksItsEarliestMemberOnce) {
  Registry fixture({kB, kC, kA});  // B is the earliest
  EXPECT_FALSE(fixture.registry.CheckLockWait(kA, kB));
  EXPECT_FALSE(fixture.registry.CheckLockWait(kB, kC));
  EXPECT_FALSE(fixture.registry.CheckLockWait(kC, kA));  // closes C -> A -> B -> C
  EXPECT_TRUE(fixture.marked(kB));
  EXPECT_FALSE(fixture.marked(kA));
  EXPECT_FALSE(fixture.marked(kC));
  // While B has not backed off, a second check finds the cycle being broken.
  EXPECT_FALSE(fixture.registry.CheckLockWait(kA, kB));
  EXPECT_FALSE(fixture.marked(kA));
  EXPECT_TRUE(fixture.registry.CheckLockWait(kB, kC));
}

TEST(LockWaitRegistry, AChainThroughAMarkedThreadIsNotACycleToBreakAgain) {
  Registry fixture({kA, kB, kC});
  EXPECT_FALSE(fixture.registry.CheckLockWait(kB, kC));
  ASSERT_TRUE(fixture.registry.MarkLockVictim(kB));     // B was chosen elsewhere and has not backed off yet
  EXPECT_TRUE(fixture.registry.CheckLockWait(kB, kC));  // a marked caller is answered at once
  EXPECT_FALSE(fixture.registry.CheckLockWait(kC, kA));
  // A -> B -> C -> A would be a cycle with A earliest, but it runs through B.
  EXPECT_FALSE(fixture.registry.CheckLockWait(kA, kB));
  EXPECT_FALSE(fixture.marked(kA));
  EXPECT_FALSE(fixture.marked(kC));
}

TEST(LockWaitRegistry, ChainsThatEndOutsideTheCallerAnswerFalse) {
  // A chain into an unregistered thread, and a cycle that the caller only
  // leads into, end without a mark (and without walking for ever).
  Registry fixture({kA, kB, kC, kD});
  EXPECT_FALSE(fixture.registry.CheckLockWait(kB, kC));
  EXPECT_FALSE(fixture.registry.CheckLockWait(kC, kB));  // B and C: C marks B
  ASSERT_TRUE(fixture.marked(kB));
  fixture.flag(kB) = 0;                                  // pretend B has not seen it yet, so the walk meets no mark
  EXPECT_FALSE(fixture.registry.CheckLockWait(kA, kB));  // A -> B -> C -> B -> ...
  EXPECT_FALSE(fixture.marked(kA));
  EXPECT_TRUE(fixture.registry.UnregisterLockWaiter(kC));
  EXPECT_FALSE(fixture.registry.CheckLockWait(kD, kB));  // D -> B -> C (gone)
  EXPECT_FALSE(fixture.marked(kD));
}

TEST(LockWaitRegistry, OperationsAsATable) {
  struct Case {
    const char* label;
    bool registered;
    bool waiting;
    bool marked;
    bool is_victim, clear, mark, unregister;  // answers of the four operations
  };
  const Case cases[] = {
      {"unregistered", false, false, false, false, false, false, false},
      {"registered", true, false, false, false, false, true, true},
      {"registered and waiting", true, true, false, false, true, true, true},
      {"registered and marked", true, false, true, true, false, true, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    LockWaitRegistry registry;
    std::atomic<uint8_t> flag{test.marked ? uint8_t{1} : uint8_t{0}};
    std::atomic<uint8_t> other_flag{0};
    ASSERT_TRUE(registry.RegisterLockWaiter(kB, &other_flag));
    if (test.registered) {
      ASSERT_TRUE(registry.RegisterLockWaiter(kA, &flag));
    }
    if (test.waiting) {
      ASSERT_FALSE(registry.CheckLockWait(kA, kB));
    }

    EXPECT_EQ(registry.IsLockVictim(kA), test.is_victim);
    EXPECT_EQ(registry.ClearLockWait(kA), test.clear);
    EXPECT_EQ(registry.WaitsFor(kA), std::nullopt);
    EXPECT_EQ(registry.MarkLockVictim(kA), test.mark);
    EXPECT_EQ(flag.load() != 0, test.mark || test.marked);
    EXPECT_EQ(registry.UnregisterLockWaiter(kA), test.unregister);
    EXPECT_FALSE(registry.IsLockVictim(kA));
    EXPECT_EQ(registry.WaitsFor(kA), std::nullopt);
    EXPECT_FALSE(registry.UnregisterLockWaiter(kA));
    EXPECT_EQ(other_flag.load(), 0);  // nothing reaches another thread
  }
}

TEST(LockWaitRegistry, ANestedRegistrationKeepsTheFirst) {
  LockWaitRegistry registry;
  std::atomic<uint8_t> outer{0};
  std::atomic<uint8_t> inner{0};
  std::atomic<uint8_t> b_flag{0};
  ASSERT_TRUE(registry.RegisterLockWaiter(kA, &outer));
  ASSERT_TRUE(registry.RegisterLockWaiter(kB, &b_flag));
  EXPECT_FALSE(registry.RegisterLockWaiter(kA, &inner));
  // A keeps its earlier stamp (it is still chosen over B) and its first flag.
  EXPECT_FALSE(registry.CheckLockWait(kA, kB));
  EXPECT_FALSE(registry.CheckLockWait(kB, kA));
  EXPECT_EQ(outer.load(), 1);
  EXPECT_EQ(inner.load(), 0);
  EXPECT_EQ(b_flag.load(), 0);
}

}  // namespace
}  // namespace vantorel
