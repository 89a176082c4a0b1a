#pragma once
// A sized cache entry for the cache tests that reports its deletion.
#include <atomic>
#include <cstdint>

#include "foundation/cache/cache_entry.h"

namespace NSquemot::test_support {

struct TestEntry : SizedCacheEntry {
  explicit TestEntry(uint64_t size, std::atomic<int>* deletions = nullptr) : size(size), deletions(deletions) {
    UnlockWrite();  // filled: released by its creator
  }
  ~TestEntry() override {
    if (deletions != nullptr) deletions->fetch_add(1);
  }
  const char* Data() const override { return nullptr; }
  uint64_t Length() const override { return size; }
  uint64_t Size() const override { return size; }
  void SetPins(int32_t pins) { pin_count_.store(pins); }

  uint64_t size;
  std::atomic<int>* deletions;
};

}  // namespace NSquemot::test_support
