/*
 * Eight threads filter random item lists through one UniquePdkList, and a table of atomic owners
 * beside it checks that no item is kept by two calls at once. Each round filters a text, claims
 * the kept items in the table, clears the claims and releases the batch. Conflicts are counted and
 * compared after the threads have joined.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "services/unique_pdk_list.h"

namespace vantorel {
namespace {

constexpr int kThreads = 8;
constexpr int kItemsPerCall = 16;
constexpr size_t kKeys = 64;
constexpr int kRounds = 200;
const char* const kTypes[] = {"doc", "folder"};

// The items a call kept: "<item pdk="K" type="T"/>", as table slots.
std::vector<size_t> KeptSlots(std::string_view text) {
  std::vector<size_t> slots;
  for (size_t at = text.find("<item"); at != std::string_view::npos; at = text.find("<item", at + 1)) {
    const size_t key_at = text.find("pdk=\"", at) + 5;
    size_t key = 0;
    (void)std::from_chars(text.data() + key_at, text.data() + text.size(), key);
    const bool folder = text.compare(text.find("type=\"", at) + 6, 6, "folder") == 0;
    // Documents take slots 0 to 63 and folders 64 to 127: key 3 gives slot 3 as "doc" and 67 as
    // "folder".
    slots.push_back(key + (folder ? kKeys : 0));
  }
  return slots;
}

TEST(UniquePdkListConcurrency, NoItemIsKeptByTwoLiveCalls) {
  UniquePdkList list;
  // Which call keeps each (type, key) item now: 0 for none.
  std::array<std::atomic<uint32_t>, 2 * kKeys> owners{};
  std::atomic<int> conflicts{0};
  std::atomic<int> kept_total{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has a fixed seed of its own, so its texts repeat from run to run and only the
      // interleaving varies.
      std::mt19937 random(static_cast<uint32_t>(t) * 7919U + 1U);
      for (int round = 0; round < kRounds; ++round) {
        std::string text = "<call><pdk-list>";
        for (int i = 0; i < kItemsPerCall; ++i) {
          text += "<item pdk=\"" + std::to_string(random() % kKeys) + "\" type=\"" + kTypes[random() % 2] + "\"/>";
        }
        text += "</pdk-list></call>";
        auto length = static_cast<uint32_t>(text.size());
        const uint32_t batch = list.Filter(text.data(), length);
        text.resize(length);
        const std::vector<size_t> slots = KeptSlots(text);
        // A batch number other than 0 must come exactly when an item was kept.
        if ((batch != 0) != !slots.empty()) conflicts.fetch_add(1);
        // Batch numbers are unique among live calls, so they name the owner.
        for (size_t slot : slots) {
          uint32_t expected = 0;
          if (!owners[slot].compare_exchange_strong(expected, batch)) conflicts.fetch_add(1);
        }
        kept_total.fetch_add(static_cast<int>(slots.size()));
        std::this_thread::yield();
        // The claims must go before the release. Once released, an item may be kept by another
        // thread, which would then find the old owner or have its own claim wiped.
        for (size_t slot : slots) owners[slot].store(0);
        list.Release(batch);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(conflicts.load(), 0);
  EXPECT_GT(kept_total.load(), 0);
  EXPECT_EQ(list.TypeCount(), 0U);
}

}  // namespace
}  // namespace vantorel
