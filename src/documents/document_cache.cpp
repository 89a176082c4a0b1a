/*
 * Keeps one document type's loaded documents in a map by key and hands them out locked, retires
 * them, purges them by age and reports statistics. The cache's own lock guards the map, while each
 * document has a lock of its own, which is waited for only after the map lock is let go. A
 * document leaves the map pinned, goes to the release list through RetireDocuments and is unloaded
 * there. Purge repeats PurgePass, which takes its cut-off times from the age limits and the sums
 * of CollectAgeSizes unless the caller gives one.
 */
#include "documents/document_cache.h"

#include <algorithm>
#include <ctime>
#include <thread>

#include "documents/document.h"
#include "documents/document_context.h"
#include "documents/lock_wait_registry.h"
#include "documents/record_read_plans.h"
#include "documents/save/record_save_plans.h"
#include "foundation/cache/cache_lookup.h"
#include "foundation/thread/current_thread.h"

namespace vantorel {

// Each group gets sums built on its own thresholds. The initializers are written out one by one,
// so a new age group needs one more here.
DocumentAgeSums::DocumentAgeSums(const NSquemot::AgeThresholds (&limits)[kDocumentAgeGroups])
    : group{NSquemot::AgeSums(limits[0]), NSquemot::AgeSums(limits[1]), NSquemot::AgeSums(limits[2]),
            NSquemot::AgeSums(limits[3]), NSquemot::AgeSums(limits[4])} {}

DocumentCache::DocumentCache(DocumentType& type, DocumentContext* context)
    : documents_(8),
      read_plans_(std::make_unique<RecordReadPlans>()),
      save_plans_(std::make_unique<RecordSavePlans>()),
      type_(type),
      context_(context) {
  documents_.max_load_factor(1.0F);
  // By default history-version items and their role XML age out in half the time of the rest, 180
  // s against 360 s.
  SetAgeLimits(360, 360, 180, 360, 180);
}

// Clear runs in the destructor body, while the plans, statistics and other members that documents
// may reach during unloading still exist.
DocumentCache::~DocumentCache() { (void)Clear(); }

LockWaitRegistry* DocumentCache::lock_waits() const {
  return context_ != nullptr ? context_->DocumentLockWaits() : nullptr;
}

// The order of the parameters is the order of DocumentAgeGroup, because the array below is indexed
// by group.
void DocumentCache::SetAgeLimits(uint16_t documents, uint16_t current_items, uint16_t version_items,
                                 uint16_t current_role_xml, uint16_t version_role_xml) {
  const uint16_t limits[kDocumentAgeGroups] = {documents, current_items, version_items, current_role_xml,
                                               version_role_xml};
  for (int group = 0; group < kDocumentAgeGroups; ++group) {
    const NSquemot::AgeThresholds thresholds = NSquemot::AgeThresholds::For(limits[group]);
    for (int i = 0; i < NSquemot::AgeThresholds::kCount; ++i) {
      // Every threshold is an atomic of its own, so Thresholds can read them during a purge
      // without taking the cache's lock.
      age_limits_[group][i].store(thresholds.seconds[i], std::memory_order_relaxed);
    }
  }
}

NSquemot::AgeThresholds DocumentCache::Thresholds(int group) const {
  NSquemot::AgeThresholds thresholds;
  for (int i = 0; i < NSquemot::AgeThresholds::kCount; ++i) {
    thresholds.seconds[i] = age_limits_[group][i].load(std::memory_order_relaxed);
  }
  return thresholds;
}

uint16_t DocumentCache::AgeLimit() const { return Thresholds(kDocumentEntries).AgeLimit(); }

namespace {

// One hit group's numbers as differences to the earlier ones (when given),
// the mean taken out of the running one over the new hits, the deviation
// from the sum of squares. `Group` is StateCacheStats or ViewCacheStats.
template <typename Group>
void CacheGroupDelta(const ItemHitStatistics::Sample& now, const Group* earlier, Group& out) {
  // Without an earlier reading the running totals go out as they are. Such a record of totals is
  // what a later call needs as `earlier`, since the differences are taken from the running
  // counters.
  if (earlier == nullptr) {
    out.misses = now.misses;
    out.hits = now.hits;
    out.sumsq = now.sum_of_squares;
    out.avg = now.average_interval;
  } else {
    // Counters only grow; a reading below the earlier one counts as none.
    out.misses = now.misses > earlier->misses ? now.misses - earlier->misses : 0;
    out.hits = now.hits > earlier->hits ? now.hits - earlier->hits : 0;
    out.sumsq = now.sum_of_squares > earlier->sumsq ? now.sum_of_squares - earlier->sumsq : 0;
    out.avg = NSquemot::MeanTakenOut(now.hits, now.average_interval, earlier->hits, earlier->avg);
  }
  // Comes last because it works on the hits, mean and sum of squares just put into `out`, so it
  // describes the same span as they do.
  out.disperse = NSquemot::StatDeviation(out.hits, out.avg, out.sumsq);
}

}  // namespace

void DocumentCache::StatisticsDelta(NSquemot::StatRecord& out, const NSquemot::StatRecord* earlier) {
  // `out` is emptied before `earlier` is read, so the two must not be the same record.
  out = NSquemot::StatRecord{};
  const std::uint64_t loaded = created_count();
  out.loaded = earlier == nullptr ? loaded : (loaded > earlier->loaded ? loaded - earlier->loaded : 0);
  Snapshot(out.cache, earlier != nullptr ? &earlier->cache : nullptr);
  ItemHitStatistics& items = item_statistics_;
  const ItemHitStatistics::Sample current_items = items.Read(items.items());
  CacheGroupDelta(current_items, earlier != nullptr ? &earlier->state_cache : nullptr, out.state_cache);
  // The mean size, in items, of the current trees found again, over the
  // state-cache hits like the mean interval beside it.
  const std::uint64_t abssize = current_items.hits == 0 ? 0 : current_items.items_locked / current_items.hits;
  // With 12 items locked over 4 hits the running mean is 3. Against an earlier record, the share
  // of the earlier hits is taken out of it, as for the mean interval.
  out.abssize = earlier == nullptr
                    ? abssize
                    : NSquemot::MeanTakenOut(current_items.hits, abssize, earlier->state_cache.hits, earlier->abssize);
  CacheGroupDelta(items.Read(items.history_items()), earlier != nullptr ? &earlier->hist_state_cache : nullptr,
                  out.hist_state_cache);
  CacheGroupDelta(items.Read(items.current_role_xml()), earlier != nullptr ? &earlier->view_cache : nullptr,
                  out.view_cache);
  CacheGroupDelta(items.Read(items.history_role_xml()), earlier != nullptr ? &earlier->hist_view_cache : nullptr,
                  out.hist_view_cache);
  out.state_cache.timelimit = Thresholds(kCurrentItems).AgeLimit();
  out.hist_state_cache.timelimit = Thresholds(kVersionItems).AgeLimit();
  out.view_cache.timelimit = Thresholds(kCurrentRoleXml).AgeLimit();
  out.hist_view_cache.timelimit = Thresholds(kVersionRoleXml).AgeLimit();
}

void DocumentCache::RecordReaccess(std::int64_t seconds, std::int64_t now) {
  (void)RecordHitInterval(now - seconds, now);
}

// The reference is taken before the pointer is moved, so it stays good for a filed and for a
// refused document alike.
Document& DocumentCache::FileNew(std::int64_t dkey, std::unique_ptr<Document> document) {
  Document& built = *document;
  LockWrite();
  // try_emplace leaves its argument unmoved when the key is taken, which is why `document` can
  // still be handed to Retire below. A plain emplace would not promise that.
  const bool filed = documents_.try_emplace(dkey, std::move(document)).second;
  UnlockWrite();
  created_count_.fetch_add(1, std::memory_order_relaxed);
  // A key already taken keeps its document; the new one waits on the
  // release list until its creator lets go.
  if (!filed) (void)Retire(std::move(document));
  return built;
}

// A plain lookup: it counts neither hit nor miss and leaves the document's last access as it was.
Document* DocumentCache::Find(std::int64_t dkey) {
  NSquemot::ScopedReadHold hold(*this);
  const auto it = documents_.find(dkey);
  return it != documents_.end() ? it->second.get() : nullptr;
}

// Each round looks the key up afresh and ends with a held document, a newly created one, or null
// when this thread is to give way. Nothing found in one round is used in the next, because the
// document may have left the map in between.
Document* DocumentCache::GetOrAddDocument(std::int64_t dkey) {
  LockWaitRegistry* registry = lock_waits();
  const uint32_t me = NSquemot::CurrentThreadId();
  bool waited = false;
  for (;;) {
    Document* document = nullptr;
    NSquemot::LookupHold hold = NSquemot::LookupHold::kRead;
    uint32_t writer = 0;
    LockRead();
    const auto it = documents_.find(dkey);
    if (it != documents_.end()) {
      document = it->second.get();
      // A thread that already writes the document takes one more write level instead of a read
      // hold, so it must give back exactly one level later.
      if (document->IsWriteLockedByMe()) {
        (void)document->LockWrite();
        hold = NSquemot::LookupHold::kReentered;
      } else {
        while (!document->TryLockRead()) {
          // A failed try with no owner means the writer is only just coming or going, so it is
          // tried again at once. A known owner ends the loop, and the wait goes on outside the map
          // lock.
          writer = document->Owner();
          if (writer != 0) break;
          std::this_thread::yield();  // a writer between its two steps
        }
      }
    }
    // Let go before any waiting, so that the writer waited for can itself take the cache's lock,
    // for instance to remove a document.
    UnlockRead();
    if (writer != 0) {
      // Reports that this thread waits for `writer`. A true answer picks it to give way, and its
      // wait is cleared before the null return so that no stale entry stays behind.
      if (registry != nullptr && registry->CheckLockWait(me, writer)) {
        (void)registry->ClearLockWait(me);
        return nullptr;
      }
      waited = true;
      NSquemot::BackOffAfterContention();
      continue;
    }
    if (document == nullptr) {
      LockWrite();
      // Another thread may have filed the key between the read lock and this write lock.
      if (documents_.contains(dkey)) {  // filed meanwhile: take it like any other
        UnlockWrite();
        continue;
      }
      // Born write-held by this thread.
      auto created = std::make_unique<Document>(*this, dkey);
      document = created.get();
      // Filed while still empty: other threads that find it meet a writer and wait until its
      // creator has filled it or dropped it.
      documents_.emplace(dkey, std::move(created));
      UnlockWrite();
      created_count_.fetch_add(1, std::memory_order_relaxed);
      RecordMiss();
      hold = NSquemot::LookupHold::kCreated;
    } else if (document->IsListed()) {
      // The document went to the release list after it was found. Its hold is given back in the
      // kind it was taken, and the next round finds or creates the one now in the map.
      if (hold == NSquemot::LookupHold::kRead) {
        document->UnlockRead();
      } else {
        (void)document->UnlockWrite();
      }
      continue;
    }
    const std::int64_t previous_access = document->Touch(std::time(nullptr));
    if (waited && registry != nullptr) (void)registry->ClearLockWait(me);
    // Only a document found and read-held counts as accessed again; a created one was counted as a
    // miss, and a re-entered one is still the same use.
    if (hold == NSquemot::LookupHold::kRead) {
      const std::int64_t now = std::time(nullptr);
      RecordReaccess(now - previous_access, now);
    } else {
      WaitStatistics();
    }
    return document;
  }
}

// All documents are on the release list before the first is unloaded. The raw pointers stay good
// meanwhile because the callers pinned each document; the pin is dropped only after its unloading.
void DocumentCache::RetireDocuments(std::vector<std::unique_ptr<Document>>& removed) {
  std::vector<Document*> retired;
  retired.reserve(removed.size());
  for (std::unique_ptr<Document>& document : removed) {
    retired.push_back(document.get());
    AddEntry(std::move(document));
  }
  removed.clear();
  for (Document* document : retired) {
    document->UnloadAll();
    document->Unpin();
  }
}

bool DocumentCache::Remove(std::int64_t dkey) {
  std::vector<std::unique_ptr<Document>> removed;
  LockWritePreferred();
  const auto it = documents_.find(dkey);
  if (it != documents_.end()) {
    // Pinned before it leaves the map, so that it cannot count as idle on the release list before
    // RetireDocuments has unloaded it.
    it->second->Pin();
    removed.push_back(std::move(it->second));
    documents_.erase(it);
  }
  UnlockWrite();
  if (removed.empty()) return false;
  RetireDocuments(removed);
  return true;
}

uint64_t DocumentCache::Clear() {
  std::vector<std::unique_ptr<Document>> removed;
  LockWrite();
  removed.reserve(documents_.size());
  for (auto& [dkey, document] : documents_) {
    document->Pin();
    removed.push_back(std::move(document));
  }
  documents_.clear();
  UnlockWrite();
  RetireDocuments(removed);
  // Frees what is idle on the release list. Documents still held elsewhere stay there and are not
  // in the answer.
  return Purge(false);
}

uint64_t DocumentCache::CollectAgeSizes(DocumentAgeSums* sums, std::int64_t now) {
  uint64_t total = 0;
  LockRead();
  for (const auto& [dkey, document] : documents_) total += document->CollectAgeSizes(sums, now);
  UnlockRead();
  return total + TotalSize();
}

uint64_t DocumentCache::SizeByAge(int64_t now, NSquemot::AgeSums* sums) {
  if (sums == nullptr) return CollectAgeSizes(nullptr, now);
  // All five groups get the caller's thresholds, so that index i means the same age in each and
  // the sums can be added.
  const NSquemot::AgeThresholds limits[kDocumentAgeGroups] = {sums->thresholds, sums->thresholds, sums->thresholds,
                                                              sums->thresholds, sums->thresholds};
  DocumentAgeSums groups(limits);
  const uint64_t total = CollectAgeSizes(&groups, now);
  for (const NSquemot::AgeSums& group : groups.group) {
    for (int i = 0; i < NSquemot::AgeThresholds::kCount; ++i) sums->older_than[i] += group.older_than[i];
  }
  return total;
}

uint64_t DocumentCache::Purge(int64_t cut_off, bool* interrupted, bool ignore_writers) {
  uint64_t freed = 0;
  // `freed` adds up over the passes, and a repeated pass starts from the beginning of the map with
  // new cut-off times.
  while (!PurgePass(cut_off, ignore_writers, freed)) {
    if (interrupted != nullptr) {
      *interrupted = true;
      return freed;
    }
    NSquemot::BackOffAfterContention();
  }
  return freed;
}

bool DocumentCache::PurgePass(int64_t cut_off, bool ignore_writers, uint64_t& freed) {
  const std::int64_t now = std::time(nullptr);
  DocumentCutOffs cut_offs;
  // A given cut-off holds for all groups; 0 means each group gets its own.
  if (cut_off != 0) {
    std::fill(std::begin(cut_offs.at), std::end(cut_offs.at), cut_off);
  } else {
    NSquemot::AgeThresholds limits[kDocumentAgeGroups];
    for (int group = 0; group < kDocumentAgeGroups; ++group) limits[group] = Thresholds(group);
    DocumentAgeSums sums(limits);
    const uint64_t total = CollectAgeSizes(&sums, now);
    if (total == 0) return true;
    // One fraction of every group's limit, chosen by how full the cache is.
    NSquemot::AgeSums all(limits[kDocumentEntries]);
    // Added by level, not by age: one index may stand for 90 s in one group and 45 s in another,
    // as one level is chosen for all.
    for (const NSquemot::AgeSums& group : sums.group) {
      for (int i = 0; i < NSquemot::AgeThresholds::kCount; ++i) all.older_than[i] += group.older_than[i];
    }
    const int level = NSquemot::ChoosePurgeLevel(SizeLimit(), total, all);
    for (int group = 0; group < kDocumentAgeGroups; ++group) {
      // A negative level cuts at the present moment, so only the grace period still spares data.
      cut_offs.at[group] = level < 0 ? now : now - limits[group].seconds[level];
    }
  }
  // With cut-offs of now - 90 and now - 45, a document last used at now - 60 stays, being newer
  // than the earliest, but is still searched for items to purge, since a group with the later
  // cut-off may have some.
  const std::int64_t earliest = *std::min_element(std::begin(cut_offs.at), std::end(cut_offs.at));
  const std::int64_t latest = *std::max_element(std::begin(cut_offs.at), std::end(cut_offs.at));
  const std::int64_t grace = now - kDocumentPurgeGrace;

  std::vector<std::unique_ptr<Document>> removed;
  bool stopped = false;
  LockRead();
  for (auto it = documents_.begin(); it != documents_.end();) {
    Document* document = it->second.get();
    const std::int64_t used = document->LastAccess();
    bool erased = false;
    if (document->HoldsNoData() || (used <= earliest && used < grace)) {
      if (UpgradeToWrite()) {
        // Asked under the write lock, where no other thread can look the document up and take a
        // new hold. If it cannot go now, it stays for a later purge.
        if (document->CanDelete()) {
          document->Pin();
          removed.push_back(std::move(it->second));
          it = documents_.erase(it);
          erased = true;
        }
        DowngradeToRead();
      }
    } else if (document->oldest_item_access() <= latest && used < grace) {
      freed += document->PurgeItems(grace, cut_offs);
    }
    // erase has already moved the iterator on.
    if (!erased) ++it;
    // A writer waiting for the cache holds its guard: give way.
    if (!ignore_writers && Guard() != 0) {
      stopped = true;
      break;
    }
  }
  UnlockRead();
  // Also done after an early stop: the documents taken out so far are retired, and only the rest
  // of the walk is left undone.
  RetireDocuments(removed);
  freed += Purge(false);
  return !stopped;
}

}  // namespace vantorel
