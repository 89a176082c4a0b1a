#pragma once
// The set of items a tree walk has met: a small open-addressed set of item
// addresses that also keeps them in the order met. The walks of one thread
// borrow theirs from a per-thread pool, so that walking a tree that is
// already in memory allocates nothing once the pool has grown.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantorel {

class DocumentItem;

class VisitedItems {
 public:
  VisitedItems() = default;
  VisitedItems(const VisitedItems&) = delete;
  VisitedItems& operator=(const VisitedItems&) = delete;

  bool Contains(const DocumentItem* item) const;
  // False when the item was in the set already.
  bool Add(DocumentItem* item);
  void Clear();

  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  // The items in the order they were added.
  const std::vector<DocumentItem*>& items() const { return order_; }

 private:
  std::size_t SlotOf(const DocumentItem* item) const;
  void Grow();

  std::vector<DocumentItem*> slots_;  // null or an item; size a power of two
  std::vector<DocumentItem*> order_;
};

// A visited set borrowed from the calling thread's pool for one scope, empty
// when handed out. Nested scopes get sets of their own.
class ThreadVisitedItems {
 public:
  ThreadVisitedItems();
  ~ThreadVisitedItems();
  ThreadVisitedItems(const ThreadVisitedItems&) = delete;
  ThreadVisitedItems& operator=(const ThreadVisitedItems&) = delete;

  VisitedItems& operator*() const { return *set_; }
  VisitedItems* operator->() const { return set_; }

 private:
  VisitedItems* set_;
};

}  // namespace vantorel
