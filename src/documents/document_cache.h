#pragma once
// The loaded documents of one document type by their key. This is the part
// the model needs: new documents file themselves here under the cache's
// write lock, and the cache counts them. Documents leaving the map while
// still held wait on the cache's release list until idle.
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "documents/item_statistics.h"
#include "foundation/cache/sized_abstract_cache.h"

namespace vantorel {

class Document;
class DocumentContext;
class DocumentType;
class LockWaitRegistry;

class DocumentCache final : public NSquemot::SizedAbstractCache {
 public:
  // Without a context (or a context without a registry) no thread is ever
  // registered, so no lock wait is recorded and nobody is made to give up.
  explicit DocumentCache(DocumentType& type, DocumentContext* context = nullptr);
  DocumentCache(const DocumentCache&) = delete;
  DocumentCache& operator=(const DocumentCache&) = delete;
  ~DocumentCache() override;

  // Files `document` under `dkey` unless a document of that key is there
  // already, which stays; the refused one is retired. Answers the filed
  // document. Counts a created document.
  Document& FileNew(std::int64_t dkey, std::unique_ptr<Document> document);
  // The document of `dkey`, or null. The caller takes its own hold.
  Document* Find(std::int64_t dkey);

  uint64_t Clear() override;
  uint64_t PurgeByAge(int64_t cut_off) override;
  uint64_t SizeByAge(int64_t now, NSquemot::AgeSums* sums) override;
  uint64_t EntryCount() { return CountEntries(documents_); }

  std::uint64_t created_count() const { return created_count_.load(std::memory_order_relaxed); }
  DocumentType& type() const { return type_; }
  // The instance's lock-wait registry, or null.
  LockWaitRegistry* lock_waits() const;
  ItemHitStatistics& item_statistics() { return item_statistics_; }

 private:
  std::unordered_map<std::int64_t, std::unique_ptr<Document>> documents_;  // lock words
  std::atomic<std::uint64_t> created_count_{0};
  ItemHitStatistics item_statistics_;
  DocumentType& type_;
  DocumentContext* context_;
};

}  // namespace vantorel
