#pragma once
// Documents of one type whose root (and version) items link each other as a
// test draws it, in a cache that reaches a lock-wait registry of its own;
// the lock words of an item as one comparable value; and a thread that takes
// a lock, keeps it until told, and then lets it go.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <semaphore>
#include <thread>
#include <vector>

#include "document_fixture.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/document_context.h"
#include "documents/lock_wait_registry.h"
#include "foundation/thread/current_thread.h"

namespace vantorel::test_support {

class LockTestContext : public DocumentContext {
 public:
  uint64_t QueryCacheCapacity() const override { return 0; }
  LockWaitRegistry* DocumentLockWaits() const override { return &registry; }

  mutable LockWaitRegistry registry;
};

// The words of an item as the tables compare them. `owner` is 0 (none), 1
// (the test's thread) or 2 (another thread).
struct ItemWords {
  int32_t readers = 0;
  int32_t guard = 0;
  int owner = 0;
  int32_t item_pins = 0;
  int32_t document_pins = 0;

  bool operator==(const ItemWords&) const = default;
  static ItemWords Of(const DocumentItem& item, uint32_t me = NSquemot::CurrentThreadId()) {
    const uint32_t owner = item.Owner();
    return {item.ReaderCounter(), item.Guard(), owner == 0 ? 0 : (owner == me ? 1 : 2), item.PinCount(),
            item.document().PinCount()};
  }
};

inline std::ostream& operator<<(std::ostream& out, const ItemWords& words) {
  return out << "{readers " << words.readers << ", guard " << words.guard << ", owner " << words.owner << ", item pins "
             << words.item_pins << ", document pins " << words.document_pins << "}";
}

inline constexpr ItemWords kIdleItem{};

struct ItemGraph {
  // `documents` documents, keys 1.., each with a current root item and
  // `versions` history items (version numbers 1..), all idle.
  explicit ItemGraph(int documents, int versions = 0) {
    cache = std::make_unique<DocumentCache>(*fixture.type, &context);
    this->documents.reserve(static_cast<std::size_t>(documents));
    for (int i = 0; i < documents; ++i) {
      Document& document = cache->FileNew(i + 1, std::make_unique<Document>(*cache, i + 1));
      (void)document.UnlockWrite();
      DocumentItem* root = document.LockCurrent();
      (void)root->ReleaseWriteLock();
      for (int v = 1; v <= versions; ++v) {
        document.versions()[v].version_key = v;
        DocumentItem* version = document.LockVersion(v);
        (void)version->ReleaseWriteLock();
      }
      this->documents.push_back(&document);
    }
  }
  ~ItemGraph() {
    // Links go in pairs; unlink everything before the items go. Documents
    // a test purged or removed are gone already.
    for (std::size_t i = 0; i < documents.size(); ++i) {
      if (cache->Find(static_cast<std::int64_t>(i) + 1) != documents[i]) continue;
      for (DocumentItem* item : ItemsOf(*documents[i])) {
        while (!item->links_to().empty()) Unlink(item, item->links_to().begin()->first);
      }
    }
  }

  static std::vector<DocumentItem*> ItemsOf(Document& document) {
    std::vector<DocumentItem*> items;
    items.reserve(1 + document.versions().size());
    if (document.current_item() != nullptr) items.push_back(document.current_item());
    for (auto& [number, version] : document.versions()) {
      if (version.item != nullptr) items.push_back(version.item.get());
    }
    return items;
  }

  DocumentItem* root(int i) const { return documents[i]->current_item(); }
  DocumentItem* version(int i, int v) const { return documents[i]->versions().at(v).item.get(); }

  static void Link(DocumentItem* from, DocumentItem* to) {
    from->LinkTo(to);
    to->LinkFrom(from);
  }
  static void Unlink(DocumentItem* from, DocumentItem* to) {
    from->UnlinkTo(to, 0);
    to->UnlinkFrom(from, 0);
  }

  DocumentFixture fixture;
  LockTestContext context;
  std::unique_ptr<DocumentCache> cache;
  std::vector<Document*> documents;
};

// Runs `take` on a thread of its own, answers once it has run, and runs
// `release` on that thread when Release is called (or at destruction).
class LockHolderThread {
 public:
  LockHolderThread(std::function<void()> take, std::function<void()> release)
      : thread_([this, take = std::move(take), release = std::move(release)] {
          id_.store(NSquemot::CurrentThreadId());
          take();
          taken_.release();
          release_.acquire();
          release();
          released_.release();
        }) {
    taken_.acquire();
  }
  ~LockHolderThread() { Release(); }
  LockHolderThread(const LockHolderThread&) = delete;
  LockHolderThread& operator=(const LockHolderThread&) = delete;

  void Release() {
    if (!thread_.joinable()) return;
    release_.release();
    released_.acquire();
    thread_.join();
  }
  uint32_t id() const { return id_.load(); }

 private:
  std::atomic<uint32_t> id_{0};
  std::binary_semaphore taken_{0};
  std::binary_semaphore release_{0};
  std::binary_semaphore released_{0};
  std::thread thread_;
};

}  // namespace vantorel::test_support
