// Sixteen threads lock, try, upgrade and release random trees of a cyclic
// graph of 64 items in 16 documents while a purge thread runs, and acquire
// and remove documents of a second cache whose items link each other. No
// thread may hang, and every lock word and pin ends at 0.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "item_graph_fixture.h"

namespace vantorel {
namespace {

using test_support::ItemGraph;
using test_support::ItemWords;
using test_support::kIdleItem;

constexpr int kStressThreads = 16;
constexpr int kStressDocuments = 16;
constexpr int kStressVersions = 3;  // with the root: 4 items per document
// 320,000 operations on 64 items: every race of locking, trying, upgrading
// and purging is met thousands of times; more only lengthen the run, which
// the sanitizers slow five to ten times.
constexpr int kStressOperations = 20000;

// Every item links the next item (the last the first), and every document's
// root also links the root four documents on: cycles, and items met on
// several paths.
std::vector<DocumentItem*> LinkStressGraph(ItemGraph& graph) {
  std::vector<DocumentItem*> items;
  items.reserve(static_cast<std::size_t>(kStressDocuments) * (kStressVersions + 1));
  for (int d = 0; d < kStressDocuments; ++d) {
    items.push_back(graph.root(d));
    for (int v = 1; v <= kStressVersions; ++v) items.push_back(graph.version(d, v));
  }
  for (std::size_t i = 0; i < items.size(); ++i) ItemGraph::Link(items[i], items[(i + 1) % items.size()]);
  for (int d = 0; d < kStressDocuments; ++d) ItemGraph::Link(graph.root(d), graph.root((d + 4) % kStressDocuments));
  return items;
}

// One registration per blocking acquisition, as the document cache's
// acquire makes it.
template <typename Lock>
DocumentItem* LockRegistered(LockWaitRegistry& registry, Lock lock) {
  std::atomic<uint8_t> victim{0};
  (void)registry.RegisterLockWaiter(NSquemot::CurrentThreadId(), &victim);
  DocumentItem* item = lock();
  (void)registry.UnregisterLockWaiter(NSquemot::CurrentThreadId());
  return item;
}

// Lets go of what a document lock answered.
void ReleaseLockedRoot(DocumentItem* root) {
  if (root->IsWriteLockedByMe()) {
    VisitedItems visited;
    root->ReleaseWriteLevelTree(visited);
  } else {
    root->ReleaseReadLockTree();
  }
}

void RunItemOperation(std::minstd_rand& random, const std::vector<DocumentItem*>& items, ItemGraph& graph) {
  DocumentItem* item = items[random() % items.size()];
  VisitedItems visited;
  switch (random() % 8) {
    case 0:
    case 1:
      if (item->ReadLockTree(visited) == 0) {
        visited.Clear();
        item->ReleaseReadLockTree(visited);
      }
      break;
    case 2:
      if (item->TryReadLockTree(visited)) {
        visited.Clear();
        item->ReleaseReadLockTree(visited);
      }
      break;
    case 3: {
      uint32_t blocking = 0;
      if (item->WriteLockTree(visited, blocking)) {
        visited.Clear();
        item->ReleaseWriteLevelTree(visited);
      } else {
        for (DocumentItem* held : visited.items()) (void)held->ReleaseWriteLock();
      }
      break;
    }
    case 4:
      if (item->TryWriteLockTree(visited)) {
        item->ReleaseWriteLockTree();
      } else {
        for (DocumentItem* held : visited.items()) (void)held->ReleaseWriteLock();
      }
      break;
    case 5:
      // A lone read hold upgraded: the upgrade waits only for readers that
      // never wait themselves.
      if (item->TryLockRead()) {
        if (item->UpgradeToWrite()) {
          (void)item->ReleaseWriteLock();
        } else {
          item->ReleaseReadLock();
        }
      }
      break;
    case 6: {
      uint8_t locked = 0;
      Document& document = item->document();
      DocumentItem* root = document.TryLockCurrent(locked);
      if (locked != 0) {
        ReleaseLockedRoot(root);
      } else {
        root->Release();
      }
      break;
    }
    default:
      if (random() % 16 == 0) {
        Document& document = item->document();
        DocumentItem* root = LockRegistered(graph.context.registry, [&] {
          return document.LockVersion(1 + static_cast<int64_t>(random() % kStressVersions));
        });
        if (root != nullptr) ReleaseLockedRoot(root);
      }
      break;
  }
}

TEST(ItemLockStress, RandomTreeLocksOnACyclicGraphEndWithEveryWordAtZero) {
  ItemGraph graph(kStressDocuments, kStressVersions);
  const std::vector<DocumentItem*> items = LinkStressGraph(graph);
  ItemGraph churn(kStressDocuments);
  for (int d = 0; d < kStressDocuments; ++d) ItemGraph::Link(churn.root(d), churn.root((d + 1) % kStressDocuments));

  std::atomic<bool> stop{false};
  std::thread purger([&] {
    while (!stop.load()) {
      bool interrupted = false;
      (void)graph.cache->Purge(0, &interrupted, false);
      (void)churn.cache->Purge(std::time(nullptr), nullptr, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  threads.reserve(kStressThreads);
  for (int t = 0; t < kStressThreads; ++t) {
    threads.emplace_back([&, t] {
      std::minstd_rand random(static_cast<uint32_t>(t) * 7919U + 1U);
      for (int i = 0; i < kStressOperations; ++i) {
        if (random() % 8 == 0) {
          const int64_t dkey = 1 + static_cast<int64_t>(random() % kStressDocuments);
          if (random() % 16 == 0) {
            (void)churn.cache->Remove(dkey);
            continue;
          }
          std::atomic<uint8_t> victim{0};
          (void)churn.context.registry.RegisterLockWaiter(NSquemot::CurrentThreadId(), &victim);
          Document* document = churn.cache->GetOrAddDocument(dkey);
          if (document != nullptr) {
            const bool created = document->IsWriteLockedByMe();
            uint8_t locked = 0;
            DocumentItem* root = document->TryLockCurrent(locked);
            if (root != nullptr && locked != 0) {
              ReleaseLockedRoot(root);
            } else if (root != nullptr) {
              root->Release();
            }
            if (created) {
              (void)document->UnlockWrite();
            } else {
              document->UnlockRead();
            }
          }
          (void)churn.context.registry.UnregisterLockWaiter(NSquemot::CurrentThreadId());
          continue;
        }
        RunItemOperation(random, items, graph);
      }
      finished.fetch_add(1);
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (finished.load() < kStressThreads) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "the stress threads hang\n");
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (std::thread& thread : threads) thread.join();
  stop = true;
  purger.join();

  for (std::size_t i = 0; i < items.size(); ++i) {
    ItemWords words = ItemWords::Of(*items[i]);
    EXPECT_EQ(words, kIdleItem) << "item " << i;
  }
  for (Document* document : graph.documents) {
    EXPECT_EQ(document->ReaderCounter(), 0);
    EXPECT_EQ(document->Guard(), 0);
    EXPECT_EQ(document->PinCount(), 0);
  }
  // The second cache: whatever is left is idle and goes with a clear.
  (void)churn.cache->Clear();
  EXPECT_EQ(churn.cache->EntryCount(), 0U);
  EXPECT_EQ(churn.cache->ReleaseListCount(), 0U);
  churn.documents.clear();
}

}  // namespace
}  // namespace vantorel
