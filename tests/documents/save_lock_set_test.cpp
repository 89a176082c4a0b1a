// The lock order of a save, its key map, the three releases after it and the
// collection of the reply texts of its queued documents.
#include "documents/save_lock_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "item_graph_fixture.h"

namespace vantorel {
namespace {

using test_support::ItemGraph;
using test_support::ItemWords;
using test_support::kIdleItem;
using test_support::LockHolderThread;

// Makes an entry that merely points at the item. It takes neither pin nor lock, so a test that
// passes write_locked has to arrange the matching lock itself.
std::unique_ptr<QueuedSaveDocument> QueuedOf(DocumentItem* item, bool write_locked = false) {
  auto entry = std::make_unique<QueuedSaveDocument>();
  entry->item = item;
  entry->write_locked = write_locked;
  return entry;
}

TEST(SaveLockSetOrder, GroupsByTypeThenDkeyAscending) {
  ItemGraph graph(0);
  DocumentCache customers(*graph.fixture.customer, &graph.context);
  std::vector<std::unique_ptr<QueuedSaveDocument>> entries;
  std::vector<std::pair<const NodeDefinition*, int64_t>> expected;
  entries.reserve(8);
  expected.reserve(8);
  // Two caches of different types, each filled with the same four unsorted keys, give eight
  // entries. Equal keys in both types show that the type is compared before the key.
  for (DocumentCache* cache : {graph.cache.get(), &customers}) {
    for (const int64_t dkey : {10, -1, 3, -2}) {
      Document& document = cache->FileNew(dkey, std::make_unique<Document>(*cache, dkey));
      (void)document.UnlockWrite();
      DocumentItem* root = document.LockCurrent();
      (void)root->ReleaseWriteLock();
      entries.push_back(QueuedOf(root));
      expected.emplace_back(&root->root_record().node(), dkey);
    }
  }
  // Works out the expected order independently of ItemOrder. The nodes are unrelated objects, for
  // which a plain pointer `<` gives no specified result, so their addresses are compared as
  // integers.
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first)
      return reinterpret_cast<std::uintptr_t>(a.first) < reinterpret_cast<std::uintptr_t>(b.first);
    return a.second < b.second;
  });
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return SaveLockSet::ItemOrder(*a, *b); });
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(&entries[i]->item->root_record().node(), expected[i].first) << i;
    EXPECT_EQ(entries[i]->item->document().dkey(), expected[i].second) << i;
  }
  // Which type comes first depends on where its node lies in memory, so the fixed checks use what
  // holds either way: each group runs -2, -1, 3, 10, which puts -2 at positions 0 and 4.
  EXPECT_EQ(entries[0]->item->document().dkey(), -2);
  EXPECT_EQ(entries[4]->item->document().dkey(), -2) << "the second type starts again at its smallest key";
}

// The map is keyed by the item's address, and each Add appends to that item's list. The return
// value tells whether the list was just started, so a caller can act once per item however many
// entries name it.
TEST(SaveLockSetKeyMap, AnswersTrueOnlyForAnItemsFirstEntry) {
  ItemGraph graph(2);
  SaveLockSet set;
  set.queued().push_back(QueuedOf(graph.root(0)));
  set.queued().push_back(QueuedOf(graph.root(1)));
  NSquemot::Buffer reply;
  EXPECT_TRUE(set.Add(*graph.root(1), set.queued()[0].get()));
  EXPECT_FALSE(set.Add(*graph.root(1), set.queued()[1].get()));
  // The cast picks the overload that takes a reply buffer. It shares the map with the other
  // overload, so an item already added there is answered false here as well.
  EXPECT_FALSE(set.Add(static_cast<CachedDocument&>(*graph.root(1)), reply));
  EXPECT_TRUE(set.Add(static_cast<CachedDocument&>(*graph.root(0)), reply));
  ASSERT_EQ(set.key_map().size(), 2U);
  // All three calls for root 1 are recorded, including the two answered false.
  EXPECT_EQ(set.key_map().at(reinterpret_cast<std::uintptr_t>(graph.root(1))).size(), 3U);
  // No entry was named when root 0 was added; the one recorded is queued()[1], the last document
  // queued here.
  EXPECT_EQ(set.key_map().at(reinterpret_cast<std::uintptr_t>(graph.root(0))).back(), set.queued()[1].get());
}

TEST(SaveLockSetRelease, QueuedDocumentsAreReleasedAndRemovedAndOnlyOwnLocksAreTouched) {
  ItemGraph graph(4);
  SaveLockSet set;
  // 0: write-locked by the saver (its document entry too); 1: pinned only;
  // 2: marked write-locked but held by another thread; 3: a key item pinned
  // once by the set.
  ASSERT_TRUE(graph.root(0)->TryLockWrite());
  ASSERT_TRUE(graph.documents[0]->TryLockWrite());
  graph.root(1)->AddRef();
  // The lock has to be taken and released on the other thread, as ownership belongs to the thread.
  // The second function runs at other.Release() below.
  LockHolderThread other([&] { ASSERT_TRUE(graph.root(2)->TryLockWrite()); },
                         [&] { (void)graph.root(2)->ReleaseWriteLock(); });
  set.queued().push_back(QueuedOf(graph.root(0), true));
  set.queued().push_back(QueuedOf(graph.root(1)));
  set.queued().push_back(QueuedOf(graph.root(2), true));
  ASSERT_TRUE(set.Add(*graph.root(3), set.queued()[1].get()));
  // This is the pin the set gives back for its key item; Add is followed by it so that the counts
  // balance to idle.
  graph.root(3)->AddRef();
  DocumentItem* saved = graph.root(0);
  set.ReleaseItems();
  // The graph numbers its documents from 1, so key 1 is root 0 and key 3 is root 2. The saved
  // document leaves the cache, while the one held by the other thread stays.
  EXPECT_EQ(graph.cache->Find(1), nullptr) << "the saved document is read again by its next reader";
  EXPECT_TRUE(saved->IsListed());
  EXPECT_EQ(ItemWords::Of(*saved), kIdleItem);
  EXPECT_EQ(graph.documents[0]->Guard(), 0);
  EXPECT_EQ(ItemWords::Of(*graph.root(1)), kIdleItem);
  EXPECT_EQ(ItemWords::Of(*graph.root(2)), (ItemWords{-1, 1, 2, 0, 1})) << "another thread's lock is left intact";
  EXPECT_NE(graph.cache->Find(3), nullptr);
  EXPECT_EQ(ItemWords::Of(*graph.root(3)), kIdleItem);
  // Item 2 becomes idle only now, which shows that ReleaseItems had neither dropped the foreign
  // lock nor left a hold of its own.
  other.Release();
  EXPECT_EQ(ItemWords::Of(*graph.root(2)), kIdleItem);
}

// The keep-locks setting decides about the item locks of attached documents alone. Removing the
// changed document, freeing its document lock and releasing the key item happen in both modes.
TEST(SaveLockSetRelease, AttachedDocumentsWithAndWithoutKeepLocks) {
  for (const bool keep_locks : {false, true}) {
    SCOPED_TRACE(keep_locks ? "keep-locks" : "release");
    ItemGraph graph(4);
    ItemGraph::Link(graph.root(0), graph.root(1));
    SaveLockSet set;
    set.set_keep_locks(keep_locks);
    VisitedItems visited;
    ASSERT_TRUE(graph.root(0)->TryWriteLockTree(visited));  // changed: 0 with its linked 1
    ASSERT_TRUE(graph.documents[0]->TryLockWrite());
    ASSERT_TRUE(graph.root(2)->TryLockWrite());  // unchanged
    ASSERT_TRUE(graph.root(3)->TryLockWrite());  // a key item the saver write-holds
    ASSERT_TRUE(graph.root(3)->TryLockWrite());  // with a surplus level
    // The second member says whether the document was changed: root 0 is to be removed from the
    // cache, root 2 is to stay.
    set.attached().push_back({graph.root(0), true});
    set.attached().push_back({graph.root(2), false});
    // A null entry records a key item that belongs to no queued document.
    ASSERT_TRUE(set.Add(*graph.root(3), nullptr));
    DocumentItem* changed = graph.root(0);
    DocumentItem* linked = graph.root(1);
    DocumentItem* unchanged = graph.root(2);
    set.ReleaseAttached();
    EXPECT_EQ(graph.cache->Find(1), nullptr) << "a changed document is removed";
    EXPECT_EQ(graph.documents[0]->Guard(), 0);
    EXPECT_NE(graph.cache->Find(3), nullptr);
    // The linked item was locked through its parent's tree, so it must follow the parent in both
    // modes.
    EXPECT_EQ(changed->IsWriteLockedByMe(), keep_locks);
    EXPECT_EQ(linked->IsWriteLockedByMe(), keep_locks);
    EXPECT_EQ(unchanged->IsWriteLockedByMe(), keep_locks);
    EXPECT_EQ(ItemWords::Of(*graph.root(3)), (ItemWords{0, 0, 0, 0, 0})) << "own key item fully released";
    // With kept locks the caller still owes the release. The tree call on `changed` frees the
    // linked item too, so that one gets no call of its own.
    if (keep_locks) {
      changed->ReleaseWriteLockTree();
      unchanged->ReleaseWriteLockTree();
    }
    EXPECT_EQ(ItemWords::Of(*changed), kIdleItem);
    EXPECT_EQ(ItemWords::Of(*linked), kIdleItem);
    EXPECT_EQ(ItemWords::Of(*unchanged), kIdleItem);
  }
}

TEST(SaveLockSetRelease, CollectPendingEntriesMovesTheChosenTexts) {
  for (const PendingText which : {PendingText::kSuccess, PendingText::kFailure}) {
    std::vector<std::unique_ptr<QueuedSaveDocument>> queued;
    queued.reserve(2);
    for (const char* name : {"a", "b"}) {
      auto entry = std::make_unique<QueuedSaveDocument>();
      (void)entry->success_text.AppendStdString(std::string("<ok ") + name + "/>");
      (void)entry->failure_text.AppendStdString(std::string("<error ") + name + "/>");
      queued.push_back(std::move(entry));
    }
    NSquemot::Buffer reply;
    (void)reply.AppendStdString("<r>");
    // Appends the chosen text of each entry, in queue order, behind what the reply already holds.
    // The texts not chosen are discarded, so afterwards both buffers of every entry are empty,
    // though the entries stay in the queue.
    CollectPendingEntries(queued, reply, which);
    std::string text;
    EXPECT_EQ(reply.MoveToStdString(text),
              which == PendingText::kSuccess ? "<r><ok a/><ok b/>" : "<r><error a/><error b/>");
    for (const auto& entry : queued) {
      std::string left;
      EXPECT_EQ(entry->success_text.MoveToStdString(left), "");
      EXPECT_EQ(entry->failure_text.MoveToStdString(left), "");
    }
  }
}

}  // namespace
}  // namespace vantorel
