#include "documents/document_cache.h"

#include <vector>

#include "documents/document.h"
#include "documents/document_context.h"

namespace vantorel {

DocumentCache::DocumentCache(DocumentType& type, DocumentContext* context)
    : documents_(8), type_(type), context_(context) {
  documents_.max_load_factor(1.0F);
}

LockWaitRegistry* DocumentCache::lock_waits() const {
  return context_ != nullptr ? context_->DocumentLockWaits() : nullptr;
}

DocumentCache::~DocumentCache() { (void)Clear(); }

Document& DocumentCache::FileNew(std::int64_t dkey, std::unique_ptr<Document> document) {
  Document& built = *document;
  LockWrite();
  const bool filed = documents_.try_emplace(dkey, std::move(document)).second;
  UnlockWrite();
  created_count_.fetch_add(1, std::memory_order_relaxed);
  // A key already taken keeps its document; the new one waits on the
  // release list until its creator lets go.
  if (!filed) (void)Retire(std::move(document));
  return built;
}

Document* DocumentCache::Find(std::int64_t dkey) {
  NSquemot::ScopedReadHold hold(*this);
  const auto it = documents_.find(dkey);
  return it != documents_.end() ? it->second.get() : nullptr;
}

uint64_t DocumentCache::Clear() {
  std::unordered_map<std::int64_t, std::unique_ptr<Document>> documents;
  LockWrite();
  documents.swap(documents_);
  UnlockWrite();
  uint64_t freed = 0;
  for (auto& [key, document] : documents) freed += Retire(std::move(document));
  return freed + Purge(false);
}

uint64_t DocumentCache::PurgeByAge(int64_t cut_off) {
  std::vector<std::unique_ptr<Document>> old;
  LockWrite();
  for (auto it = documents_.begin(); it != documents_.end();) {
    if (it->second->LastAccess() <= cut_off && it->second->CanDelete()) {
      old.push_back(std::move(it->second));
      it = documents_.erase(it);
    } else {
      ++it;
    }
  }
  UnlockWrite();
  uint64_t freed = 0;
  for (std::unique_ptr<Document>& document : old) freed += Retire(std::move(document));
  return freed + Purge(false);
}

uint64_t DocumentCache::SizeByAge(int64_t now, NSquemot::AgeSums* sums) {
  return SizeOfEntriesByAge(documents_, now, sums);
}

}  // namespace vantorel
