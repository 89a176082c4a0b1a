/*
 * Checks what happens when the thread registry's lock is already held, first on separate lock
 * words, then on the shared registry with a second thread as holder. The crash path must give up
 * after a bounded wait instead of hanging.
 */
#include "foundation/thread/thread_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "foundation/sync/lock_words.h"

namespace NSquemot {
namespace {

using namespace std::chrono_literals;

TEST(ThreadRegistryWords, TryLockWriteNeverWaits) {
  struct RegistryWords : ThreadRegistryLockWords {};
  struct Case {
    const char* name;
    bool reader;
    bool writer;
    bool taken;
  };
  const Case cases[] = {
      {"free", false, false, true}, {"read-held", true, false, false}, {"write-held", false, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegistryWords words;
    if (c.reader) words.LockRead();
    if (c.writer) words.LockWrite();
    EXPECT_EQ(words.TryLockWrite(), c.taken);
    // Releases mirror the holds of this case, since a leftover one would fail the checks below.
    if (c.taken) words.UnlockWrite();
    if (c.writer) words.UnlockWrite();
    if (c.reader) words.UnlockRead();
    // Every hold is gone again: a plain write hold is free to take.
    EXPECT_EQ(words.ReaderCounter(), 0);
    EXPECT_TRUE(words.TryLockWrite());
    words.UnlockWrite();
  }
}

TEST(ThreadRegistry, CrashPathGivesUpOnAHeldRegistry) {
  std::promise<void> held;
  // Keeps the holder inside the lock until both crash calls have been timed.
  std::promise<void> release;
  std::thread holder([&] {
    LockThreadRegistry();
    held.set_value();
    release.get_future().wait();
    UnlockThreadRegistry();
  });
  held.get_future().wait();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(TryLockThreadRegistryForCrash());
  EXPECT_EQ(GetThreadLogForCrash(), nullptr);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The bounds cover the two calls together, not each one.
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 5s);
  release.set_value();
  holder.join();

  // With the holder joined the lock is free, and a successful try must be paired with an unlock.
  ASSERT_TRUE(TryLockThreadRegistryForCrash());
  UnlockThreadRegistry();
}

}  // namespace
}  // namespace NSquemot
