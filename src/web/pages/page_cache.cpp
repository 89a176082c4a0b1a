/*
 * Keeps file contents in a map by path and hands them out as holds that own a read or write lock
 * on the entry. A caller fills a new entry under its write hold, then downgrades or releases it.
 * Entries leave the map under the cache's write lock and are passed to Retire after that lock is
 * given up, so that holders can finish with them.
 */
#include "web/pages/page_cache.h"

#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/cache/cache_lookup.h"
#include "foundation/text/utf.h"
#include "server_core/settings/server_settings.h"
#include "web/pages/read_only_file.h"

namespace vantorel {

CachedFile::CachedFile(std::u16string path) : path_(std::move(path)) {}

bool CachedFile::Fill(const ReadOnlyFile& file, uint64_t size) {
  // Taken before the bytes: a file written during the read then carries the older time, which a
  // verifying purge can tell from the one on disk.
  const std::optional<int64_t> last_write = file.LastWrite();
  if (!last_write) return false;
  std::unique_ptr<char[]> content;
  if (size != 0) {
    content = std::make_unique_for_overwrite<char[]>(size);
    if (!file.ReadAt(content.get(), size, 0)) return false;
  }
  // Nothing in the entry changes until the whole read has succeeded. For size 0 the content stays
  // null.
  content_ = std::move(content);
  size_.store(size, std::memory_order_relaxed);
  last_write_.store(*last_write, std::memory_order_relaxed);
  return true;
}

// The source is left empty, so its destructor unlocks nothing.
PageHold::PageHold(PageHold&& other) noexcept : entry_(std::exchange(other.entry_, nullptr)), kind_(other.kind_) {}

PageHold& PageHold::operator=(PageHold&& other) noexcept {
  if (this != &other) {
    Release();
    entry_ = std::exchange(other.entry_, nullptr);
    kind_ = other.kind_;
  }
  return *this;
}

void PageHold::Downgrade() {
  // A re-entered hold rests on a write hold the caller already had; downgrading it would take the
  // write right from that outer hold.
  if (entry_ == nullptr || kind_ != Kind::kCreated) return;
  entry_->DowngradeToRead();
  kind_ = Kind::kRead;
}

void PageHold::Release() {
  if (entry_ == nullptr) return;
  if (kind_ == Kind::kRead) {
    entry_->UnlockRead();
  } else {
    entry_->UnlockWrite();
  }
  // Makes a second release harmless, such as the destructor's after an explicit call.
  entry_ = nullptr;
}

// No size limit until the web server sets one.
PageCache::PageCache(const ServerSettings& settings)
    : LimitedAbstractCache(0, kPageAgeLimit), entries_(8), settings_(settings) {
  entries_.max_load_factor(1.0F);
}

PageCache::~PageCache() { (void)Clear(); }

CachedFile* PageCache::Lookup(std::u16string_view path) const {
  const auto it = entries_.find(path);
  return it == entries_.end() ? nullptr : it->second.get();
}

// Turns a lookup result into the matching hold and keeps the statistics: a read hold records a hit
// interval, a created entry a miss, a re-entered one neither.
PageHold PageCache::HoldOf(const NSquemot::LookupResult<CachedFile>& found) {
  switch (found.hold) {
    case NSquemot::LookupHold::kRead:
      RecordHitInterval(found.previous_access);
      return PageHold(found.entry, PageHold::Kind::kRead);
    case NSquemot::LookupHold::kReentered:
      WaitStatistics();
      return PageHold(found.entry, PageHold::Kind::kReentered);
    case NSquemot::LookupHold::kCreated:
      RecordMiss();
      break;
  }
  WaitStatistics();
  return PageHold(found.entry, PageHold::Kind::kCreated);
}

PageHold PageCache::Find(std::u16string_view path) {
  const NSquemot::LookupResult<CachedFile> found =
      NSquemot::FindExistingEntry<CachedFile>(*this, [&] { return Lookup(path); });
  if (found.entry == nullptr) {
    RecordMiss();
    return PageHold();
  }
  return HoldOf(found);
}

PageHold PageCache::Acquire(std::u16string_view path, PageKind kind) {
  // Both kinds are plain files until compiled pages exist.
  (void)kind;
  return HoldOf(NSquemot::FindOrCreateEntry<CachedFile>(
      *this, [&] { return Lookup(path); },
      [&] {
        auto entry = std::make_unique<CachedFile>(std::u16string(path));
        CachedFile* created = entry.get();
        // The key views the path inside the heap-allocated entry, so it stays valid when the
        // owning pointer moves into the map.
        entries_.emplace(created->path(), std::move(entry));
        return created;
      }));
}

bool PageCache::Remove(std::u16string_view path) {
  std::unique_ptr<CachedFile> entry;
  LockWritePreferred();
  const auto it = entries_.find(path);
  if (it != entries_.end()) {
    // Moved out first, since erasing an owning pointer would delete an entry that others may still
    // hold and whose path the key views.
    entry = std::move(it->second);
    entries_.erase(it);
  }
  UnlockWrite();
  if (entry == nullptr) return false;
  (void)Retire(std::move(entry));
  return true;
}

uint64_t PageCache::Clear() {
  std::unordered_map<std::u16string_view, std::unique_ptr<CachedFile>> entries;
  LockWrite();
  // The swap keeps the write lock short. Keys of the local map may dangle once their entries are
  // retired, so they must not be read.
  entries.swap(entries_);
  UnlockWrite();
  uint64_t freed = 0;
  for (auto& [path, entry] : entries) freed += Retire(std::move(entry));
  return freed + Purge(false);
}

bool PageCache::Outdated(CachedFile& entry, uint64_t max_file_size, bool verify) const {
  if (entry.Size() > max_file_size) return true;
  // An entry being filled (by this thread or another) has no time to compare
  // yet; the next purge looks at it.
  if (!verify || !entry.TryLockRead()) return false;
  const int64_t stored = entry.LastWrite();
  // The disk is asked without the entry's lock; the purge's read lock on the cache keeps the entry
  // in the map meanwhile.
  entry.UnlockRead();
  const ReadOnlyFile file(NSquemot::ToUtf8(entry.path()));
  const std::optional<int64_t> on_disk = file.LastWrite();
  return !on_disk || *on_disk != stored;
}

uint64_t PageCache::PurgeByAge(int64_t cut_off) {
  if (cut_off == 0) cut_off = PurgeCutOff();
  const uint64_t max_file_size = settings_.max_file_size;
  const bool verify = (settings_.FlagByteValue(FlagByte::kCache) & flag::kCacheverifyMask) != 0;
  // Decided under the read hold, so that the file checks do not keep
  // acquires out; taken out under the write hold when still in place.
  std::vector<std::pair<std::u16string, const CachedFile*>> doomed;
  LockRead();
  for (const auto& [path, entry] : entries_) {
    // With a cut-off of 1000, an entry last used at 1000 goes and one used at 1001 stays unless it
    // is outdated.
    if (entry->LastAccess() <= cut_off || Outdated(*entry, max_file_size, verify)) {
      // The path is copied because the entry may be gone once the read lock is released; the
      // pointer serves for comparison and is not followed.
      doomed.emplace_back(path, entry.get());
    }
  }
  UnlockRead();
  if (doomed.empty()) return Purge(false);
  std::vector<std::unique_ptr<CachedFile>> old;
  LockWrite();
  for (const auto& [path, seen] : doomed) {
    const auto it = entries_.find(path);
    // Between the two locks another thread may have removed the entry or filed a new one under the
    // same path, which must stay.
    if (it == entries_.end() || it->second.get() != seen) continue;
    old.push_back(std::move(it->second));
    entries_.erase(it);
  }
  UnlockWrite();
  uint64_t freed = 0;
  for (std::unique_ptr<CachedFile>& entry : old) freed += Retire(std::move(entry));
  return freed + Purge(false);
}

uint64_t PageCache::SizeByAge(int64_t now, NSquemot::AgeSums* sums) { return SizeOfEntriesByAge(entries_, now, sums); }

uint64_t PageCache::EntryCount() { return CountEntries(entries_); }

}  // namespace vantorel
