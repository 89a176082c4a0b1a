// Acquiring documents through the cache with a scripted loader: holds, the
// misses that leave nothing behind, the failures, the restart of a thread
// picked to give way, and the version current at a date-time.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "captured_log.h"
#include "database/database.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/document_loader.h"
#include "item_graph_fixture.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;
using test_support::ItemWords;
using test_support::kIdleItem;
using test_support::LoggedLine;

// Builds a time in March 2026 at a fixed 15 minutes and 30 seconds, so cases differ only in day,
// hour and fraction. The fraction counts nanoseconds: 500000000 is half a second.
NSquemot::DateTimeFields AcquireTestTime(uint16_t day, uint16_t hour, uint32_t fraction = 0) {
  return {2026, 3, day, hour, 15, 30, fraction};
}

// The database as a test draws it: which dkeys have a root row, the
// versions each dkey has, and what goes wrong.
class ScriptedDocumentLoader final : public DocumentLoader {
 public:
  // Counts each open under archive or main, failed ones included, so a test can tell which side
  // was asked. The holder stays unset because the connection belongs to this loader and must
  // outlive its use.
  Database* ReadConnection(std::unique_ptr<ServerDatabase>* /*holder*/, bool archive,
                           NSquemot::GeneralLog* /*sink*/) override {
    (archive ? archive_opens : main_opens) += 1;
    return connection_fails ? nullptr : &connection;
  }
  // A dkey without scripted versions succeeds and leaves the map empty. That keeps "no history"
  // (true, nothing added) apart from a failed read (false).
  bool ReadVersions(Document& document, Database& /*connection*/, NSquemot::GeneralLog* /*sink*/) override {
    ++version_reads;
    if (versions_fail) return false;
    const auto found = versions.find(document.dkey());
    if (found == versions.end()) return true;
    for (const auto& [key, time] : found->second) {
      VersionEntry& entry = document.versions()[key];
      entry.version_key = key;
      entry.history_time = time;
    }
    return true;
  }
  bool ReadTree(DocumentItem& item, std::int64_t dkey, Database& /*connection*/, bool& found,
                NSquemot::GeneralLog* /*sink*/, const NSquemot::DateTimeFields* at) override {
    ++tree_reads;
    // A read without a date-time is recorded as 0, so the list shows reads of the current state
    // next to reads as of a time.
    read_times.push_back(at != nullptr ? PackHistoryTime(*at) : 0);
    // Runs while the acquisition is still inside its read, which lets a test start a second
    // acquisition from there.
    if (during_read) during_read(item, dkey);
    // Set before the failure branches, so a failing read of an existing dkey still reports the row
    // as found. The item's contents are not filled in; the tests look only at holds, counts and
    // times.
    found = rows.contains(dkey);
    if (victim_reads > 0) {
      // Counts down per read: with victim_reads at 1 the first read marks the calling thread and
      // fails, and the second goes through. That lets a restart end in success.
      --victim_reads;
      if (registry != nullptr) (void)registry->MarkLockVictim(NSquemot::CurrentThreadId());
      return false;
    }
    return !read_fails;
  }
  bool ResolveNewKeys(DocumentItem& /*item*/, NSquemot::GeneralLog* /*sink*/) override { return !resolve_fails; }
  void ReportError(Database& /*connection*/, NSquemot::GeneralLog& sink) override {
    (void)sink.LogText(1000088, "scripted");
  }
  NSquemot::GeneralLog* InstanceLog() override { return &instance_log; }

  Database connection;
  CapturedLog instance_log;
  LockWaitRegistry* registry = nullptr;
  std::set<std::int64_t> rows;
  // Keyed by dkey, then by version key.
  std::map<std::int64_t, std::map<std::int64_t, NSquemot::DateTimeFields>> versions;
  bool connection_fails = false;
  bool versions_fail = false;
  bool read_fails = false;
  bool resolve_fails = false;
  int victim_reads = 0;  // reads that mark the reader as the one to give way, then fail
  std::function<void(DocumentItem&, std::int64_t)> during_read;
  int main_opens = 0;
  int archive_opens = 0;
  int version_reads = 0;
  int tree_reads = 0;
  std::vector<std::uint64_t> read_times;
};

// Joins a cache to the scripted loader. Dkey 7 has a row and two versions, dkey 8 a row but no
// versions, and dkey 9 neither; the tests rely on these three kinds.
struct AcquireBench {
  AcquireBench() : graph(0) {
    graph.cache->set_loader(&loader);
    loader.registry = &graph.context.registry;
    loader.rows = {7, 8};
    loader.versions[7] = {{1, AcquireTestTime(1, 9)}, {2, AcquireTestTime(2, 9, 500000000)}};
  }
  // Whether the thread is registered now: a registration attempt tells.
  bool Registered() {
    std::atomic<uint8_t> flag{0};
    const uint32_t me = NSquemot::CurrentThreadId();
    // Registering is refused when the thread already has an entry, so a refusal means
    // "registered". A successful attempt is taken back at once, because the registry was given the
    // address of a local flag and the probe must leave no trace. It answers for the calling thread
    // only.
    const bool registered = !graph.context.registry.RegisterLockWaiter(me, &flag);
    if (!registered) (void)graph.context.registry.UnregisterLockWaiter(me);
    return registered;
  }

  test_support::ItemGraph graph;
  ScriptedDocumentLoader loader;
  CapturedLog sink;
};

// Gives back one level of whichever hold an acquisition handed out, judged by whether the calling
// thread has the write lock. It must therefore run on the acquiring thread, and once per
// acquisition. A mere pin is not covered: callers that got one use Release().
void ReleaseAcquired(DocumentItem* item) {
  if (item->IsWriteLockedByMe()) {
    ThreadVisitedItems visited;
    item->ReleaseWriteLevelTree(*visited);
  } else {
    item->ReleaseReadLockTree();
  }
}

TEST(DocumentAcquire, OutcomesOfOneAcquisition) {
  struct Case {
    const char* name;
    std::function<void(ScriptedDocumentLoader&)> script;
    std::int64_t dkey;
    std::int64_t version;
    // The return value and the item are separate results: true with no item is a plain miss, while
    // false is a failure.
    bool answer;
    bool item;
    int tree_reads;
    std::vector<LoggedLine> sink;
  };
  const std::vector<LoggedLine> none;
  const std::vector<LoggedLine> reported = {{1000088, "scripted"}};
  const std::vector<Case> cases = {
      {"current version read", [](ScriptedDocumentLoader&) {}, 7, 0, true, true, 1, none},
      {"dkey not in the database", [](ScriptedDocumentLoader&) {}, 9, 0, true, false, 1, none},
      {"main database unreachable", [](ScriptedDocumentLoader& l) { l.connection_fails = true; }, 7, 0, false, false, 0,
       none},
      {"read fails", [](ScriptedDocumentLoader& l) { l.read_fails = true; }, 7, 0, false, false, 1, reported},
      {"links do not resolve", [](ScriptedDocumentLoader& l) { l.resolve_fails = true; }, 7, 0, false, false, 1, none},
      {"history version read", [](ScriptedDocumentLoader&) {}, 7, 2, true, true, 1, none},
      {"version not in the map", [](ScriptedDocumentLoader&) {}, 7, 5, true, false, 0, none},
      {"document without history", [](ScriptedDocumentLoader&) {}, 8, 1, true, false, 0, none},
      {"version list read fails", [](ScriptedDocumentLoader& l) { l.versions_fail = true; }, 7, 1, false, false, 0,
       none},
      {"archive unreachable", [](ScriptedDocumentLoader& l) { l.connection_fails = true; }, 7, 1, false, false, 0,
       none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh bench for each case keeps counters, log lines and cached entries from leaking into
    // the next one.
    AcquireBench bench;
    c.script(bench.loader);
    DocumentItem* item = nullptr;
    const bool answer = bench.graph.cache->Acquire(nullptr, c.dkey, item, &bench.sink, c.version);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(item != nullptr, c.item);
    // The count shows how far the call got. Version 5 of dkey 7 ends at the version map with 0
    // tree reads, whereas dkey 9 without a version needs 1 read to learn that there is no row.
    EXPECT_EQ(bench.loader.tree_reads, c.tree_reads);
    // Only the failed tree read expects a line, the one ReportError writes. A failed resolve adds
    // none of its own here.
    EXPECT_EQ(bench.sink.lines(), c.sink);
    EXPECT_FALSE(bench.Registered()) << "unregistered on every way out";
    if (item != nullptr) {
      EXPECT_EQ(ItemWords::Of(*item), (ItemWords{-1, 1, 1, 0, 1})) << "write-held by the caller that read it";
      EXPECT_EQ(item->IsHistory(), c.version != 0);
      ReleaseAcquired(item);
      EXPECT_EQ(ItemWords::Of(*item), kIdleItem);
      EXPECT_NE(bench.graph.cache->Find(c.dkey), nullptr);
    } else {
      EXPECT_EQ(bench.graph.cache->Find(c.dkey), nullptr) << "a miss or a failure leaves no entry";
    }
  }
}

TEST(DocumentAcquire, AHistoryReadIsAsOfTheVersionsTime) {
  AcquireBench bench;
  DocumentItem* item = nullptr;
  ASSERT_TRUE(bench.graph.cache->Acquire(nullptr, 7, item, &bench.sink, 2));
  ASSERT_NE(item, nullptr);
  // The caller passes only version key 2; the time given to the tree read comes from the version
  // map, half second included.
  EXPECT_EQ(bench.loader.read_times, std::vector<std::uint64_t>{PackHistoryTime(AcquireTestTime(2, 9, 500000000))});
  EXPECT_EQ(bench.loader.archive_opens, 2) << "the version list and the tree are read from the archive";
  EXPECT_EQ(bench.loader.main_opens, 0);
  ReleaseAcquired(item);
}

TEST(DocumentAcquire, HoldsOfLaterCallers) {
  AcquireBench bench;
  DocumentItem* first = nullptr;
  ASSERT_TRUE(bench.graph.cache->Acquire(nullptr, 7, first, &bench.sink));
  ASSERT_NE(first, nullptr);

  // The caller holding the write lock gets one more level, no second read.
  DocumentItem* again = nullptr;
  ASSERT_TRUE(bench.graph.cache->Acquire(nullptr, 7, again, &bench.sink));
  EXPECT_EQ(again, first);
  // Against a first acquisition's {-1, 1, 1, 0, 1} only the second word has moved, from 1 to 2.
  // Two releases are therefore needed before the item is idle.
  EXPECT_EQ(ItemWords::Of(*first), (ItemWords{-1, 2, 1, 0, 1}));
  ReleaseAcquired(again);
  ReleaseAcquired(first);
  EXPECT_EQ(ItemWords::Of(*first), kIdleItem);

  // A later caller gets it read-held.
  DocumentItem* later = nullptr;
  ASSERT_TRUE(bench.graph.cache->Acquire(nullptr, 7, later, &bench.sink));
  EXPECT_EQ(later, first);
  // The same thread now gets a read hold, since it no longer has the write lock and the item is
  // already loaded. Only the call that reads an item gets it write-held.
  EXPECT_EQ(ItemWords::Of(*later), (ItemWords{2, 0, 0, 0, 1}));
  ReleaseAcquired(later);
  EXPECT_EQ(ItemWords::Of(*later), kIdleItem);
  EXPECT_EQ(bench.loader.tree_reads, 1);
}

TEST(DocumentAcquire, TheTryFlagNeverWaitsForAWriterElsewhere) {
  AcquireBench bench;
  DocumentItem* loaded = nullptr;
  ASSERT_TRUE(bench.graph.cache->Acquire(nullptr, 7, loaded, &bench.sink));
  ReleaseAcquired(loaded);
  {
    // The write lock has to be held by another thread: on this one the acquisition would just add
    // a level. The block bounds how long the writer stays.
    test_support::LockHolderThread writer([&] { (void)loaded->LockWrite(); },
                                          [&] { (void)loaded->ReleaseWriteLock(); });
    DocumentItem* item = nullptr;
    // The flag works both ways: 1 on entry asks not to wait, and on return it tells which hold was
    // given. After 0 the caller owes Release(), after 1 a read release.
    std::uint8_t try_flag = 1;
    ASSERT_TRUE(bench.graph.cache->Acquire(nullptr, 7, item, &bench.sink, 0, &try_flag));
    EXPECT_EQ(item, loaded);
    EXPECT_EQ(try_flag, 0) << "only pinned";
    EXPECT_EQ(item->PinCount(), 1);
    item->Release();
  }
  DocumentItem* item = nullptr;
  std::uint8_t try_flag = 1;
  ASSERT_TRUE(bench.graph.cache->Acquire(nullptr, 7, item, &bench.sink, 0, &try_flag));
  EXPECT_EQ(try_flag, 1) << "read-held once the writer has gone";
  ReleaseAcquired(item);
  EXPECT_EQ(ItemWords::Of(*loaded), kIdleItem);
}

TEST(DocumentAcquire, AThreadPickedToGiveWayDuringAReadStartsAgain) {
  struct Case {
    const char* name;
    bool try_flag;
    bool item;
    int tree_reads;
  };
  const Case cases[] = {
      {"restarts and reads again", false, true, 2},
      {"with the try flag answers none and clears it", true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AcquireBench bench;
    // One marked read is enough. Without the flag the call reads, gives way and reads again, 2 in
    // all; with it the call stops after 1 and answers true with no item.
    bench.loader.victim_reads = 1;
    DocumentItem* item = nullptr;
    std::uint8_t try_flag = 1;
    ASSERT_TRUE(bench.graph.cache->Acquire(nullptr, 7, item, &bench.sink, 0, c.try_flag ? &try_flag : nullptr));
    EXPECT_EQ(item != nullptr, c.item);
    EXPECT_EQ(bench.loader.tree_reads, c.tree_reads);
    EXPECT_TRUE(bench.sink.lines().empty()) << "giving way is no error";
    EXPECT_FALSE(bench.Registered());
    // Here 0 comes with a null item, so a cleared flag alone does not prove that there is a pin to
    // release.
    if (c.try_flag) EXPECT_EQ(try_flag, 0);
    if (item != nullptr) {
      ReleaseAcquired(item);
      EXPECT_EQ(ItemWords::Of(*item), kIdleItem);
    } else {
      EXPECT_EQ(bench.graph.cache->Find(7), nullptr);
    }
  }
}

TEST(DocumentAcquire, ANestedAcquisitionKeepsTheOuterRegistration) {
  AcquireBench bench;
  bool registered_after_nested = false;
  DocumentItem* nested = nullptr;
  // The hook also runs for the nested read of dkey 8; the dkey test stops it from acquiring again
  // without end.
  bench.loader.during_read = [&](DocumentItem&, std::int64_t dkey) {
    if (dkey != 7) return;
    ASSERT_TRUE(bench.graph.cache->Acquire(nullptr, 8, nested, &bench.sink));
    // Probed while the outer read of dkey 7 is still under way. If the nested call had removed the
    // registration on its way out, this would be false.
    registered_after_nested = bench.Registered();
  };
  DocumentItem* item = nullptr;
  ASSERT_TRUE(bench.graph.cache->Acquire(nullptr, 7, item, &bench.sink));
  EXPECT_TRUE(registered_after_nested);
  EXPECT_FALSE(bench.Registered());
  ASSERT_NE(nested, nullptr);
  ReleaseAcquired(nested);
  ReleaseAcquired(item);
  EXPECT_EQ(ItemWords::Of(*nested), kIdleItem);
  EXPECT_EQ(ItemWords::Of(*item), kIdleItem);
}

TEST(DocumentAcquire, TheSavePreparationGetsAReadHoldOrAPin) {
  AcquireBench bench;
  TypeDocumentCache& documents = *bench.graph.cache;
  CachedDocument* document = nullptr;
  // Starts as true so that the false expected after a miss must have been written by the call.
  bool read_hold = true;
  ASSERT_TRUE(documents.Acquire(nullptr, 9, document, bench.sink, read_hold));
  EXPECT_EQ(document, nullptr) << "not in the database";
  EXPECT_FALSE(read_hold);

  // Read by this call: handed over read-held.
  ASSERT_TRUE(documents.Acquire(nullptr, 7, document, bench.sink, read_hold));
  ASSERT_NE(document, nullptr);
  auto* item = static_cast<DocumentItem*>(document);
  EXPECT_TRUE(read_hold);
  // Unlike the overload that hands a freshly read item over write-held, this one ends with a read
  // hold even when it did the reading itself.
  EXPECT_EQ(ItemWords::Of(*item), (ItemWords{2, 0, 0, 0, 1}));
  document->ReleaseReadLockTree();
  EXPECT_EQ(ItemWords::Of(*item), kIdleItem);

  // Write-held elsewhere: pinned.
  {
    test_support::LockHolderThread writer([&] { (void)item->LockWrite(); }, [&] { (void)item->ReleaseWriteLock(); });
    ASSERT_TRUE(documents.Acquire(nullptr, 7, document, bench.sink, read_hold));
    EXPECT_FALSE(read_hold);
    EXPECT_EQ(item->PinCount(), 1);
    document->Release();
  }
  EXPECT_EQ(ItemWords::Of(*item), kIdleItem);

  // Write-held by the caller: pinned, the caller's level untouched.
  (void)item->LockWrite();
  ASSERT_TRUE(documents.Acquire(nullptr, 7, document, bench.sink, read_hold));
  EXPECT_FALSE(read_hold);
  // A single write level reads {-1, 1, 1, 0, 1}; the pin raises the last two words by one and
  // leaves the first three alone.
  EXPECT_EQ(ItemWords::Of(*item), (ItemWords{-1, 1, 1, 1, 2}));
  document->Release();
  (void)item->ReleaseWriteLock();
  EXPECT_EQ(ItemWords::Of(*item), kIdleItem);
  EXPECT_TRUE(bench.sink.lines().empty());
}

TEST(DocumentAcquireAt, TheVersionCurrentAtADateTime) {
  struct Case {
    const char* name;
    NSquemot::DateTimeFields at;
    bool answer;
    std::int64_t version;  // 0: no item
  };
  // The version chosen is the last one whose time is not after the one asked for. Version 2 starts
  // at fraction 500000000, so 499999000 on the same second still gives version 1.
  const Case cases[] = {
      {"equal to the first version's time", AcquireTestTime(1, 9), true, 1},
      {"between the two", AcquireTestTime(1, 23), true, 1},
      {"equal to the second, fraction included", AcquireTestTime(2, 9, 500000000), true, 2},
      {"a microsecond before the second", AcquireTestTime(2, 9, 499999000), true, 1},
      {"after the last", AcquireTestTime(20, 0), true, 2},
      {"before the first", AcquireTestTime(1, 8), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AcquireBench bench;
    DocumentItem* item = nullptr;
    EXPECT_EQ(bench.graph.cache->AcquireAt(bench.loader.connection, 7, item, &bench.sink, &c.at), c.answer);
    if (c.version == 0) {
      EXPECT_EQ(item, nullptr);
      // A time before the first version is a failure, not a miss: the call answers false and the
      // same line goes to both the caller's sink and the instance log.
      const std::vector<LoggedLine> expected = {{1002018, "order(7)"}};
      EXPECT_EQ(bench.sink.lines(), expected);
      EXPECT_EQ(bench.loader.instance_log.lines(), expected);
      EXPECT_EQ(bench.graph.cache->Find(7), nullptr);
      continue;
    }
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->IsHistory());
    EXPECT_EQ(static_cast<HistoryItem*>(item)->version_key(), c.version);
    // The tree is read as of the time asked for, not the version's own start. For 1 March at hour
    // 23 version 1 is chosen, yet the recorded time is hour 23, not 9.
    EXPECT_EQ(bench.loader.read_times, std::vector<std::uint64_t>{PackHistoryTime(c.at)});
    ReleaseAcquired(item);
    EXPECT_EQ(ItemWords::Of(*item), kIdleItem);
  }
}

TEST(DocumentAcquireAt, ALoadedVersionComesBackWriteLocked) {
  AcquireBench bench;
  const NSquemot::DateTimeFields at = AcquireTestTime(3, 0);
  DocumentItem* first = nullptr;
  ASSERT_TRUE(bench.graph.cache->AcquireAt(bench.loader.connection, 7, first, &bench.sink, &at));
  ReleaseAcquired(first);
  DocumentItem* item = nullptr;
  ASSERT_TRUE(bench.graph.cache->AcquireAt(bench.loader.connection, 7, item, &bench.sink, &at));
  EXPECT_EQ(item, first);
  // Acquire hands a loaded item to a later caller read-held; AcquireAt gives the write lock even
  // then, so callers must release a write level.
  EXPECT_EQ(ItemWords::Of(*item), (ItemWords{-1, 1, 1, 0, 1})) << "upgraded, not read again";
  EXPECT_EQ(bench.loader.tree_reads, 1);
  ReleaseAcquired(item);
  EXPECT_EQ(ItemWords::Of(*item), kIdleItem);

  DocumentItem* missing = nullptr;
  // With no date-time and a dkey that has neither row nor versions, the result is a plain miss:
  // true, no item and no entry left in the cache.
  EXPECT_TRUE(bench.graph.cache->AcquireAt(bench.loader.connection, 9, missing, &bench.sink, nullptr));
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(bench.graph.cache->Find(9), nullptr);
}

}  // namespace
}  // namespace vantorel
