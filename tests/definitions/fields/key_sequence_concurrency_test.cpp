// Many threads taking numbers from one sequence whose free list is not
// empty: every number is handed out once.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "definitions/fields/key_sequence.h"

namespace vantorel {
namespace {

TEST(KeySequenceConcurrency, EightThreadsTakeAllDistinctNumbers) {
  constexpr int kThreads = 8;
  constexpr int kTakes = 10000;
  constexpr int kFree = 5000;
  std::optional<KeySequence> made = KeySequence::Make(1, 1);
  ASSERT_TRUE(made);
  KeySequence& sequence = *made;
  {
    // Every other number below 2 * kFree is free.
    KeySequence::Load load(sequence);
    load.Reset(2 * kFree);
    for (int i = kFree - 1; i >= 0; --i) load.AddFree(2 * i + 1);
  }
  std::vector<std::vector<int64_t>> taken(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&sequence, &mine = taken[t]] {
      mine.reserve(kTakes);
      for (int i = 0; i < kTakes; ++i) mine.push_back(sequence.TakeNumber());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<int64_t> all;
  for (const auto& mine : taken) all.insert(all.end(), mine.begin(), mine.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kTakes));
  // The free numbers went first, then the counter counted on without a hole.
  EXPECT_EQ(all.front(), 1);
  EXPECT_EQ(all.back(), 2 * kFree + (kThreads * kTakes - kFree));
  EXPECT_TRUE(sequence.FreeForTest().empty());
}

}  // namespace
}  // namespace vantorel
