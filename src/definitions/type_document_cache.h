#pragma once
// What a document type needs of the document store: the cache of the loaded
// documents of the type and the handle of one loaded document. The store
// implements both and installs a cache factory in the definition context;
// until then types are built without a cache.
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/cache/cache_statistics.h"
#include "foundation/log/general_log.h"

namespace vantorel {

class DocumentType;
class FileReferenceChecker;
class RequestContext;

// One loaded document as the save preparation holds it.
class CachedDocument {
 public:
  CachedDocument() = default;
  CachedDocument(const CachedDocument&) = delete;
  CachedDocument& operator=(const CachedDocument&) = delete;

  // Adds one pin to the document.
  virtual void AddRef() = 0;
  // Removes one pin from the document.
  virtual void Release() = 0;
  // Releases the calling thread's read hold on the document and on the items
  // it links that no other thread holds for writing.
  virtual void ReleaseReadLockTree() = 0;
  // Whether the calling thread holds the document for writing.
  virtual bool IsWriteLockedByMe() const = 0;

 protected:
  ~CachedDocument() = default;
};

class TypeDocumentCache {
 public:
  TypeDocumentCache() = default;
  TypeDocumentCache(const TypeDocumentCache&) = delete;
  TypeDocumentCache& operator=(const TypeDocumentCache&) = delete;
  virtual ~TypeDocumentCache() = default;

  // Drops every loaded document; the first step of destroying the type.
  virtual void ReleaseContent() = 0;
  // Gets the document with `key` for the request (passed through, never read
  // here), loading it when needed, pinned; tells in `read_hold` whether it
  // took a read hold. False on a load error (reported into `log`); true with
  // a null document when there is none.
  [[nodiscard]] virtual bool Acquire(RequestContext* request, int64_t key, CachedDocument*& document,
                                     NSquemot::GeneralLog& log, bool& read_hold) = 0;
  // Drops the documents last used at or before `cut_off` (0: the cache
  // chooses it) that nobody holds; answers the bytes freed. Unless `force`,
  // the purge gives way to a thread waiting for the cache's lock before it
  // has finished, and then sets `stopped_early` (it never clears it), so that
  // the caller comes back for the rest.
  virtual uint64_t Purge(int64_t cut_off, bool& stopped_early, bool force) = 0;
  // Empties the cache: what nobody holds goes at once, the rest once its
  // holders let go; answers the bytes freed now.
  virtual uint64_t Clear() = 0;
  // The cache's statistics now, as differences to `earlier` when given; a
  // cache that keeps none answers zeros.
  virtual void StatisticsDelta(NSquemot::StatRecord& out, const NSquemot::StatRecord* /*earlier*/) {
    out = NSquemot::StatRecord{};
  }
  // What checks links into the files of the type's documents; null when the
  // cache checks none.
  virtual FileReferenceChecker* FileReferences() { return nullptr; }
};

// Makes the cache of a type being constructed.
using DocumentCacheFactory = std::function<std::unique_ptr<TypeDocumentCache>(DocumentType& owner)>;

}  // namespace vantorel
