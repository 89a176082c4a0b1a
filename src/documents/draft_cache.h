#pragma once
// The drafts of documents being edited, by their key: a size limit of
// 0xFFFFFFFF bytes, and a draft unused for 120 s may go.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "foundation/cache/cache_entry.h"
#include "foundation/cache/cache_lookup.h"
#include "foundation/cache/limited_abstract_cache.h"

namespace vantorel {

class DocumentContext;

inline constexpr uint16_t kDraftAgeLimit = 120;
inline constexpr uint64_t kDraftSizeLimit = 0xFFFFFFFF;

class DraftCache : public NSquemot::LimitedAbstractCache {
 public:
  explicit DraftCache(DocumentContext& context);
  DraftCache(const DraftCache&) = delete;
  DraftCache& operator=(const DraftCache&) = delete;
  // Clears the cache; held drafts stay on the release list until idle.
  ~DraftCache() override;

  // Takes the draft over under `key`, replacing (and retiring) any draft of
  // that key. The write holder who made the draft releases its hold when
  // done.
  void Insert(const std::string& key, std::unique_ptr<NSquemot::SizedCacheEntry> draft);
  // The draft of `key`, read-held; a new one (an empty draft list of text
  // chunks) or one the caller write-holds comes back write-held, as the
  // result's hold says. Never fails.
  NSquemot::LookupResult<NSquemot::SizedCacheEntry> Acquire(const std::string& key);
  // Retires the draft of `key`; its holders keep it until they let go. False
  // when the key has none.
  [[nodiscard]] bool Remove(const std::string& key);

  // Removes every draft: idle ones are deleted, held ones wait on the
  // release list. Answers the bytes freed.
  uint64_t Clear() override;
  // Drops the drafts last used at or before `cut_off` (0: now minus the age
  // limit) and the idle drafts of the release list; answers the bytes freed.
  uint64_t PurgeByAge(int64_t cut_off) override;
  uint64_t SizeByAge(int64_t now, NSquemot::AgeSums* sums) override;
  // Drafts in the key map.
  uint64_t EntryCount() override;

  DocumentContext& context() const { return context_; }

 private:
  std::unordered_map<std::string, std::unique_ptr<NSquemot::SizedCacheEntry>> drafts_;  // lock words
  DocumentContext& context_;
};

}  // namespace vantorel
