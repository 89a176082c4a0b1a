// One cache-trim pass over the document caches of the context's types: the
// bytes it frees, the passes it repeats while a purge gives way, and when it
// forces the purges.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <vector>

#include "app_context/app_context_fixture.h"
#include "documents/document.h"
#include "documents/document_cache.h"

namespace vantorel {
namespace {

using test_support::AppContextWorld;
using test_support::ScriptedTrimCache;

// The draft and the query result unused for longer than their age limits go
// with the documents the type caches purge.
TEST(CacheTrimPass, AddsEveryFreedByteToTheHostAndAnswersTheLow32Bits) {
  AppContextWorld world;
  world.GiveCache(world.AddType(u"orders")).purge_bytes = 0x100000005;  // beyond 32 bits
  world.GiveCache(world.AddType(u"invoices")).purge_bytes = 7;
  world.AddType(u"notes");
  const int64_t now = std::time(nullptr);
  world.context->draft_cache().Insert("old", std::make_unique<test_support::SizedDraft>(64, now - 1000));
  world.context->draft_cache().Insert("fresh", std::make_unique<test_support::SizedDraft>(32, now));
  world.context->query_result_cache().Insert("old", test_support::QueryResult("abc", now - 1000));

  EXPECT_EQ(world.context->TrimCachesThread(), 12u + 64u + 4u);

  EXPECT_EQ(world.host.trimmed.load(), 0x10000000Cu + 64u + 4u);
  EXPECT_EQ(world.context->draft_cache().EntryCount(), 1u);
  EXPECT_NE(world.context->State() & kAppContextTrimEnded, 0);
}

// helper_thread_count 2: a cache that keeps giving way is purged in passes 0
// to 3 unforced and forced in pass 4, the fifth, which ends the passes.
TEST(CacheTrimPass, RepeatsWhileAPurgeGivesWayAndForcesFromPassTwiceTheHelperCount) {
  AppContextWorld world;
  world.settings.helper_thread_count = 2;
  ScriptedTrimCache& busy = world.GiveCache(world.AddType(u"orders"));
  busy.give_ways = 1000;
  busy.purge_bytes = 10;
  ScriptedTrimCache& idle = world.GiveCache(world.AddType(u"invoices"));

  EXPECT_EQ(world.context->TrimCachesThread(), 50u);

  const std::vector<bool> expected = {false, false, false, false, true};
  EXPECT_EQ(busy.forces, expected);
  EXPECT_EQ(idle.forces, expected);  // every pass visits every type
  EXPECT_EQ(world.host.trimmed.load(), 50u);
}

TEST(CacheTrimPass, EndsAfterThePassInWhichNoPurgeGaveWay) {
  AppContextWorld world;
  world.settings.helper_thread_count = 8;
  ScriptedTrimCache& cache = world.GiveCache(world.AddType(u"orders"));
  cache.give_ways = 2;

  (void)world.context->TrimCachesThread();

  EXPECT_EQ(cache.forces, (std::vector<bool>{false, false, false}));
  EXPECT_NE(world.context->State() & kAppContextTrimEnded, 0);
}

// Files under `dkey` a document with its current root item, both last used
// at `used`, held by nobody.
void FileTrimTestDocument(DocumentCache& cache, int64_t dkey, int64_t used) {
  Document& document = cache.FileNew(dkey, std::make_unique<Document>(cache, dkey));
  (void)document.UnlockWrite();
  DocumentItem* root = document.LockCurrent();
  ASSERT_NE(root, nullptr);
  (void)root->ReleaseWriteLock();
  root->Touch(used);
  document.Touch(used);
}

// The context gives each type it builds a document cache of the store, and
// both ways of emptying caches reach it: the trim pass takes what its age
// limits let go (an old document with its item, one without data) and
// keeps the document used just now; ClearCaches takes everything.
TEST(CacheTrimPass, ReachesTheDocumentCacheTheContextGivesEachType) {
  struct Case {
    const char* name;
    std::function<uint64_t(AppContext&)> empty;
    uint64_t documents_left;
  };
  const Case cases[] = {
      {"trim pass", [](AppContext& context) { return uint64_t{context.TrimCachesThread()}; }, 1},
      {"clear", [](AppContext& context) { return context.ClearCaches(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppContextWorld world;
    auto* cache = dynamic_cast<DocumentCache*>(world.AddType(u"orders").documents.get());
    ASSERT_NE(cache, nullptr) << "the type has no cache of the store";
    const int64_t now = std::time(nullptr);
    FileTrimTestDocument(*cache, 1, now - 1000);
    FileTrimTestDocument(*cache, 2, now);
    (void)cache->GetOrAddDocument(3)->UnlockWrite();  // a document without data
    ASSERT_EQ(cache->EntryCount(), 3u);

    EXPECT_GT(c.empty(*world.context), 0u);

    EXPECT_EQ(cache->EntryCount(), c.documents_left);
    EXPECT_EQ(cache->Find(2) != nullptr, c.documents_left == 1);
    EXPECT_EQ(cache->ReleaseListCount(), 0u) << "nobody holds what left the map";
  }
}

}  // namespace
}  // namespace vantorel
