// The edge cases every keyed cache shares, run against the draft cache, the
// query-result cache, the document entry table and an item's role-XML map;
// the cut-off choice; query keys; the role-XML text; the document purge's
// grace, its give-way to writers; and the bytes the clears answer.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "documents/draft_cache.h"
#include "documents/query_key.h"
#include "documents/query_result_cache.h"
#include "documents/role_xml_entry.h"
#include "foundation/cache/purge_cut_off.h"
#include "item_graph_fixture.h"

namespace vantorel {
namespace {

using test_support::ItemGraph;

// One cache as the edge-case table drives it: entries by a small key, held
// as the lookup answers them.
struct KeyedCacheProbe {
  // Shown in failure messages, and also compared in the missing-key case, which skips "role XML";
  // a new name here must be changed there too.
  std::string name;
  // The entry comes back locked, so each call must be matched by one ReleaseHold.
  std::function<NSquemot::LookupResult<NSquemot::CacheEntry>(int key)> acquire;
  std::function<bool(int key)> remove;
  // Purge with the cut-off (and, for the caches that spare recent use, the
  // 5 s grace); answers the bytes freed.
  std::function<uint64_t(int64_t cut_off)> purge;
  // Counts the entries that were retired but not yet deleted, such as one removed while a reader
  // holds it.
  std::function<uint64_t()> release_list_count;
  // Chooses which outcome the recent-use case expects: the same entry found again, or a new one
  // made.
  bool spares_recent_use;
};

// Turns a typed result into one on the common base so that one table can drive all four caches. No
// lock is taken or released; the hold passes to the copy, so release one of the two, not both.
template <typename Entry>
NSquemot::LookupResult<NSquemot::CacheEntry> AsCacheEntry(const NSquemot::LookupResult<Entry>& found) {
  return {found.entry, found.hold, found.previous_access};
}

// Gives back the one hold a lookup took. Created and re-entered are both write levels, so an entry
// acquired twice by its creator needs two calls.
void ReleaseHold(const NSquemot::LookupResult<NSquemot::CacheEntry>& found) {
  if (found.hold == NSquemot::LookupHold::kRead) {
    found.entry->UnlockRead();
  } else {
    (void)found.entry->UnlockWrite();
  }
}

// The caches under test, built fresh for every case.
struct KeyedCaches {
  // The two caches are built from the graph's context, so the graph has to be declared, and thus
  // built, before them.
  KeyedCaches() : graph(1), drafts(graph.context), results(graph.context) {
    // The item of the role-XML map is read-held by the test like a reader
    // of the document would hold it.
    item = graph.root(0);
    // A failed hold is reported but does not stop the test, as the fatal form of the check cannot
    // be used in a constructor.
    EXPECT_TRUE(item->TryLockRead());
  }
  ~KeyedCaches() { item->ReleaseReadLock(); }

  // The probes capture this object and its document cache by reference, so they must not outlive
  // it.
  std::vector<KeyedCacheProbe> Probes() {
    DocumentCache& documents = *graph.cache;
    return {
        {"drafts", [this](int key) { return AsCacheEntry(drafts.Acquire(std::to_string(key))); },
         [this](int key) { return drafts.Remove(std::to_string(key)); },
         [this](int64_t cut_off) { return drafts.PurgeByAge(cut_off); }, [this] { return drafts.ReleaseListCount(); },
         false},
        {"query results",
         [this](int key) {
           // The key becomes the last character of the query text, so key 4 gives "select 4". This
           // works for keys 0 to 9; the removal below must build the very same text to find the
           // entry.
           return AsCacheEntry(
               results.Acquire(QueryKey{7, 1, u"select " + std::u16string(1, static_cast<char16_t>(u'0' + key))}));
         },
         [this](int key) {
           return results.Remove(QueryKey{7, 1, u"select " + std::u16string(1, static_cast<char16_t>(u'0' + key))});
         },
         [this](int64_t cut_off) { return results.PurgeByAge(cut_off); }, [this] { return results.ReleaseListCount(); },
         false},
        {"documents",
         [&documents](int key) {
           // Keys are shifted by 100 to keep clear of the document the graph already has under id
           // 1. The call answers just the document, so the kind of hold is worked out from its
           // lock state.
           Document* document = documents.GetOrAddDocument(100 + key);
           NSquemot::LookupHold hold = NSquemot::LookupHold::kRead;
           if (document->IsWriteLockedByMe()) {
             // Write-held by this thread means created at guard 1, and re-entered above that; a
             // document not write-held by this thread was found and read-locked.
             hold = document->Guard() > 1 ? NSquemot::LookupHold::kReentered : NSquemot::LookupHold::kCreated;
           }
           // A document with data, as a loaded one is (one without goes at
           // once).
           if (hold == NSquemot::LookupHold::kCreated) (void)document->LockCurrent()->ReleaseWriteLock();
           // The previous access is not known on this path and is given as 0; no case looks at it.
           return NSquemot::LookupResult<NSquemot::CacheEntry>{document, hold, 0};
         },
         [&documents](int key) { return documents.Remove(100 + key); },
         [&documents](int64_t cut_off) { return documents.Purge(cut_off, nullptr, true); },
         [&documents] { return documents.ReleaseListCount(); }, true},
        {"role XML", [this](int key) { return AsCacheEntry(item->AcquireRoleXml(static_cast<uint16_t>(key))); },
         [this](int key) {
           // An item's role XML leaves only with the purge or the clear; a
           // removal of one role is the purge of that entry alone.
           NSquemot::LookupResult<RoleXmlEntry> found = item->AcquireRoleXml(static_cast<uint16_t>(key));
           // Stamped with time 1, the entry is old enough for a purge with cut-off 1 and lies
           // outside any grace, while entries stamped just now are newer than the cut-off and
           // stay.
           RoleXmlEntry* entry = found.entry;
           (void)entry->Touch(1);
           // The hold of this lookup must go before the purge. A hold the test case itself still
           // has remains, and so the entry moves to the release list instead of being deleted.
           ReleaseHold(AsCacheEntry(found));
           (void)item->PurgeRoleXml(std::time(nullptr), 1);
           // There is no false answer to give: looking up a missing role creates its entry first.
           return true;
         },
         [this](int64_t cut_off) { return item->PurgeRoleXml(std::time(nullptr) - kDocumentPurgeGrace, cut_off); },
         [this] { return item->release_list().ReleaseListCount(); }, true},
    };
  }

  // Declared first so that it is destroyed last, after the caches that use its context.
  ItemGraph graph;
  DraftCache drafts;
  QueryResultCache results;
  DocumentItem* item;
};

TEST(KeyedCacheEdgeCases, EveryCache) {
  struct EdgeCase {
    std::string name;
    std::function<void(const KeyedCacheProbe&)> run;
  };
  const std::vector<EdgeCase> cases = {
      {"a new entry is write-held by its creator, a second lookup reads it",
       [](const KeyedCacheProbe& cache) {
         // The creator gets the entry write-locked, so it can fill it before others see it. Asking
         // again on the same thread adds a level rather than blocking, and both levels must go
         // before a lookup can answer with a read hold.
         const auto created = cache.acquire(1);
         EXPECT_EQ(created.hold, NSquemot::LookupHold::kCreated);
         EXPECT_TRUE(created.entry->IsWriteLockedByMe());
         const auto again = cache.acquire(1);
         EXPECT_EQ(again.hold, NSquemot::LookupHold::kReentered);
         EXPECT_EQ(again.entry, created.entry);
         ReleaseHold(again);
         ReleaseHold(created);
         const auto read = cache.acquire(1);
         EXPECT_EQ(read.hold, NSquemot::LookupHold::kRead);
         EXPECT_EQ(read.entry, created.entry);
         ReleaseHold(read);
       }},
      {"an entry retired while held stays usable and goes with the first purge after its release",
       [](const KeyedCacheProbe& cache) {
         // Creates the entry and lets go at once, so that the next lookup finds it and takes a
         // read hold.
         ReleaseHold(cache.acquire(2));
         const auto held = cache.acquire(2);
         ASSERT_EQ(held.hold, NSquemot::LookupHold::kRead);
         ASSERT_TRUE(cache.remove(2));
         // Removal takes the entry out of the lookup but puts it on the release list, as its
         // reader still uses it.
         EXPECT_TRUE(held.entry->IsListed());
         EXPECT_EQ(held.entry->ReaderCounter(), 2) << "the reader keeps its hold";
         (void)cache.purge(1);
         // Cut-off 1 is too old to touch any live entry, so these purges act on the release list
         // alone: the held entry stays, and goes once its reader has left, whatever its stamp.
         EXPECT_EQ(cache.release_list_count(), 1U) << "held: not deleted";
         ReleaseHold(held);
         (void)cache.purge(1);
         EXPECT_EQ(cache.release_list_count(), 0U);
       }},
      {"an acquire after a removal of a held entry gets a new entry, never the retired one",
       [](const KeyedCacheProbe& cache) {
         ReleaseHold(cache.acquire(3));
         const auto held = cache.acquire(3);
         ASSERT_TRUE(cache.remove(3));
         const auto fresh = cache.acquire(3);
         // The pointers can be compared because the retired entry is still held and so its memory
         // cannot have been reused.
         EXPECT_NE(fresh.entry, held.entry);
         EXPECT_EQ(fresh.hold, NSquemot::LookupHold::kCreated);
         EXPECT_FALSE(fresh.entry->IsListed());
         ReleaseHold(fresh);
         ReleaseHold(held);
         (void)cache.purge(1);
         EXPECT_EQ(cache.release_list_count(), 0U);
       }},
      {"an idle entry used within the last 5 s goes only where no grace applies",
       [](const KeyedCacheProbe& cache) {
         const auto created = cache.acquire(4);
         // Kept for the comparison of addresses only: in the caches without a grace the purge
         // below deletes the entry, so it must not be read through this pointer.
         const NSquemot::CacheEntry* entry = created.entry;
         ReleaseHold(created);
         // The cut-off lies one second ahead, past the entry's stamp, so age alone would let it
         // go; only the grace can keep it.
         const int64_t now = std::time(nullptr);
         (void)cache.purge(now + 1);
         const auto again = cache.acquire(4);
         if (cache.spares_recent_use) {
           EXPECT_EQ(again.entry, entry);
           EXPECT_EQ(again.hold, NSquemot::LookupHold::kRead);
         } else {
           // Checks the hold and not the address, as a new entry may be given the memory of the
           // deleted one.
           EXPECT_EQ(again.hold, NSquemot::LookupHold::kCreated) << "purged: made anew";
         }
         ReleaseHold(again);
       }},
      {"removing a missing key answers false",
       [](const KeyedCacheProbe& cache) {
         // The role-XML probe is left out because its removal creates a missing entry and answers
         // true.
         if (cache.name != "role XML") EXPECT_FALSE(cache.remove(9));
       }},
  };
  // The caches are new for each edge case but shared by its four probes, so keys left by one case
  // cannot disturb the next.
  for (const EdgeCase& edge : cases) {
    KeyedCaches caches;
    for (const KeyedCacheProbe& cache : caches.Probes()) {
      SCOPED_TRACE(cache.name + ": " + edge.name);
      edge.run(cache);
    }
  }
}

TEST(KeyedCacheEdgeCases, AnEmptyDocumentGoesAtOnceAndOneWithDataIsSparedForFiveSeconds) {
  ItemGraph graph(2);
  // Comes back write-held as a new document and is let go without building an item, which leaves
  // it empty.
  Document* empty = graph.cache->GetOrAddDocument(50);
  (void)empty->UnlockWrite();
  const int64_t now = std::time(nullptr);
  // The graph's two documents and the empty one.
  EXPECT_EQ(graph.cache->EntryCount(), 3U);
  (void)graph.cache->Purge(now + 100, nullptr, true);
  EXPECT_EQ(graph.cache->Find(50), nullptr) << "no data: removed whatever its age";
  EXPECT_NE(graph.cache->Find(1), nullptr) << "used just now: spared";
  // The stamp of the current item is moved back together with that of the document, as recent use
  // of either is meant to count. Ten seconds is beyond the 5 s grace and also older than the
  // cut-off of now - 5.
  for (Document* document : graph.documents) {
    (void)document->Touch(now - 10);
    (void)document->current_item()->Touch(now - 10);
  }
  // Nothing is held, so the documents are deleted in this one call and do not wait on the release
  // list.
  EXPECT_GT(graph.cache->Purge(now - 5, nullptr, true), 0U);
  EXPECT_EQ(graph.cache->EntryCount(), 0U);
  EXPECT_EQ(graph.cache->ReleaseListCount(), 0U);
}

// The replacement works per UTF-16 unit: two surrogates in the wrong order give two spaces, while
// a proper pair is kept and becomes four UTF-8 bytes.
TEST(KeyedCacheEdgeCases, TheRoleXmlTextTurnsCharactersXmlDoesNotAllowIntoSpaces) {
  struct TextCase {
    const char* name;
    std::u16string value;
    // Expected as UTF-8. The literal with the emoji is split before its "b" because b is a hex
    // digit and would otherwise be read as part of the escape.
    std::string text;
  } cases[] = {
      {"plain", u"abc", "<d v=\"abc\"/>"},
      {"form feed", u"a\fb", "<d v=\"a b\"/>"},
      {"lone surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b", "<d v=\"a b\"/>"},
      {"U+FFFF", std::u16string(u"a") + char16_t(0xFFFF), "<d v=\"a \"/>"},
      {"a character above U+FFFF stays", u"a\U0001F600b",
       "<d v=\"a\xf0\x9f\x98\x80"
       "b\"/>"},
      {"a low half before a high one", std::u16string(u"a") + char16_t(0xDE00) + char16_t(0xD83D) + u"b",
       "<d v=\"a  b\"/>"},
      {"a high half at the end", std::u16string(u"a") + char16_t(0xD83D), "<d v=\"a \"/>"},
      {"kept controls and non-ASCII", u"\u00e9\u20ac", "<d v=\"\xc3\xa9\xe2\x82\xac\"/>"},
  };
  ItemGraph graph(1);
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An entry built directly is write-held by its maker, hence the write unlock at the end of the
    // loop.
    RoleXmlEntry entry(*graph.root(0));
    QDomElement element = entry.dom().createElement(QStringLiteral("d"));
    element.setAttribute(QStringLiteral("v"), QString::fromStdU16String(c.value));
    entry.dom().appendChild(element);
    // A copy, so that trailing line breaks can be cut for the comparison; the length below is
    // checked against the uncut text.
    std::string text = entry.Text();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(entry.Length(), std::string(entry.Text()).size());
    // The bytes an entry accounts for are its text plus the object itself, the same sum the clear
    // of the role XML answers.
    EXPECT_EQ(entry.Size(), entry.Length() + sizeof(RoleXmlEntry));
    (void)entry.UnlockWrite();
  }
}

TEST(KeyedCacheEdgeCases, ANewRoleXmlEntryIsFilledByTheCachesWriterWithTheRoleIndex) {
  ItemGraph graph(1);
  // The writer receives the index counted from 0, so role 3 arrives as 2 and yields the element
  // r2.
  graph.cache->set_role_xml_writer([](DocumentItem&, uint16_t role_index, QDomDocument& dom) {
    dom.appendChild(dom.createElement(QStringLiteral("r%1").arg(role_index)));
  });
  DocumentItem* item = graph.root(0);
  // The item stays read-held while its role XML is used, and is released last.
  ASSERT_TRUE(item->TryLockRead());
  const auto created = item->AcquireRoleXml(3);
  ASSERT_EQ(created.hold, NSquemot::LookupHold::kCreated);
  EXPECT_EQ(std::string(created.entry->Text()).substr(0, 5), "<r2/>");
  (void)created.entry->UnlockWrite();
  // The second lookup finds the finished entry and takes a read hold, which must go before the
  // clear or the entry would wait on the release list.
  const auto hit = item->AcquireRoleXml(3);
  EXPECT_EQ(hit.entry, created.entry);
  hit.entry->UnlockRead();
  // Worked out before the clear, which deletes the entry.
  const uint64_t size = created.entry->Length() + sizeof(RoleXmlEntry);
  EXPECT_EQ(item->ClearRoleXml(), size);
  item->ReleaseReadLock();
}

// The choice starts at the highest age and moves to younger ones until what is left fits the
// limit, so it removes no more than it needs to.
TEST(KeyedCacheCutOff, EveryBranchOfTheChoice) {
  // Thresholds of L = 100: 38, 50, 61, 76, 100. Sums of the sizes that have
  // reached each threshold: 600, 400, 300, 200, 100 of a total of 1000.
  NSquemot::AgeSums sums(NSquemot::AgeThresholds::For(100));
  // The sums include each other: what has reached 100 has also reached 76, so the values fall from
  // 600 to 100 and must not be added up.
  const uint64_t reached[] = {600, 400, 300, 200, 100};
  for (int i = 0; i < NSquemot::AgeThresholds::kCount; ++i) sums.older_than[i] = reached[i];
  const int64_t now = 10000;
  struct Case {
    // The most bytes that may remain of the 1000.
    uint64_t limit;
    // Index of the threshold chosen, or -1 when even the youngest does not free enough.
    int level;
    int64_t cut_off;
  } cases[] = {
      {0, 4, now - 100},    // no limit: the age limit
      {900, 4, now - 100},  // 1000 - 100 fits
      {899, 3, now - 76},   // 1000 - 200 fits
      {700, 2, now - 61},   // 1000 - 300
      {600, 1, now - 50},   // 1000 - 400
      {400, 0, now - 38},   // 1000 - 600
      {399, -1, now},       // nothing fits: now
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    // With limit 899, level 4 leaves 900, which is one too many; level 3 leaves 800 and fits, so
    // the cut-off is 10000 - 76 = 9924. With 399, level 0 still leaves 400, so the answer is -1.
    EXPECT_EQ(NSquemot::ChoosePurgeLevel(c.limit, 1000, sums), c.level);
    EXPECT_EQ(NSquemot::ChoosePurgeCutOff(now, c.limit, 1000, sums), c.cut_off);
  }
}

TEST(KeyedCacheQueryKey, KeysDifferingInCallerRoleOrTextAreDistinct) {
  const QueryKey base{42, 3, u"select 1"};
  // Each key differs from the base in one part. The last has just a blank more, so the text is
  // compared as it stands, without trimming.
  const QueryKey others[] = {{43, 3, u"select 1"}, {42, 4, u"select 1"}, {42, 3, u"select 2"}, {42, 3, u"select 1 "}};
  for (const QueryKey& other : others) {
    EXPECT_FALSE(other == base);
    // Different hashes are not a rule for unequal keys, but these few are expected not to collide.
    EXPECT_NE(other.Hash(), base.Hash());
  }
  EXPECT_EQ((QueryKey{42, 3, u"select 1"}).Hash(), base.Hash());

  ItemGraph graph(0);
  QueryResultCache cache(graph.context);
  std::vector<NSquemot::QueryResultEntry*> entries;
  entries.reserve(4);
  // Four of the five keys are used, with the base first, so its entry is at index 0 for the lookup
  // below.
  for (const QueryKey& key : {base, others[0], others[1], others[2]}) {
    const auto found = cache.Acquire(key);
    EXPECT_EQ(found.hold, NSquemot::LookupHold::kCreated);
    entries.push_back(found.entry);
    (void)found.entry->UnlockWrite();
  }
  EXPECT_EQ(cache.EntryCount(), 4U);
  // Built anew from its own text: the entry is found by value, not by the address of the key.
  const auto again = cache.Acquire(QueryKey{42, 3, u"select 1"});
  EXPECT_EQ(again.entry, entries[0]);
  again.entry->UnlockRead();
}

// The purge walk meets a writer waiting for the cache's lock (kept out by
// another reader) after its first document. The documents were used just
// now, so the walk takes nothing and only the give-way shows.
TEST(DocumentCachePurge, GivesWayToAWaitingWriterAsItsFlagsSay) {
  // Mode 0 passes a flag and returns early with it set, mode 1 passes none and waits for the
  // writer, and mode 2 carries on past the writer.
  for (const int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode == 0 ? "with an interruption flag" : mode == 1 ? "without a flag" : "ignoring writers");
    ItemGraph graph(20);
    DocumentCache& cache = *graph.cache;
    // Holds the cache's read lock from another thread, so the writer started next stays waiting
    // while the purge runs.
    test_support::LockHolderThread reader([&] { cache.LockRead(); }, [&] { cache.UnlockRead(); });
    std::atomic<bool> written{false};
    std::thread writer([&] {
      cache.LockWrite();
      written = true;
      cache.UnlockWrite();
    });
    while (cache.Guard() == 0) std::this_thread::yield();
    std::thread reader_gone;
    // Without a flag the purge waits for the writer, and the writer waits for the reader. The
    // reader must therefore leave from a further thread while the purge is running, or none of
    // them would get on. The delay gives the purge time to start first.
    if (mode == 1) {
      reader_gone = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reader.Release();
      });
    }
    bool interrupted = false;
    (void)cache.Purge(1, mode == 0 ? &interrupted : nullptr, mode == 2);
    // Read straight after the purge and before the reader is released below, as the writer would
    // get its turn then in the other modes too.
    const bool written_before_return = written.load();
    if (mode == 1) reader_gone.join();
    // Must come before the join, since the writer cannot finish while the reader holds the lock.
    // In mode 1 this is the second release of the same holder.
    reader.Release();
    writer.join();
    EXPECT_EQ(interrupted, mode == 0);
    EXPECT_EQ(written_before_return, mode == 1) << "only the purge without a flag waits for the writer";
    EXPECT_EQ(cache.EntryCount(), 20U);
  }
}

// Links run across documents, from a current item and from a version item, so the clears also have
// to cope with data that is linked from elsewhere.
TEST(DocumentCacheClear, ClearsAnswerTheBytesFreedAndLeaveNothingOnceReleased) {
  ItemGraph graph(3, 2);
  ItemGraph::Link(graph.root(0), graph.root(1));
  ItemGraph::Link(graph.version(1, 1), graph.root(2));
  // Adds 1000, 2000 and 3000 bytes, so the sizes of the current items differ clearly.
  for (int i = 0; i < 3; ++i) graph.root(i)->AddMemory(int64_t{1000} * (i + 1));
  // Document 0 drops its versions: their items' sizes.
  const uint64_t versions_of_0 = graph.version(0, 1)->Size() + graph.version(0, 2)->Size();
  EXPECT_EQ(graph.documents[0]->DropVersions(), versions_of_0);
  EXPECT_TRUE(graph.documents[0]->versions().empty());
  // Document 2's items are held by a reader: cleared, they wait.
  DocumentItem* held = graph.root(2);
  ASSERT_TRUE(held->TryLockRead());
  // Summed beforehand, because the clear deletes the version items.
  const uint64_t versions_of_2 = graph.version(2, 1)->Size() + graph.version(2, 2)->Size();
  // The answer counts bytes actually freed; the root, still read-held, adds nothing yet.
  EXPECT_EQ(graph.documents[2]->ClearItems(), versions_of_2) << "the held root waits";
  EXPECT_EQ(graph.documents[2]->current_item(), nullptr);
  // One entry waits, the held root; the two versions are gone.
  EXPECT_EQ(graph.documents[2]->release_list().ReleaseListCount(), 1U);
  // Has to come before the clear of the cache, or the root and its document could not be deleted
  // by it.
  held->ReleaseReadLock();
  // The cache's clear frees what is left once nothing is held.
  const uint64_t freed = graph.cache->Clear();
  EXPECT_GT(freed, 0U);
  EXPECT_EQ(graph.cache->EntryCount(), 0U);
  EXPECT_EQ(graph.cache->ReleaseListCount(), 0U);
  // The pointers in this list lead to documents that have just been deleted.
  graph.documents.clear();
}

// A reader that found document 1 before its removal builds its item after
// the removal's unload and links document 2's item, which its read held
// while document 2 was removed too. The older item of document 1 links that
// item as well: retired data in a cycle that only goes once the late item
// counts as retired.
TEST(DocumentCacheClear, AnItemBuiltInARemovedDocumentGoesWithIt) {
  ItemGraph graph(2);
  ItemGraph::Link(graph.root(0), graph.root(1));
  // Document 1 exists already, so this takes a read hold, which keeps it alive through its removal
  // and is given back near the end.
  Document* found = graph.cache->GetOrAddDocument(1);
  ASSERT_EQ(found, graph.documents[0]);
  ASSERT_TRUE(graph.cache->Remove(1));
  ASSERT_EQ(found->current_item(), nullptr);
  // The slot was emptied by the removal, so the call builds a new item and answers it
  // write-locked.
  DocumentItem* late = found->LockCurrent();
  ASSERT_NE(late, nullptr);
  ASSERT_TRUE(late->IsWriteLockedByMe()) << "built by this call";
  EXPECT_EQ(found->current_item(), nullptr) << "the removed document's slot stays empty";
  // The new item goes straight onto the release list, since the document it belongs to is retired
  // and no later removal would put it there.
  EXPECT_TRUE(late->IsListed());
  DocumentItem* linked = graph.root(1);
  // Keeps item 2 alive while its document is removed, so that it can still be linked afterwards.
  ASSERT_TRUE(linked->TryLockRead());
  ASSERT_TRUE(graph.cache->Remove(2));
  ItemGraph::Link(late, linked);
  // Let go after the link is made and not before: without the hold the item could be deleted
  // first.
  linked->ReleaseReadLock();
  (void)late->ReleaseWriteLock();
  // The last hold on document 1. From here nothing is in use, and the clear and purge that follow
  // can delete both documents.
  found->UnlockRead();
  (void)graph.cache->Clear();
  (void)graph.cache->Purge(true);
  EXPECT_EQ(graph.cache->ReleaseListCount(), 0U) << "retired documents left behind";
  graph.documents.clear();
}

}  // namespace
}  // namespace vantorel
