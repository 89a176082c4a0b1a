/*
 * Exercises reader/writer locks kept in a few words, both by what callers may do and by the values
 * the words show. In these tests the reader counter is 0 when free and -1 under a write hold, and
 * the guard counts the write levels of the owner but is also raised by a waiting writer or an
 * announced upgrade. The concurrent tests park threads in Background, poll the words until the
 * other thread has made its mark, and only then take the next step. The remaining tests check
 * recursion, failed attempts and deletion against exact word values.
 */
#include "foundation/sync/lock_words.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "foundation/thread/current_thread.h"

namespace NSquemot {
namespace {

using namespace std::chrono_literals;

struct CacheWords : LockWords {};
// Sets the pin word directly, so that CanDelete can be tested with pins and without any other code
// that pins.
struct EntryWords : EntryLockWords {
  void SetPins(int32_t pins) { pin_count_.store(pins); }
};

// Runs `body` on its own thread; Finished() tells whether it has returned.
class Background {
 public:
  // The thread keeps `this`, so the object must stay where it is. Whatever the body captures by
  // reference has to be declared before the Background, because the destructor is what waits for
  // the body.
  explicit Background(std::function<void()> body)
      : thread_([this, body = std::move(body)] {
          body();
          finished_.store(true);
        }) {}
  // Joins rather than detaches, so a test must release what the body waits for before the scope
  // ends, or it hangs here.
  ~Background() {
    if (thread_.joinable()) thread_.join();
  }
  bool Finished() const { return finished_.load(); }
  void Join() { thread_.join(); }
  // True when the thread is still waiting after a generous pause.
  bool StillWaiting() const {
    // A true answer means only that the body had not returned 50 ms later.
    std::this_thread::sleep_for(50ms);
    return !Finished();
  }

 private:
  // Declared before thread_ so that it is initialised before the thread that writes it starts.
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// Polls without a time limit: a state that is never reached shows as a hanging test, not as a
// failed expectation.
template <typename Predicate>
void WaitUntil(Predicate predicate) {
  while (!predicate()) std::this_thread::sleep_for(1ms);
}

// Many threads increment a plain counter under each write-lock flavour, with
// readers checking that they never see a half-done update.
TEST(ConcurrentLockWords, WriteHoldsGiveTheExactTotal) {
  constexpr int kThreads = 8;
  constexpr int kIncrements = 100000;
  struct Flavour {
    const char* name;
    std::function<void(CacheWords&, EntryWords&)> lock;
    std::function<void(CacheWords&, EntryWords&)> unlock;
  };
  const Flavour flavours[] = {
      {"entry LockWrite", [](CacheWords&, EntryWords& e) { e.LockWrite(); },
       [](CacheWords&, EntryWords& e) { e.UnlockWrite(); }},
      {"cache LockWrite", [](CacheWords& c, EntryWords&) { c.LockWrite(); },
       [](CacheWords& c, EntryWords&) { c.UnlockWrite(); }},
      {"cache LockWritePreferred", [](CacheWords& c, EntryWords&) { c.LockWritePreferred(); },
       [](CacheWords& c, EntryWords&) { c.UnlockWrite(); }},
  };
  for (const Flavour& flavour : flavours) {
    SCOPED_TRACE(flavour.name);
    CacheWords cache;
    EntryWords entry;
    // Plain integers on purpose: only the lock under test orders the increments, so a lost update
    // shows in the total, which must be 8 * 100000 = 800000.
    int64_t counter = 0;
    int64_t mirror = 0;
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kIncrements; ++i) {
          flavour.lock(cache, entry);
          ++counter;
          ++mirror;
          flavour.unlock(cache, entry);
          if (i % 1000 == 0) {
            // Which lock guards the counters depends on the flavour, so the check takes both for
            // reading. It runs at i = 0, 1000, ... 99000, 100 times in each thread.
            entry.LockRead();
            cache.LockRead();
            if (counter != mirror) torn.store(true);
            cache.UnlockRead();
            entry.UnlockRead();
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, int64_t{kThreads} * kIncrements);
    EXPECT_FALSE(torn.load());
    EXPECT_EQ(cache.ReaderCounter(), 0);
    EXPECT_EQ(entry.ReaderCounter(), 0);
    EXPECT_EQ(entry.Guard(), 0);
  }
}

// The entry form prefers the writer: a reader arriving while a writer waits
// backs off until the writer is done. The cache form's LockWrite lets it in.
TEST(ConcurrentLockWords, ReaderArrivingWhileWriterWaits) {
  {
    EntryWords entry;
    entry.LockRead();
    std::atomic<bool> writer_done{false};
    std::atomic<bool> reader_after_writer{false};
    Background writer([&] {
      entry.LockWrite();
      // Keeps the write hold for a while, so that a reader let in too early would still find
      // writer_done false.
      std::this_thread::sleep_for(20ms);
      writer_done.store(true);
      entry.UnlockWrite();
    });
    WaitUntil([&] { return entry.ReaderCounter() == 1; });  // the writer's mark
    // Only a read hold exists at this point, yet the waiting writer already turns new readers
    // away.
    EXPECT_FALSE(entry.TryLockRead());
    Background late_reader([&] {
      entry.LockRead();
      reader_after_writer.store(writer_done.load());
      entry.UnlockRead();
    });
    EXPECT_TRUE(late_reader.StillWaiting());
    EXPECT_TRUE(writer.StillWaiting());
    entry.UnlockRead();
    late_reader.Join();
    EXPECT_TRUE(reader_after_writer.load());
  }
  {
    CacheWords cache;
    cache.LockRead();
    Background writer([&] {
      cache.LockWrite();
      cache.UnlockWrite();
    });
    // The writer is known to be waiting once the guard is raised; starting the reader earlier
    // could let it in before the writer had arrived.
    WaitUntil([&] { return cache.Guard() == 1; });
    Background late_reader([&] {
      cache.LockRead();
      cache.UnlockRead();
    });
    late_reader.Join();  // gets in while the writer still waits
    EXPECT_TRUE(writer.StillWaiting());
    // Has to come before the scope ends, since the destructor of `writer` joins a thread that
    // needs this hold gone.
    cache.UnlockRead();
  }
}

// Two readers both upgrade: the second to announce fails at once keeping its
// read hold; the first completes only once that hold is released.
TEST(ConcurrentLockWords, UpgradeByTwoReaders) {
  EntryWords entry;
  entry.LockRead();  // the second reader's hold, taken on this thread
  std::atomic<bool> upgraded{false};
  std::atomic<bool> release{false};
  Background first([&] {
    entry.LockRead();
    upgraded.store(entry.UpgradeToWrite());
    EXPECT_TRUE(entry.IsWriteLockedByMe());
    WaitUntil([&] { return release.load(); });
    EXPECT_TRUE(entry.UnlockWrite());
  });
  // Makes sure that the other thread announced first; otherwise this thread's upgrade could be the
  // one that waits.
  WaitUntil([&] { return entry.Guard() >= kUpgradeBias; });
  // Has to fail rather than wait: each of the two would otherwise wait for the read hold of the
  // other.
  EXPECT_FALSE(entry.UpgradeToWrite());
  EXPECT_GE(entry.ReaderCounter(), 1);  // our read hold still counted
  EXPECT_TRUE(first.StillWaiting());
  EXPECT_FALSE(upgraded.load());
  entry.UnlockRead();
  WaitUntil([&] { return upgraded.load(); });
  // The write hold is complete and the guard is down from the upgrade bias to a single level. The
  // other thread keeps its hold until `release` is set, so the words stand still here.
  EXPECT_EQ(entry.ReaderCounter(), -1);
  EXPECT_EQ(entry.Guard(), 1);
  release.store(true);
  first.Join();
  EXPECT_TRUE(entry.CanDelete());
}

// A writer waiting for readers gives way to an announced upgrade.
TEST(ConcurrentLockWords, WaitingWriterGivesWayToUpgrade) {
  for (bool cache_form : {false, true}) {
    SCOPED_TRACE(cache_form ? "cache form" : "entry form");
    CacheWords cache;
    EntryWords entry;
    auto lock_read = [&] { cache_form ? cache.LockRead() : entry.LockRead(); };
    auto guard = [&] { return cache_form ? cache.Guard() : entry.Guard(); };
    lock_read();
    Background writer([&] {
      if (cache_form) {
        cache.LockWrite();
        cache.UnlockWrite();
      } else {
        entry.LockWrite();
        entry.UnlockWrite();
      }
    });
    WaitUntil([&] { return guard() == 1; });
    // The only read hold is this thread's own, so nothing but the waiting writer stands in the
    // way. If it kept its claim, it would wait for this hold while the upgrade waited for the
    // writer.
    EXPECT_TRUE(cache_form ? cache.UpgradeToWrite() : entry.UpgradeToWrite());
    EXPECT_TRUE(writer.StillWaiting());
    if (cache_form) {
      cache.UnlockWrite();
    } else {
      entry.UnlockWrite();
    }
    writer.Join();
    EXPECT_EQ(guard(), 0);
  }
}

TEST(LockWords, RecursionAndDowngradeCounts) {
  EntryWords entry;
  // LockWrite answers true only for a new hold and UnlockWrite only when the last level goes.
  // Three levels are taken here, so the guard reads 3 and the third unlock is the one that frees
  // the words.
  EXPECT_TRUE(entry.LockWrite());
  EXPECT_FALSE(entry.LockWrite());
  EXPECT_TRUE(entry.UpgradeToWrite());  // the owner: one more level
  EXPECT_EQ(entry.Guard(), 3);
  EXPECT_FALSE(entry.UnlockWrite());
  EXPECT_FALSE(entry.UnlockWrite());
  EXPECT_EQ(entry.ReaderCounter(), -1);
  EXPECT_EQ(entry.Owner(), CurrentThreadId());
  EXPECT_TRUE(entry.UnlockWrite());
  EXPECT_EQ(entry.ReaderCounter(), 0);
  EXPECT_EQ(entry.Owner(), 0u);
  EXPECT_EQ(entry.Guard(), 0);

  // An inner downgrade only drops a level; the outermost keeps a read hold.
  entry.LockWrite();
  entry.LockWrite();
  EXPECT_FALSE(entry.DowngradeToRead());
  EXPECT_TRUE(entry.IsWriteLockedByMe());
  EXPECT_TRUE(entry.DowngradeToRead());
  // One read hold left by a downgrade shows as 2 in the counter, not 1.
  EXPECT_EQ(entry.ReaderCounter(), 2);
  EXPECT_EQ(entry.Owner(), 0u);
  EXPECT_EQ(entry.Guard(), 0);
  // Asked from a thread that holds nothing: it may join as a reader but not write.
  std::thread other([&] {
    EXPECT_TRUE(entry.TryLockRead());
    entry.UnlockRead();
    EXPECT_FALSE(entry.TryLockWrite());
  });
  other.join();
  entry.UnlockRead();
  EXPECT_TRUE(entry.CanDelete());

  CacheWords cache;
  cache.LockWrite();
  cache.LockWrite();
  // The third level; two unlocks leave one, which the downgrade turns into a read hold.
  EXPECT_TRUE(cache.TryLockWrite());
  cache.UnlockWrite();
  cache.UnlockWrite();
  cache.DowngradeToRead();
  EXPECT_EQ(cache.ReaderCounter(), 2);
  EXPECT_EQ(cache.Owner(), 0u);
  cache.UnlockRead();
  EXPECT_EQ(cache.ReaderCounter(), 0);
}

// The try-forms and upgrades that fail leave every word as it was.
TEST(LockWords, FailedTriesLeaveTheWords) {
  struct Case {
    const char* name;
    int readers;  // read holds taken by another thread
    bool caller_reads;
    std::function<bool(EntryWords&)> attempt;
    bool expected;
  };
  const Case cases[] = {
      {"TryLockWrite with one reader", 1, false, [](EntryWords& e) { return e.TryLockWrite(); }, false},
      {"TryLockWrite on free words", 0, false, [](EntryWords& e) { return e.TryLockWrite(); }, true},
      {"TryUpgradeToWrite as sole reader", 0, true, [](EntryWords& e) { return e.TryUpgradeToWrite(); }, true},
      {"TryUpgradeToWrite beside a reader", 1, true, [](EntryWords& e) { return e.TryUpgradeToWrite(); }, false},
      {"UpgradeToWriteIfSole as sole reader", 0, true, [](EntryWords& e) { return e.UpgradeToWriteIfSole(); }, true},
      {"UpgradeToWriteIfSole beside a reader", 1, true, [](EntryWords& e) { return e.UpgradeToWriteIfSole(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryWords entry;
    // The thread ends without unlocking. Its read holds stay counted in the words, so they act as
    // foreign readers for the attempt.
    std::thread([&] {
      for (int i = 0; i < c.readers; ++i) entry.LockRead();
    }).join();
    if (c.caller_reads) entry.LockRead();
    const int32_t readers_before = entry.ReaderCounter();
    bool new_hold = false;
    EXPECT_EQ(c.attempt(entry), c.expected);
    if (c.expected) {
      EXPECT_TRUE(entry.IsWriteLockedByMe());
      EXPECT_EQ(entry.ReaderCounter(), -1);
      EXPECT_EQ(entry.Guard(), 1);
      // The caller owns the write hold already, so a further try succeeds one level deeper and
      // reports no new hold.
      EXPECT_TRUE(entry.TryLockWrite(&new_hold));
      EXPECT_FALSE(new_hold);
    } else {
      EXPECT_EQ(entry.ReaderCounter(), readers_before);
      // A failed attempt must also take back its claim on the guard, or later readers could be
      // turned away.
      EXPECT_EQ(entry.Guard(), 0);
      EXPECT_EQ(entry.Owner(), 0u);
    }
  }
}

TEST(LockWords, CanDeleteTruthTable) {
  struct Case {
    bool read;
    int32_t pins;
    bool write;
    bool can_delete;
  };
  // Only words with no hold and no pin may be deleted. Read and write are never set together,
  // because LockWrite would wait for the read hold of its own thread.
  const Case cases[] = {
      {false, 0, false, true}, {true, 0, false, false}, {false, 1, false, false},
      {false, 0, true, false}, {true, 1, false, false}, {false, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "read " << c.read << " pins " << c.pins << " write " << c.write);
    EntryWords entry;
    if (c.read) entry.LockRead();
    if (c.write) entry.LockWrite();
    entry.SetPins(c.pins);
    EXPECT_EQ(entry.CanDelete(), c.can_delete);
    if (c.write) entry.UnlockWrite();
    if (c.read) entry.UnlockRead();
  }
}

// Four threads add 20000 each to a plain counter, giving 80000 only if writers exclude each other.
// The empty read holds in between make writers meet readers as well.
TEST(ConcurrentLockWords, ThreadRegistryWordsSerialiseWriters) {
  struct RegistryWords : ThreadRegistryLockWords {};
  RegistryWords words;
  int64_t counter = 0;
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        words.LockWrite();
        ++counter;
        words.UnlockWrite();
        words.LockRead();
        words.UnlockRead();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, 80000);
  EXPECT_EQ(words.ReaderCounter(), 0);
}

}  // namespace
}  // namespace NSquemot
