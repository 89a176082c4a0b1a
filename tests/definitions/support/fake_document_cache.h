#pragma once
// A document cache that records what the type asks of it.
#include <functional>
#include <memory>
#include <vector>

#include "definitions/nodes/document_type.h"
#include "definitions/type_document_cache.h"

namespace vantorel::test_support {

class FakeDocumentCache : public TypeDocumentCache {
 public:
  // `events` outlives the cache: it receives "release" (with whether the
  // type's tree was still there) and "destroy".
  FakeDocumentCache(DocumentType& owner, std::vector<std::string>& events) : owner_(owner), events_(events) {}
  ~FakeDocumentCache() override { events_.push_back("destroy"); }

  void ReleaseContent() override {
    events_.push_back(owner_.root_array ? "release with tree" : "release without tree");
  }
  bool Acquire(RequestContext* /*request*/, int64_t /*key*/, CachedDocument*& document, NSquemot::GeneralLog& /*log*/,
               bool& read_hold) override {
    document = nullptr;
    read_hold = false;
    return true;
  }
  // Holds nothing, so frees nothing.
  uint64_t Purge(int64_t /*cut_off*/, bool& /*stopped_early*/, bool /*force*/) override { return 0; }
  uint64_t Clear() override { return 0; }

 private:
  DocumentType& owner_;
  std::vector<std::string>& events_;
};

inline DocumentCacheFactory FakeCacheFactory(std::vector<std::string>& events) {
  return [&events](DocumentType& owner) -> std::unique_ptr<TypeDocumentCache> {
    return std::make_unique<FakeDocumentCache>(owner, events);
  };
}

}  // namespace vantorel::test_support
