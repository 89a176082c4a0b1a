#pragma once
// The documents that the running calls of one service are working on. A call
// document lists them as <item pdk="KEY" type="TYPE" .../> (or with an end
// tag) inside a pdk-list element. Each call registers its items under a
// batch number of its own; an item another running call (or this one)
// already registered is cut out of the later call's text, so that no two
// calls work on one document at a time. When a call ends it releases its
// batch.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/crypto/string_key_hash.h"
#include "foundation/sync/basic_lock.h"

namespace vantorel {

// What a service call asks of its service's list.
class PdkListFilter {
 public:
  virtual ~PdkListFilter() = default;
  // Registers the items of `text` (`length` bytes, followed by one more
  // readable byte: when that byte is NUL it moves along with the text) and
  // removes those already registered; `length` shrinks by what was removed.
  // Answers the batch to release, or 0 when nothing was registered.
  virtual uint32_t Filter(char* text, uint32_t& length) = 0;
  // Forgets every item of `batch`; 0 does nothing.
  virtual void Release(uint32_t batch) = 0;
};

class UniquePdkList : public PdkListFilter {
 public:
  UniquePdkList();
  UniquePdkList(const UniquePdkList&) = delete;
  UniquePdkList& operator=(const UniquePdkList&) = delete;
  ~UniquePdkList() override;

  uint32_t Filter(char* text, uint32_t& length) override;
  void Release(uint32_t batch) override;

  // Document types that have registered items.
  size_t TypeCount();
  // Sets the batch counter, so that tests can show its wrap-around.
  void SetCounterForTesting(uint32_t value) { counter_.store(value); }

 private:
  using ItemMap = std::unordered_map<int64_t, uint32_t>;  // key -> batch
  using TypeMap = std::unordered_map<std::string, ItemMap, NSquemot::Crc64KeyHash, std::equal_to<>>;

  // The next batch number; 0 is skipped on wrap-around.
  uint32_t NextBatch();
  // The items of `type` that hold `key`, creating what is missing.
  ItemMap& ItemsOf(std::string_view type);

  std::atomic<uint32_t> counter_{0};
  NSquemot::BasicLock lock_;
  TypeMap types_;  // guarded by lock_; a type is there only while it has items
};

}  // namespace vantorel
