// The page cache: filling a new entry, sharing a filled one, removal under a
// holder, the purge by age, size limit, max_file_size and cacheverify, and
// the bytes a clear frees.
#include "web/pages/page_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/text/utf.h"
#include "page_test_files.h"
#include "web/pages/read_only_file.h"

namespace vantorel {
namespace {

using test_support::PageSettings;
using test_support::TemporaryDirectory;
using test_support::WriteAt;

constexpr int64_t kPageFileTime = 1'700'000'000;

class PageCacheTest : public ::testing::Test {
 protected:
  // Writes the file, acquires it and fills the new entry; the entry is left
  // idle in the cache.
  std::u16string Cached(const std::string& name, const std::string& content) {
    const std::string path = WriteAt(root_, name, content, kPageFileTime);
    std::u16string key = NSquemot::ToUtf16(path);
    PageHold hold = cache_.Acquire(key, PageKind::kFile);
    EXPECT_TRUE(hold.IsNew());
    const ReadOnlyFile file(path);
    EXPECT_TRUE(hold->Fill(file, content.size()));
    return key;
  }
  // Makes the entry of `key` look last used `age` seconds ago.
  void Age(const std::u16string& key, int64_t age) {
    PageHold hold = cache_.Acquire(key, PageKind::kFile);
    hold->Touch(std::time(nullptr) - age);
  }
  bool Holds(const std::u16string& key) {
    PageHold hold = cache_.Acquire(key, PageKind::kFile);
    const bool held = !hold.IsNew();
    if (!held) {
      hold.Release();
      (void)cache_.Remove(key);
    }
    return held;
  }

  TemporaryDirectory root_;
  PageSettings settings_;
  PageCache cache_{*settings_};
};

// A new entry is the creator's to fill; a second acquire, also from a thread
// that came while it was being filled, gets the filled bytes read-held.
TEST_F(PageCacheTest, NewEntryIsFilledOnceAndThenShared) {
  const std::string content = "<html>page</html>";
  const std::string path = WriteAt(root_, "page.htm", content, kPageFileTime);
  const std::u16string key = NSquemot::ToUtf16(path);

  PageHold first = cache_.Acquire(key, PageKind::kFile);
  ASSERT_TRUE(first.IsNew());
  EXPECT_TRUE(first->IsWriteLockedByMe());
  EXPECT_EQ(first->Size(), 0U);

  std::atomic<bool> waiting_done{false};
  std::string seen;
  std::thread waiter([&] {
    PageHold second = cache_.Acquire(key, PageKind::kFile);
    EXPECT_FALSE(second.IsWriteHeld());
    seen.assign(second->Data(), second->Length());
    waiting_done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(waiting_done) << "a reader got the entry before it was filled";

  const ReadOnlyFile file(path);
  ASSERT_TRUE(first->Fill(file, content.size()));
  first.Downgrade();
  waiter.join();
  EXPECT_EQ(seen, content);

  PageHold again = cache_.Acquire(key, PageKind::kFile);
  EXPECT_FALSE(again.IsWriteHeld());
  EXPECT_EQ(again.get(), first.get());
  EXPECT_EQ(std::string(again->Data(), again->Length()), content);
  EXPECT_EQ(again->LastWrite(), kPageFileTime);
  EXPECT_EQ(again->path(), key);
  EXPECT_EQ(cache_.EntryCount(), 1U);
}

// A failed fill leaves the entry empty; the filler then removes it.
TEST_F(PageCacheTest, ShortReadFailsTheFill) {
  const std::string path = WriteAt(root_, "short.htm", "four", kPageFileTime);
  PageHold hold = cache_.Acquire(NSquemot::ToUtf16(path), PageKind::kFile);
  const ReadOnlyFile file(path);
  EXPECT_FALSE(hold->Fill(file, 5));
  EXPECT_EQ(hold->Size(), 0U);
  EXPECT_EQ(hold->Data(), nullptr);
  EXPECT_FALSE(hold->Fill(ReadOnlyFile(root_ / "missing.htm"), 1));
}

// A removed entry stays whole for its holder and leaves the cache only when
// the first purge or clear after the release finds it idle.
TEST_F(PageCacheTest, RemovedEntryLivesUntilReleased) {
  for (const bool by_clear : {false, true}) {
    SCOPED_TRACE(by_clear ? "clear" : "purge");
    const std::string content(1000, 'x');
    const std::u16string key = Cached("removed.htm", content);
    PageHold holder = cache_.Acquire(key, PageKind::kFile);

    EXPECT_TRUE(cache_.Remove(key));
    EXPECT_FALSE(cache_.Remove(key));
    EXPECT_EQ(cache_.EntryCount(), 0U);
    EXPECT_EQ(cache_.ReleaseListCount(), 1U);
    // The key is free for a new entry at once.
    EXPECT_FALSE(Holds(key));

    EXPECT_EQ(by_clear ? cache_.Clear() : cache_.PurgeByAge(0), 0U);
    EXPECT_EQ(std::string(holder->Data(), holder->Length()), content);
    holder.Release();
    EXPECT_EQ(by_clear ? cache_.Clear() : cache_.PurgeByAge(0), content.size());
    EXPECT_EQ(cache_.ReleaseListCount(), 0U);
  }
}

// Without a size limit the age limit decides: 300 s unused and older go.
// With one, the youngest threshold whose older entries bring the total
// within the limit does.
TEST_F(PageCacheTest, PurgeByAgeAndSizeLimit) {
  struct Case {
    const char* name;
    uint64_t size_limit;
    std::vector<int64_t> ages;  // one 100-byte file each
    std::vector<bool> kept;
  };
  const Case cases[] = {
      {"no limit", 0, {0, 299 - 5, 301, 5000}, {true, true, false, false}},
      {"all fit", 1000, {0, 200, 301}, {true, true, false}},
      // 0.5 L = 150 s: dropping 160, 200 and 240 leaves 200 bytes.
      {"half the age", 250, {0, 130, 160, 200, 240}, {true, true, false, false, false}},
      {"nothing fits", 50, {0, 130}, {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cache_.SetSizeLimit(c.size_limit);
    std::vector<std::u16string> keys;
    for (std::size_t i = 0; i < c.ages.size(); ++i) {
      keys.push_back(Cached("aged" + std::to_string(i) + ".htm", std::string(100, 'a')));
      Age(keys.back(), c.ages[i]);
    }
    uint64_t dropped = 0;
    for (bool kept : c.kept) dropped += kept ? 0 : 100;
    EXPECT_EQ(cache_.PurgeByAge(0), dropped);
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(Holds(keys[i]), c.kept[i]) << "age " << c.ages[i];
    (void)cache_.Clear();
  }
}

// A given cut-off removes what was last used at it or before.
TEST_F(PageCacheTest, GivenCutOffIsInclusive) {
  const std::u16string at = Cached("at.htm", "a");
  const std::u16string after = Cached("after.htm", "b");
  const int64_t cut_off = std::time(nullptr) - 1000;
  { cache_.Acquire(at, PageKind::kFile)->Touch(cut_off); }
  { cache_.Acquire(after, PageKind::kFile)->Touch(cut_off + 1); }
  EXPECT_EQ(cache_.PurgeByAge(cut_off), 1U);
  EXPECT_FALSE(Holds(at));
  EXPECT_TRUE(Holds(after));
}

// Fresh entries larger than max_file_size go at the next purge.
TEST_F(PageCacheTest, PurgeDropsFilesAboveMaxFileSize) {
  settings_->max_file_size = 10;
  const std::u16string fits = Cached("fits.htm", std::string(10, 'f'));
  const std::u16string big = Cached("big.htm", std::string(11, 'b'));
  EXPECT_EQ(cache_.PurgeByAge(0), 11U);
  EXPECT_TRUE(Holds(fits));
  EXPECT_FALSE(Holds(big));
}

// With cacheverify AUTO or REQUEST a purge drops an entry whose file has
// another last-write time or cannot be opened; NEVER keeps it. An entry the
// purging thread is still filling is not compared.
TEST_F(PageCacheTest, CacheverifyRechecksTheFile) {
  enum class Change { kNone, kRewritten, kDeleted, kTouchedOnly, kFilling };
  struct Case {
    uint8_t mode;
    Change change;
    bool kept;
  };
  const uint8_t kNever = 0;
  const Case cases[] = {
      {kNever, Change::kRewritten, true},
      {kNever, Change::kDeleted, true},
      {flag::kCacheverifyAuto, Change::kNone, true},
      {flag::kCacheverifyAuto, Change::kRewritten, false},
      {flag::kCacheverifyAuto, Change::kDeleted, false},
      {flag::kCacheverifyAuto, Change::kTouchedOnly, false},
      {flag::kCacheverifyAuto, Change::kFilling, true},
      {flag::kCacheverifyRequest, Change::kNone, true},
      {flag::kCacheverifyRequest, Change::kRewritten, false},
      {flag::kCacheverifyRequest, Change::kDeleted, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int{c.mode} << " change " << static_cast<int>(c.change));
    settings_->flags[static_cast<std::size_t>(FlagByte::kCache)] = c.mode;
    const std::string path = root_ / "checked.htm";
    const std::u16string key = NSquemot::ToUtf16(path);
    PageHold filling;
    if (c.change == Change::kFilling) {
      WriteAt(root_, "checked.htm", "old", kPageFileTime);
      filling = cache_.Acquire(key, PageKind::kFile);
    } else {
      (void)Cached("checked.htm", "old");
    }
    switch (c.change) {
      case Change::kRewritten:
        WriteAt(root_, "checked.htm", "new!", kPageFileTime + 60);
        break;
      case Change::kDeleted:
        std::filesystem::remove(path);
        break;
      case Change::kTouchedOnly:
        test_support::SetWriteTime(path, kPageFileTime - 1);
        break;
      default:
        break;
    }
    (void)cache_.PurgeByAge(0);
    EXPECT_EQ(cache_.EntryCount(), c.kept ? 1U : 0U);
    filling.Release();
    (void)cache_.Clear();
  }
}

// A clear answers the bytes of the entries it could delete; a held entry
// counts when a later pass deletes it.
TEST_F(PageCacheTest, ClearAnswersTheBytesFreed) {
  (void)Cached("five.htm", "12345");
  (void)Cached("seven.htm", "1234567");
  const std::u16string held = Cached("eleven.htm", "12345678901");
  PageHold holder = cache_.Acquire(held, PageKind::kFile);
  EXPECT_EQ(cache_.Clear(), 12U);
  EXPECT_EQ(cache_.EntryCount(), 0U);
  EXPECT_EQ(cache_.Clear(), 0U);
  holder.Release();
  EXPECT_EQ(cache_.Clear(), 11U);
  EXPECT_EQ(cache_.PurgeByAge(0), 0U);
}

// New entries and finds of absent files count as misses, read-held finds of
// entries last used more than a second before as hits.
TEST_F(PageCacheTest, SnapshotCountsHitsAndMissesAsTotalsThenDifferences) {
  const std::u16string five = Cached("five.htm", "12345");
  const std::u16string seven = Cached("seven.htm", "1234567");
  Age(five, 10);
  { (void)cache_.Acquire(five, PageKind::kFile); }
  EXPECT_FALSE(cache_.Find(NSquemot::ToUtf16(root_.path() + "/absent.htm")));
  NSquemot::StatValue first;
  cache_.Snapshot(first, nullptr);
  EXPECT_EQ(first.misses, 3U);
  EXPECT_EQ(first.hits, 1U);
  EXPECT_NEAR(static_cast<double>(first.avg), 10000, 1000);
  EXPECT_EQ(first.count, 2U);

  Age(seven, 20);
  { (void)cache_.Find(seven); }
  NSquemot::StatValue second;
  cache_.Snapshot(second, &first);
  EXPECT_EQ(second.misses, 0U);
  EXPECT_EQ(second.hits, 1U);
  EXPECT_NEAR(static_cast<double>(second.avg), 20000, 1000);

  NSquemot::StatValue running;
  cache_.Snapshot(running, nullptr);
  NSquemot::StatValue quiet;
  cache_.Snapshot(quiet, &running);
  EXPECT_EQ(quiet.hits, 0U);
  EXPECT_EQ(quiet.avg, 0U) << "no new hits after a non-zero mean";
  EXPECT_EQ(quiet.disperse, 0U);
}

}  // namespace
}  // namespace vantorel
