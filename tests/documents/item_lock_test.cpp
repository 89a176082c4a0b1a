// The lock primitives of an item and the tree walks, with the lock words of
// every item compared after each step.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "item_graph_fixture.h"

namespace vantorel {
namespace {

using test_support::ItemGraph;
using test_support::ItemWords;
using test_support::kIdleItem;
using test_support::LockHolderThread;

// One row of the primitive table. The five words in braces read, as the rows bear out: the lock
// word (-1 while write-held, 2 for each read hold), the write depth, the writer (1 for the calling
// thread, 2 for another), the item's pins, and the pins on its document.
struct PrimitiveStep {
  std::string name;
  std::function<bool(DocumentItem&)> run;
  bool answer;
  ItemWords after;
};

// The rows share one item and build on each other: each step starts from the words the row before
// it left. The checks do not stop the run, so after a failing row look at the first failure, since
// later ones may just follow from it.
void RunPrimitiveSteps(DocumentItem& item, const std::vector<PrimitiveStep>& steps) {
  for (const PrimitiveStep& step : steps) {
    EXPECT_EQ(step.run(item), step.answer) << step.name;
    EXPECT_EQ(ItemWords::Of(item), step.after) << step.name;
  }
}

// Tries without waiting; a try by the thread that already holds the write lock succeeds and adds a
// level.
bool TryWrite(DocumentItem& item) { return item.TryLockWrite(); }
// Gives back one level and answers true when that was the last one: from depth 3 the answers are
// false, false, true.
bool ReleaseLevel(DocumentItem& item) { return item.ReleaseWriteLock(); }

// Besides the lock word, the table pins down the document count: a write hold adds one pin at its
// first level and none for re-entry, while read holds add one apiece, so two readers show 4 in the
// lock word and 2 in the document's pins.
TEST(ItemLockPrimitives, WriteLevelsTheirReleasesAndPins) {
  ItemGraph graph(1);
  DocumentItem& item = *graph.root(0);
  ASSERT_EQ(ItemWords::Of(item), kIdleItem);
  RunPrimitiveSteps(
      item, {
                {"take", TryWrite, true, {-1, 1, 1, 0, 1}},
                {"re-enter", TryWrite, true, {-1, 2, 1, 0, 1}},
                {"re-enter again", TryWrite, true, {-1, 3, 1, 0, 1}},
                {"release level 3", ReleaseLevel, false, {-1, 2, 1, 0, 1}},
                {"release level 2", ReleaseLevel, false, {-1, 1, 1, 0, 1}},
                {"release level 1", ReleaseLevel, true, kIdleItem},
                {"take", TryWrite, true, {-1, 1, 1, 0, 1}},
                {"re-enter", TryWrite, true, {-1, 2, 1, 0, 1}},
                {"re-enter again", TryWrite, true, {-1, 3, 1, 0, 1}},
                {"full release from depth 3",
                 [](DocumentItem& held) {
                   // Drops all three levels in one call. Had it given back a single level, the row
                   // would show depth 2 in place of the idle words.
                   held.ReleaseWriteLockFully();
                   return true;
                 },
                 true, kIdleItem},
                {"read hold", [](DocumentItem& free) { return free.TryLockRead(); }, true, {2, 0, 0, 0, 1}},
                {"a second read hold", [](DocumentItem& free) { return free.TryLockRead(); }, true, {4, 0, 0, 0, 2}},
                {"no write while read", TryWrite, false, {4, 0, 0, 0, 2}},
                {"release both reads",
                 [](DocumentItem& held) {
                   // One release per hold: the lock word goes 4, 2, 0 and the document's pins 2,
                   // 1, 0.
                   held.ReleaseReadLock();
                   held.ReleaseReadLock();
                   return true;
                 },
                 true, kIdleItem},
                {"pin",
                 [](DocumentItem& free) {
                   // A pin leaves the lock word at 0 but counts on the item and on its document,
                   // which is why the write try in the next row still succeeds and the document
                   // then shows 2 pins.
                   free.AddRef();
                   return true;
                 },
                 true,
                 {0, 0, 0, 1, 1}},
                {"a pinned item is not locked", TryWrite, true, {-1, 1, 1, 1, 2}},
                {"release the write and the pin",
                 [](DocumentItem& held) {
                   // The pin goes first, while the write lock still holds the document; the answer
                   // of the row is then that of the last write level, true.
                   held.Release();
                   return held.ReleaseWriteLock();
                 },
                 true, kIdleItem},
            });
}

// A failed try must leave no trace, or the writer's later release would not bring the item back to
// its idle words.
TEST(ItemLockPrimitives, AReadTryAgainstAWriterIsUndone) {
  ItemGraph graph(1);
  DocumentItem& item = *graph.root(0);
  // The write lock belongs to the thread that takes it, so both the taking and the release are
  // handed to the holder thread. The writer word is 2 here, not 1, because that thread is not the
  // test's own.
  LockHolderThread writer([&] { ASSERT_TRUE(item.TryLockWrite()); }, [&] { (void)item.ReleaseWriteLock(); });
  const ItemWords held{-1, 1, 2, 0, 1};
  ASSERT_EQ(ItemWords::Of(item), held);
  EXPECT_FALSE(item.TryLockRead());
  EXPECT_EQ(ItemWords::Of(item), held) << "the reader's counter step and document pin are undone";
  // The same call re-enters for the owner; from any other thread it is refused, and the depth
  // stays at 1.
  EXPECT_FALSE(item.TryLockWrite());
  EXPECT_EQ(ItemWords::Of(item), held);
  writer.Release();
  EXPECT_EQ(ItemWords::Of(item), kIdleItem);
}

// Three items in a ring, 0 to 1 to 2 and back to 0, are write-locked by one walk and then
// downgraded from item 0.
TEST(ItemLockPrimitives, DowngradeLinkedTurnsEachLinkedWriteIntoOneReadHold) {
  ItemGraph graph(3);
  DocumentItem* root = graph.root(0);
  ItemGraph::Link(root, graph.root(1));
  ItemGraph::Link(graph.root(1), graph.root(2));
  // Closes the ring, so the downgrade meets the root again as a linked item and must still leave
  // it write-held.
  ItemGraph::Link(graph.root(2), root);
  VisitedItems visited;
  ASSERT_TRUE(root->TryWriteLockTree(visited));
  ASSERT_TRUE(graph.root(2)->TryLockWrite());  // a second level on one linked item
  // Both linked items end with one read hold, although item 1 was held at depth 1 and item 2 at
  // depth 2; the document keeps one pin for that hold.
  root->DowngradeLinked();
  EXPECT_EQ(ItemWords::Of(*root), (ItemWords{-1, 1, 1, 0, 1})) << "the root keeps its write lock";
  EXPECT_EQ(ItemWords::Of(*graph.root(1)), (ItemWords{2, 0, 0, 0, 1}));
  EXPECT_EQ(ItemWords::Of(*graph.root(2)), (ItemWords{2, 0, 0, 0, 1})) << "whatever its depth";
  // One read release per linked item is enough after the downgrade, while the root still needs a
  // write release.
  graph.root(1)->ReleaseReadLock();
  graph.root(2)->ReleaseReadLock();
  (void)root->ReleaseWriteLock();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ItemWords::Of(*graph.root(i)), kIdleItem) << i;
}

// 0 -> 1, 0 -> 2, 1 -> 3, 2 -> 3 (a diamond) and 3 -> 0 (a cycle), with a
// fifth item linked from 3 that belongs to the document of item 1 (a version
// item), so that one document counts two items.
struct DiamondGraph {
  // Items 0 to 3 are the current items of four documents; item 4 is the version item of document
  // 1. Item 3 can be reached by two paths and item 0 again through the cycle, so a walk that did
  // not remember its visits would lock twice or not end.
  DiamondGraph() : graph(4, 1) {
    items.reserve(5);
    for (int i = 0; i < 4; ++i) items.push_back(graph.root(i));
    items.push_back(graph.version(1, 1));
    ItemGraph::Link(items[0], items[1]);
    ItemGraph::Link(items[0], items[2]);
    ItemGraph::Link(items[1], items[3]);
    ItemGraph::Link(items[2], items[3]);
    ItemGraph::Link(items[3], items[0]);
    ItemGraph::Link(items[3], items[4]);
  }
  // Each item with its own words; document 1's pins count both its items.
  void ExpectEach(const ItemWords& words, const std::string& step) {
    // Right only when items 1 and 4 are held alike: a read walk gives {2, 0, 0, 0, 1} to an item
    // alone in its document, but 2 document pins to items 1 and 4. Tests that hold a single item
    // compare the words directly instead.
    for (std::size_t i = 0; i < items.size(); ++i) {
      ItemWords expected = words;
      if (i == 1 || i == 4) expected.document_pins *= 2;
      EXPECT_EQ(ItemWords::Of(*items[i]), expected) << step << ": item " << i;
    }
  }
  void ExpectIdle(const std::string& step) { ExpectEach(kIdleItem, step); }

  ItemGraph graph;
  // Plain pointers into the graph above, which owns the items; the index is the item number used
  // in the links.
  std::vector<DocumentItem*> items;
};

// Double locking would show in the words: item 3, reached through 1 and through 2, would have 4 in
// its lock word or a write depth of 2.
TEST(ItemTreeWalks, EachItemIsLockedAndReleasedOnce) {
  DiamondGraph diamond;
  DocumentItem* top = diamond.items[0];
  // Pairs a locking walk with the release that undoes it; lock answers true only when the whole
  // tree was taken, and held is what one item then shows.
  struct Walk {
    std::string name;
    std::function<bool(DocumentItem*, VisitedItems&)> lock;
    ItemWords held;
    std::function<void(DocumentItem*)> release;
  };
  const std::vector<Walk> walks = {
      {"read",
       [](DocumentItem* item, VisitedItems& visited) { return item->ReadLockTree(visited) == 0; },
       {2, 0, 0, 0, 1},
       [](DocumentItem* item) {
         // The release walk gets a set of its own, since the one used for locking still lists the
         // items.
         VisitedItems visited;
         item->ReleaseReadLockTree(visited);
       }},
      {"try read",
       [](DocumentItem* item, VisitedItems& visited) { return item->TryReadLockTree(visited); },
       {2, 0, 0, 0, 1},
       [](DocumentItem* item) { item->ReleaseReadLockTree(); }},
      {"write",
       [](DocumentItem* item, VisitedItems& visited) {
         // Needed by the signature; a walk that succeeds has no blocking thread to report.
         uint32_t blocking = 0;
         return item->WriteLockTree(visited, blocking);
       },
       {-1, 1, 1, 0, 1},
       [](DocumentItem* item) {
         VisitedItems visited;
         item->ReleaseWriteLevelTree(visited);
       }},
      {"try write",
       [](DocumentItem* item, VisitedItems& visited) { return item->TryWriteLockTree(visited); },
       {-1, 1, 1, 0, 1},
       [](DocumentItem* item) { item->ReleaseWriteLockTree(); }},
      {"read then upgrade",
       [](DocumentItem* item, VisitedItems& visited) {
         // The blocking read walk answers 0 on success and otherwise the id of the thread in its
         // way, so anything but 0 counts as failure.
         if (item->ReadLockTree(visited) != 0) return false;
         // The read walk left all five items in the set. It is emptied so that the upgrade lists
         // the items it handles itself, which the size check below then counts.
         visited.Clear();
         return item->UpgradeTree(visited);
       },
       {-1, 1, 1, 0, 1},
       [](DocumentItem* item) { item->ReleaseWriteLockTree(); }},
  };
  // All walks share one diamond, so a release that left something behind would also upset the rows
  // after it.
  for (const Walk& walk : walks) {
    VisitedItems visited;
    ASSERT_TRUE(walk.lock(top, visited)) << walk.name;
    EXPECT_EQ(visited.size(), diamond.items.size()) << walk.name;
    diamond.ExpectEach(walk.held, walk.name);
    walk.release(top);
    diamond.ExpectIdle(walk.name + " released");
  }
}

// The stamps feed the age checks of the purge, so a walk has to refresh the items it locks and
// their documents as well.
TEST(ItemTreeWalks, WalksStampTheItemsTheyLockAndTheirDocuments) {
  DiamondGraph diamond;
  // Stamp 1 lies far in the past, so any stamp set by the walk compares greater.
  for (DocumentItem* item : diamond.items) {
    (void)item->Touch(1);
    (void)item->document().Touch(1);
  }
  // The top item is write-held already: the read walk passes it unstamped.
  ASSERT_TRUE(diamond.items[0]->TryLockWrite());
  (void)diamond.items[0]->document().Touch(1);
  VisitedItems visited;
  // The caller's own write lock does not block the read walk: it answers 0 and goes on to the
  // linked items.
  ASSERT_EQ(diamond.items[0]->ReadLockTree(visited), 0U);
  EXPECT_EQ(diamond.items[0]->LastAccess(), 1);
  for (std::size_t i = 1; i < diamond.items.size(); ++i) {
    EXPECT_GT(diamond.items[i]->LastAccess(), 1) << i;
    EXPECT_GT(diamond.items[i]->document().LastAccess(), 1) << i;
  }
  // Starts at 1 because the walk took no read hold on item 0; that item has just the write level
  // taken above, released on its own.
  for (std::size_t i = 1; i < diamond.items.size(); ++i) diamond.items[i]->ReleaseReadLock();
  (void)diamond.items[0]->ReleaseWriteLock();
  diamond.ExpectIdle("released");
}

// Item 3 lies behind item 0, so the walk already has holds when it meets the writer and must give
// them back.
TEST(ItemTreeWalks, AReadWalkMeetingAWriterAnswersItAndHoldsNothing) {
  DiamondGraph diamond;
  DocumentItem* held = diamond.items[3];
  LockHolderThread writer([&] { ASSERT_TRUE(held->TryLockWrite()); }, [&] { (void)held->ReleaseWriteLock(); });
  {
    VisitedItems visited;
    // The answer is the id of the thread in the way, not a plain failure, and the set comes back
    // empty, so the caller has nothing to release.
    EXPECT_EQ(diamond.items[0]->ReadLockTree(visited), writer.id());
    EXPECT_TRUE(visited.empty());
  }
  {
    VisitedItems visited;
    EXPECT_FALSE(diamond.items[0]->TryReadLockTree(visited));
  }
  for (std::size_t i = 0; i < diamond.items.size(); ++i) {
    // Item 3 is the sole item of its document, and items 1 and 4 are free, so no pin count needs
    // doubling here.
    ItemWords expected = i == 3 ? ItemWords{-1, 1, 2, 0, 1} : kIdleItem;
    EXPECT_EQ(ItemWords::Of(*diamond.items[i]), expected) << i;
  }
  writer.Release();
  diamond.ExpectIdle("writer gone");
}

// Unlike the read walk, a write walk stopped at a linked item does not undo its levels; releasing
// them through the set is the caller's job.
TEST(ItemTreeWalks, AWriteWalkMeetingALinkedItemHeldElsewhereLeavesTheOutValue) {
  DiamondGraph diamond;
  DocumentItem* held = diamond.items[2];
  LockHolderThread writer([&] { ASSERT_TRUE(held->TryLockWrite()); }, [&] { (void)held->ReleaseWriteLock(); });
  VisitedItems visited;
  // A recognisable start value: the walk is refused at item 2, not at its first item, and must
  // leave this unchanged.
  uint32_t blocking = 777;
  EXPECT_FALSE(diamond.items[0]->WriteLockTree(visited, blocking));
  EXPECT_EQ(blocking, 777U);
  // The levels taken before the held item stay taken and are listed.
  for (DocumentItem* item : visited.items()) EXPECT_TRUE(item->IsWriteLockedByMe());
  // The held item must not be listed, as the loop below releases one level of whatever the set
  // contains.
  EXPECT_FALSE(visited.Contains(held));
  for (DocumentItem* item : visited.items()) (void)item->ReleaseWriteLock();
  EXPECT_EQ(ItemWords::Of(*held), (ItemWords{-1, 1, 2, 0, 1}));
  writer.Release();
  diamond.ExpectIdle("released");

  // A writer on the first item itself is answered, with nothing held.
  LockHolderThread top_writer([&] { ASSERT_TRUE(diamond.items[0]->TryLockWrite()); },
                              [&] { (void)diamond.items[0]->ReleaseWriteLock(); });
  // A new set, because the first one still lists items that have been released since.
  VisitedItems again;
  blocking = 777;
  EXPECT_FALSE(diamond.items[0]->WriteLockTree(again, blocking));
  EXPECT_EQ(blocking, top_writer.id());
  EXPECT_TRUE(again.empty());
}

// The walk follows links only through items the calling thread has write-locked, so what it frees
// depends on an unbroken chain of such items.
TEST(ItemTreeWalks, TheFullWriteReleaseStopsAtItemsTheCallerDoesNotHold) {
  DiamondGraph diamond;
  ASSERT_TRUE(diamond.items[0]->TryLockWrite());
  ASSERT_TRUE(diamond.items[0]->TryLockWrite());  // depth 2 goes at once too
  ASSERT_TRUE(diamond.items[1]->TryLockWrite());
  DocumentItem* other = diamond.items[2];
  LockHolderThread writer([&] { ASSERT_TRUE(other->TryLockWrite()); }, [&] { (void)other->ReleaseWriteLock(); });
  // Held by the caller: 0 (twice), 1 and 3; item 2 by another thread, item
  // 4 by nobody. The walk goes 0, 1, 3 and ends at 2 and 4.
  ASSERT_TRUE(diamond.items[3]->TryLockWrite());
  // Item 0 loses both levels at once. Item 3 is reached through item 1, although the other path,
  // through item 2, is closed by the other thread.
  diamond.items[0]->ReleaseWriteLockTree();
  EXPECT_EQ(ItemWords::Of(*diamond.items[0]), kIdleItem);
  EXPECT_EQ(ItemWords::Of(*diamond.items[1]), kIdleItem);
  EXPECT_EQ(ItemWords::Of(*diamond.items[2]), (ItemWords{-1, 1, 2, 0, 1})) << "another thread's lock stays";
  EXPECT_EQ(ItemWords::Of(*diamond.items[3]), kIdleItem);

  // With 1 not held, its branch ends there, and 2 is another thread's: 3
  // keeps the caller's lock.
  ASSERT_TRUE(diamond.items[0]->TryLockWrite());
  // Item 3 is held again, but this time neither of its two paths from item 0 is held by the
  // caller.
  ASSERT_TRUE(diamond.items[3]->TryLockWrite());
  diamond.items[0]->ReleaseWriteLockTree();
  EXPECT_EQ(ItemWords::Of(*diamond.items[0]), kIdleItem);
  // Still at depth 1, so it has to be released by hand before the idle check at the end.
  EXPECT_EQ(ItemWords::Of(*diamond.items[3]), (ItemWords{-1, 1, 1, 0, 1}));
  (void)diamond.items[3]->ReleaseWriteLock();
  writer.Release();
  diamond.ExpectIdle("released");
}

}  // namespace
}  // namespace vantorel
