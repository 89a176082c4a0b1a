#include "documents/visited_items.h"

#include <memory>

namespace vantorel {
namespace {

constexpr std::size_t kVisitedInitialSlots = 64;

std::size_t VisitedHashOf(const DocumentItem* item) {
  // Fibonacci hashing of the address; its low bits are alignment.
  return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(item) >> 4) * 0x9E3779B97F4A7C15ULL);
}

struct VisitedPool {
  std::vector<std::unique_ptr<VisitedItems>> free_sets;
};

VisitedPool& ThreadVisitedPool() {
  thread_local VisitedPool pool;
  return pool;
}

}  // namespace

std::size_t VisitedItems::SlotOf(const DocumentItem* item) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = (VisitedHashOf(item) >> 20) & mask;
  while (slots_[slot] != nullptr && slots_[slot] != item) slot = (slot + 1) & mask;
  return slot;
}

bool VisitedItems::Contains(const DocumentItem* item) const {
  if (slots_.empty()) return false;
  return slots_[SlotOf(item)] == item;
}

bool VisitedItems::Add(DocumentItem* item) {
  if ((order_.size() + 1) * 2 > slots_.size()) Grow();
  const std::size_t slot = SlotOf(item);
  if (slots_[slot] == item) return false;
  slots_[slot] = item;
  order_.push_back(item);
  return true;
}

void VisitedItems::Grow() {
  const std::size_t size = slots_.empty() ? kVisitedInitialSlots : slots_.size() * 2;
  slots_.assign(size, nullptr);
  for (DocumentItem* item : order_) slots_[SlotOf(item)] = item;
}

void VisitedItems::Clear() {
  // Only the slots in use are reset, so clearing costs the set's size. The
  // latest first: an item's probe run holds only items added before it, so
  // each is still found where it sits.
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) slots_[SlotOf(*it)] = nullptr;
  order_.clear();
}

ThreadVisitedItems::ThreadVisitedItems() {
  VisitedPool& pool = ThreadVisitedPool();
  if (pool.free_sets.empty()) pool.free_sets.push_back(std::make_unique<VisitedItems>());
  set_ = pool.free_sets.back().release();
  pool.free_sets.pop_back();
}

ThreadVisitedItems::~ThreadVisitedItems() {
  set_->Clear();
  ThreadVisitedPool().free_sets.emplace_back(set_);
}

}  // namespace vantorel
