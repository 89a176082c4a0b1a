#pragma once
// What a document type needs of the document store: the cache of the loaded
// documents of the type. The store implements it and installs a factory in the
// definition context; until then types are built without a cache.
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/log/general_log.h"

namespace vantorel {

class DocumentItem;
class DocumentType;
class RequestContext;

class TypeDocumentCache {
 public:
  TypeDocumentCache() = default;
  TypeDocumentCache(const TypeDocumentCache&) = delete;
  TypeDocumentCache& operator=(const TypeDocumentCache&) = delete;
  virtual ~TypeDocumentCache() = default;

  // Drops every loaded document; the first step of destroying the type.
  virtual void ReleaseContent() = 0;
  // Gets the document with `key`, loading it when needed, pinned; tells in
  // `read_hold` whether it took a read hold. False on a load error (reported
  // into `log`); true with a null document when there is none.
  [[nodiscard]] virtual bool Acquire(RequestContext& request, int64_t key, DocumentItem*& document,
                                     NSquemot::GeneralLog& log, bool& read_hold) = 0;
};

// Makes the cache of a type being constructed.
using DocumentCacheFactory = std::function<std::unique_ptr<TypeDocumentCache>(DocumentType& owner)>;

}  // namespace vantorel
