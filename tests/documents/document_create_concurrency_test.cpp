/*
 * Lets eight threads create 50 documents each through one shared cache, then checks that the 400
 * keys differ and that the cache counted and can find each document.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "document_fixture.h"
#include "documents/document.h"
#include "documents/document_cache.h"

namespace vantorel {
namespace {

TEST(DocumentCreateConcurrencyTest, ThreadsCreatingDocumentsGetDistinctKeysAllFiled) {
  test_support::DocumentFixture fixture;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 50;
  std::vector<std::vector<int64_t>> keys(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        Document& document = Document::CreateNew(*fixture.cache);
        // Each thread appends only to its own list, and the outer vector is sized beforehand, so
        // no lock is needed.
        keys[t].push_back(document.dkey());
        (void)document.current_item()->UnlockWrite();
        (void)document.UnlockWrite();
        document.Unpin();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // A key handed out twice would collapse in the set and leave it with fewer than 400 members.
  std::set<int64_t> distinct;
  for (const std::vector<int64_t>& list : keys) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kPerThread));
  EXPECT_EQ(fixture.cache->created_count(), static_cast<uint64_t>(kThreads * kPerThread));
  EXPECT_EQ(fixture.cache->EntryCount(), static_cast<uint64_t>(kThreads * kPerThread));
  for (int64_t key : distinct) EXPECT_NE(fixture.cache->Find(key), nullptr) << key;
}

}  // namespace
}  // namespace vantorel
