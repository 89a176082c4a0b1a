// Documents locked by real threads through the lock-wait registry: the
// give-up rules of the blocking root locks, deadlocks of two and of three
// threads, the rebuild of a tree holding retired data, and the non-blocking
// forms, including a caller that write-holds its root while another thread
// waits for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "item_graph_fixture.h"

namespace vantorel {
namespace {

using test_support::ItemGraph;
using test_support::ItemWords;
using test_support::kIdleItem;
using test_support::LockHolderThread;

// A registration for the calling thread's scope.
class LockWaiterRegistration {
 public:
  // The registry gets the address of flag_, so it must outlive this object, and the thread must
  // not be registered already.
  explicit LockWaiterRegistration(LockWaitRegistry& registry) : registry_(registry) {
    EXPECT_TRUE(registry_.RegisterLockWaiter(NSquemot::CurrentThreadId(), &flag_));
  }
  // Unregisters by the id of the thread running the destructor, so the object has to end on the
  // thread that made it.
  ~LockWaiterRegistration() { (void)registry_.UnregisterLockWaiter(NSquemot::CurrentThreadId()); }
  // A copy would have a flag that the registry does not know, and would unregister the thread a
  // second time.
  LockWaiterRegistration(const LockWaiterRegistration&) = delete;
  LockWaiterRegistration& operator=(const LockWaiterRegistration&) = delete;

  // True once the registry has picked this thread as the one to give up its lock attempt.
  bool marked() const { return flag_.load() != 0; }

 private:
  LockWaitRegistry& registry_;
  // Written by the registry through the pointer it was given, possibly from another thread, hence
  // atomic.
  std::atomic<uint8_t> flag_{0};
};

// Waits for every future; a hang is a failure of the whole run.
void AwaitAllOrAbort(std::vector<std::future<void>>& futures, const char* what) {
  // One deadline serves all the futures, so the whole wait is bounded by 60 s however many there
  // are.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (std::future<void>& future : futures) {
    if (future.wait_until(deadline) != std::future_status::ready) {
      std::fprintf(stderr, "%s did not end within 60 s\n", what);
      // A mere test failure would not end the run: the destructor of a future from std::async
      // blocks until its thread ends, which a deadlocked thread never does.
      std::abort();
    }
    // Rethrows here what the thread's function may have thrown.
    future.get();
  }
}

TEST(DocumentLockCurrent, ACallerHoldingTheRootGetsOneMoreLevelAndTheLinkedItemsWriteHeld) {
  ItemGraph graph(3);
  ItemGraph::Link(graph.root(0), graph.root(1));
  ItemGraph::Link(graph.root(1), graph.root(2));
  ASSERT_TRUE(graph.root(0)->TryLockWrite());
  ASSERT_EQ(graph.documents[0]->LockCurrent(), graph.root(0));
  // The first word is -1 under a write hold and the second counts its levels: the caller's own
  // level and the one LockCurrent added make 2.
  EXPECT_EQ(ItemWords::Of(*graph.root(0)), (ItemWords{-1, 2, 1, 0, 1}));
  EXPECT_EQ(ItemWords::Of(*graph.root(1)), (ItemWords{-1, 1, 1, 0, 1}));
  EXPECT_EQ(ItemWords::Of(*graph.root(2)), (ItemWords{-1, 1, 1, 0, 1}));
  {
    VisitedItems visited;
    // Takes back one level on each item of the tree: the root goes from 2 to 1 and stays the
    // caller's, the linked items go from 1 to 0.
    graph.root(0)->ReleaseWriteLevelTree(visited);
  }
  EXPECT_EQ(ItemWords::Of(*graph.root(0)), (ItemWords{-1, 1, 1, 0, 1}));
  EXPECT_EQ(ItemWords::Of(*graph.root(1)), kIdleItem);
  EXPECT_EQ(ItemWords::Of(*graph.root(2)), kIdleItem);
  // Again, released at once this time.
  ASSERT_EQ(graph.documents[0]->LockCurrent(), graph.root(0));
  // Unlike the release by level above, this drops both of the root's levels in one call.
  graph.root(0)->ReleaseWriteLockTree();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ItemWords::Of(*graph.root(i)), kIdleItem) << i;
}

TEST(DocumentLockCurrent, AWriterOfTheRootGivesUpAfterThreeAttemptsAndIsMarked) {
  ItemGraph graph(2);
  ItemGraph::Link(graph.root(0), graph.root(1));
  // The hold has to belong to another thread, since a write hold of the caller's own would just
  // gain a level. Declared after the graph, the holder is destroyed before the items it uses.
  LockHolderThread other([&] { ASSERT_TRUE(graph.root(1)->TryLockWrite()); },
                         [&] { (void)graph.root(1)->ReleaseWriteLock(); });
  LockWaiterRegistration registration(graph.context.registry);
  ASSERT_TRUE(graph.root(0)->TryLockWrite());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(graph.documents[0]->LockCurrent(), nullptr);
  // Three attempts have two pauses between them, at least 1 ms each. There is no upper bound, so a
  // slow machine does not fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2)) << "two back-offs";
  EXPECT_TRUE(registration.marked());
  // The failed call has to undo the level it took on the root, or the caller's single release
  // would leave the root held.
  EXPECT_EQ(ItemWords::Of(*graph.root(0)), (ItemWords{-1, 1, 1, 0, 1})) << "only the caller's own level";
  EXPECT_EQ(ItemWords::Of(*graph.root(1)), (ItemWords{-1, 1, 2, 0, 1}));
  (void)graph.root(0)->ReleaseWriteLock();
}

TEST(DocumentLockCurrent, AReaderWaitsForAWriterThatWaitsForNobody) {
  ItemGraph graph(2);
  ItemGraph::Link(graph.root(0), graph.root(1));
  LockHolderThread other([&] { ASSERT_TRUE(graph.root(1)->TryLockWrite()); },
                         [&] { (void)graph.root(1)->ReleaseWriteLock(); });
  LockWaiterRegistration registration(graph.context.registry);
  // The main thread holds nothing here, so it may block in LockCurrent; a second thread must end
  // the writer's hold meanwhile.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    other.Release();
  });
  DocumentItem* root = graph.documents[0]->LockCurrent();
  // Joined before the assertion, because a failing ASSERT returns at once and destroying a
  // joinable thread terminates the program.
  releaser.join();
  ASSERT_EQ(root, graph.root(0));
  EXPECT_FALSE(registration.marked());
  EXPECT_FALSE(graph.context.registry.WaitsFor(NSquemot::CurrentThreadId()).has_value()) << "the wait is cleared";
  // A caller without a write hold gets the tree for reading: the first word is 2 for one reader
  // and there are no write levels.
  EXPECT_EQ(ItemWords::Of(*graph.root(0)), (ItemWords{2, 0, 0, 0, 1}));
  EXPECT_EQ(ItemWords::Of(*graph.root(1)), (ItemWords{2, 0, 0, 0, 1}));
  root->ReleaseReadLockTree();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ItemWords::Of(*graph.root(i)), kIdleItem) << i;
}

// Thread i write-holds root i and then wants root (i + 1) % n; the threads
// register in order. Exactly thread 0, the earliest registration, gives up
// (and lets its root go); every other thread gets its tree.
void RunLockCycle(int threads) {
  ItemGraph graph(threads);
  std::vector<std::atomic<bool>> gave_up(threads);
  std::latch all_holding(threads);
  std::vector<std::unique_ptr<std::latch>> registered;
  registered.reserve(threads + 1);
  // Latch i opens once thread i - 1 has registered. Two threads need latches 0, 1 and 2: the first
  // is opened by hand below, and nobody waits for the last.
  for (int i = 0; i <= threads; ++i) registered.push_back(std::make_unique<std::latch>(1));
  registered[0]->count_down();
  std::vector<std::future<void>> futures;
  futures.reserve(threads);
  for (int i = 0; i < threads; ++i) {
    futures.push_back(std::async(std::launch::async, [&, i] {
      registered[i]->wait();
      LockWaiterRegistration registration(graph.context.registry);
      registered[i + 1]->count_down();
      EXPECT_TRUE(graph.root(i)->TryLockWrite());
      // Nobody asks for a second root until every root is held; otherwise a thread could find its
      // neighbour's root free and no cycle would form.
      all_holding.arrive_and_wait();
      // The remainder closes the ring: of three threads, thread 2 wants root 0.
      Document& wanted = *graph.documents[(i + 1) % threads];
      DocumentItem* got = wanted.LockCurrent();
      gave_up[i] = got == nullptr;
      if (got != nullptr) got->ReleaseReadLock();
      (void)graph.root(i)->ReleaseWriteLock();
    }));
  }
  AwaitAllOrAbort(futures, "the lock cycle");
  for (int i = 0; i < threads; ++i) {
    // Once thread 0 gives up and frees root 0, the rest unwinds backwards: with three threads,
    // thread 2 gets root 0 and frees root 2, which thread 1 waits for.
    EXPECT_EQ(gave_up[i].load(), i == 0) << "thread " << i << " of " << threads;
    EXPECT_EQ(ItemWords::Of(*graph.root(i)), kIdleItem) << i;
  }
}

TEST(DocumentLockDeadlock, OfTwoThreadsExactlyTheEarlierRegisteredGivesUp) { RunLockCycle(2); }

// Here the holder of the wanted root waits for a third thread, not for the asker, so the cycle
// shows only when the chain of waits is followed to its end.
TEST(DocumentLockDeadlock, OfAThreeThreadCycleExactlyTheEarliestGivesUp) { RunLockCycle(3); }

TEST(DocumentLockCurrent, ATreeWithARetiredLinkedDocumentIsRebuilt) {
  ItemGraph graph(2);
  DocumentItem* old_root = graph.root(0);
  ItemGraph::Link(old_root, graph.root(1));
  // Only the linked document is retired. The root above it is untouched, yet it has to be replaced
  // because its tree leads to retired data.
  graph.documents[1]->SetListed();
  DocumentItem* root = graph.documents[0]->LockCurrent();
  ASSERT_NE(root, nullptr);
  EXPECT_NE(root, old_root);
  EXPECT_EQ(graph.documents[0]->current_item(), root);
  EXPECT_TRUE(root->IsWriteLockedByMe()) << "a rebuilt root is the caller's to read";
  EXPECT_TRUE(old_root->IsListed());
  EXPECT_EQ(ItemWords::Of(*old_root), (ItemWords{0, 0, 0, 0, 1}))
      << "the old tree is let go; the document's pin is the new root's";
  EXPECT_EQ(ItemWords::Of(*graph.root(1)), kIdleItem);
  // The rebuild does not delete the old root but puts it on the release list, which is why the
  // checks above may still read it.
  EXPECT_EQ(graph.documents[0]->release_list().ReleaseListCount(), 1U);
  (void)root->ReleaseWriteLock();
  EXPECT_EQ(graph.documents[0]->PinCount(), 0);
}

TEST(DocumentLockCurrent, AMissingVersionAnswersNoneAndTakesNothing) {
  ItemGraph graph(1, 1);
  EXPECT_EQ(graph.documents[0]->LockVersion(5), nullptr);
  uint8_t locked = 7;
  EXPECT_EQ(graph.documents[0]->TryLockVersion(5, locked), nullptr);
  EXPECT_EQ(ItemWords::Of(*graph.root(0)), kIdleItem);
  EXPECT_EQ(ItemWords::Of(*graph.version(0, 1)), kIdleItem);
  // A search that finds nothing leaves early, and must still put back the reader count and the
  // guard it may have raised.
  EXPECT_EQ(graph.documents[0]->release_list().ReaderCounter(), 0);
  EXPECT_EQ(graph.documents[0]->release_list().Guard(), 0);
  // The version that exists locks.
  DocumentItem* version = graph.documents[0]->LockVersion(1);
  ASSERT_EQ(version, graph.version(0, 1));
  EXPECT_EQ(ItemWords::Of(*version), (ItemWords{2, 0, 0, 0, 1}));
  version->ReleaseReadLock();
}

TEST(DocumentTryLockCurrent, AnItemHeldElsewhereComesBackPinnedWithTheFlagZero) {
  ItemGraph graph(2);
  ItemGraph::Link(graph.root(0), graph.root(1));
  // Starts at a value that is neither answer, so the check for 1 shows that the call wrote the
  // flag.
  uint8_t locked = 7;
  ASSERT_EQ(graph.documents[0]->TryLockCurrent(locked), graph.root(0));
  EXPECT_EQ(locked, 1);
  EXPECT_EQ(ItemWords::Of(*graph.root(1)), (ItemWords{2, 0, 0, 0, 1}));
  graph.root(0)->ReleaseReadLockTree();

  LockHolderThread other([&] { ASSERT_TRUE(graph.root(1)->TryLockWrite()); },
                         [&] { (void)graph.root(1)->ReleaseWriteLock(); });
  ASSERT_EQ(graph.documents[0]->TryLockCurrent(locked), graph.root(0));
  EXPECT_EQ(locked, 0);
  // The fourth word is the pin: the root is kept from going away but is not locked, so its tree
  // must not be read as if it were.
  EXPECT_EQ(ItemWords::Of(*graph.root(0)), (ItemWords{0, 0, 0, 1, 1}));
  EXPECT_EQ(ItemWords::Of(*graph.root(1)), (ItemWords{-1, 1, 2, 0, 1}));
  // The flag decides what the caller owes: a pinned root takes Release(), a locked one takes
  // ReleaseReadLockTree().
  graph.root(0)->Release();
  EXPECT_EQ(ItemWords::Of(*graph.root(0)), kIdleItem);
}

// The caller (A) write-holds the root and tries it without blocking while
// the linked item's writer (B) waits for that root. Whoever registered
// first gives way: A answers the root pinned with the flag 0 (its own hold
// stays), or B gives up and A gets the tree.
TEST(DocumentTryLockCurrent, ARootHolderAndAWaiterForItBothEnd) {
  // Both orders of registration run, since the order alone decides which side gives way.
  for (const bool holder_first : {true, false}) {
    SCOPED_TRACE(holder_first ? "the root's holder registered first" : "the waiter registered first");
    ItemGraph graph(2);
    DocumentItem* root = graph.root(0);
    DocumentItem* linked = graph.root(1);
    ItemGraph::Link(root, linked);
    std::latch first_registered(1);
    // Each side holds its own item before either asks for the other's, so the two requests are
    // sure to cross.
    std::latch both_holding(2);
    std::latch root_let_go(1);
    std::atomic<int> flag{-1};
    std::atomic<bool> waiter_gave_up{false};
    std::vector<std::future<void>> futures;
    futures.push_back(std::async(std::launch::async, [&] {
      if (!holder_first) first_registered.wait();
      LockWaiterRegistration registration(graph.context.registry);
      if (holder_first) first_registered.count_down();
      EXPECT_TRUE(root->TryLockWrite());
      both_holding.arrive_and_wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the waiter waits by now
      uint8_t locked = 7;
      // Registered first, this thread gives way and gets the flag 0. Registered second, it sees
      // the waiter give up and free the linked item, and so gets the whole tree.
      EXPECT_EQ(graph.documents[0]->TryLockCurrent(locked), root);
      flag = locked;
      if (locked == 0) {
        root->Release();
      } else {
        // Level 1 is this thread's own TryLockWrite and level 2 came with the tree, so two
        // releases follow.
        EXPECT_EQ(ItemWords::Of(*root).guard, 2);
        EXPECT_TRUE(linked->IsWriteLockedByMe());
        VisitedItems visited;
        root->ReleaseWriteLevelTree(visited);
      }
      (void)root->ReleaseWriteLock();
      root_let_go.count_down();
    }));
    futures.push_back(std::async(std::launch::async, [&] {
      if (holder_first) first_registered.wait();
      LockWaiterRegistration registration(graph.context.registry);
      if (!holder_first) first_registered.count_down();
      EXPECT_TRUE(linked->TryLockWrite());
      both_holding.arrive_and_wait();
      // Waits for the root while write-holding the linked item that the other thread needs, which
      // closes the cycle of two.
      DocumentItem* got = graph.documents[0]->LockCurrent();
      waiter_gave_up = got == nullptr;
      if (got != nullptr) got->ReleaseReadLock();  // the linked item is its own write
      (void)linked->ReleaseWriteLock();
    }));
    AwaitAllOrAbort(futures, "the root holder and its waiter");
    EXPECT_EQ(flag.load(), holder_first ? 0 : 1);
    // Exactly one side gives way in each round: the waiter gives up just when the holder's flag is
    // 1.
    EXPECT_EQ(waiter_gave_up.load(), !holder_first);
    EXPECT_EQ(ItemWords::Of(*root), kIdleItem);
    EXPECT_EQ(ItemWords::Of(*linked), kIdleItem);
  }
}

}  // namespace
}  // namespace vantorel
