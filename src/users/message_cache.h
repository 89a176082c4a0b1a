#pragma once
// The internal messages of one user, ordered by their key, and the flag that
// the wait attributes of the messages action set.
#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "foundation/cache/absolute_abstract_cache.h"

namespace vantorel {

struct MessageEntry {
  std::u16string subject;
  std::u16string text;
};

class MessageCache : public NSquemot::AbsoluteAbstractCache {
 public:
  MessageCache() = default;
  MessageCache(const MessageCache&) = delete;
  MessageCache& operator=(const MessageCache&) = delete;
  // Frees the texts of every message under the write lock, then the map.
  ~MessageCache() override;

  // Under the write lock.
  void Put(int64_t key, MessageEntry entry);
  uint64_t MessageCount();

  uint8_t wait_flag() const { return wait_flag_.load(std::memory_order_acquire); }
  void set_wait_flag(uint8_t flag) { wait_flag_.store(flag, std::memory_order_release); }

 private:
  std::map<int64_t, MessageEntry> messages_;  // guarded by the lock words
  std::atomic<uint8_t> wait_flag_{0};
};

// Stores the flag that the messages action's wait attributes set.
void SetMessageWaitFlag(MessageCache& messages, uint8_t flag);

}  // namespace vantorel
