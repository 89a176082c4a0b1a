// Eight threads acquire, fill, read, remove and purge the entries of a few
// files at once: a reader always sees the whole file it holds, and nothing
// is left behind or freed under a holder.
#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/cache/absolute_abstract_cache.h"
#include "foundation/text/utf.h"
#include "page_test_files.h"
#include "web/pages/page_cache.h"
#include "web/pages/read_only_file.h"

namespace vantorel {
namespace {

TEST(PageCacheConcurrency, AcquireRemovePurgeFromEightThreads) {
  test_support::TemporaryDirectory root;
  test_support::PageSettings settings;
  // Every purge also opens the files of the entries it keeps.
  settings->flags[static_cast<std::size_t>(FlagByte::kCache)] = flag::kCacheverifyAuto;
  settings->max_file_size = 3000;
  PageCache cache(*settings);

  constexpr int kFiles = 6;
  std::vector<std::string> paths;
  std::vector<std::u16string> keys;
  std::vector<std::string> contents;
  for (int i = 0; i < kFiles; ++i) {
    // File 5 is above max_file_size: purges keep dropping it.
    contents.push_back(std::string(static_cast<std::size_t>(700 * i + 1), static_cast<char>('a' + i)));
    paths.push_back(test_support::WriteAt(root, "f" + std::to_string(i) + ".htm", contents.back(), 1'700'000'000));
    keys.push_back(NSquemot::ToUtf16(paths.back()));
  }
  const uint64_t abandoned = NSquemot::AbandonedCacheEntryCount();

  constexpr int kThreads = 8;
  constexpr int kRounds = 3000;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::minstd_rand random(static_cast<unsigned>(t + 1));
      for (int round = 0; round < kRounds; ++round) {
        const int file = static_cast<int>(random() % kFiles);
        const unsigned action = random() % 10;
        if (action < 7) {
          PageHold hold = cache.Acquire(keys[file], action == 0 ? PageKind::kScriptPage : PageKind::kFile);
          if (hold.IsNew()) {
            const ReadOnlyFile opened(paths[file]);
            ASSERT_TRUE(hold->Fill(opened, contents[file].size()));
            if (action == 1) {
              // The filler gives up on the entry, as a failed read would.
              (void)cache.Remove(keys[file]);
              continue;
            }
            hold.Downgrade();
          }
          ASSERT_EQ(hold->Length(), contents[file].size());
          ASSERT_EQ(std::string(hold->Data(), hold->Length()), contents[file]);
        } else if (action == 7) {
          (void)cache.Remove(keys[file]);
        } else if (action == 8) {
          (void)cache.PurgeByAge(0);
        } else {
          (void)cache.PurgeByAge(std::time(nullptr));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  (void)cache.Clear();
  EXPECT_EQ(cache.EntryCount(), 0U);
  EXPECT_EQ(cache.ReleaseListCount(), 0U);
  EXPECT_EQ(NSquemot::AbandonedCacheEntryCount(), abandoned);
}

}  // namespace
}  // namespace vantorel
