#include "users/message_cache.h"

namespace vantorel {

MessageCache::~MessageCache() {
  LockWrite();
  for (auto& [key, entry] : messages_) {
    entry.subject = std::u16string();
    entry.text = std::u16string();
  }
  UnlockWrite();
  messages_.clear();
}

void MessageCache::Put(int64_t key, MessageEntry entry) {
  LockWrite();
  messages_.insert_or_assign(key, std::move(entry));
  UnlockWrite();
}

uint64_t MessageCache::MessageCount() {
  LockRead();
  const uint64_t count = messages_.size();
  UnlockRead();
  return count;
}

void SetMessageWaitFlag(MessageCache& messages, uint8_t flag) { messages.set_wait_flag(flag); }

}  // namespace vantorel
