#pragma once
// The undelivered internal messages of one user, ordered by id, and the flag
// that the wait attributes of the messages action set.
#include <sql.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/cache/absolute_abstract_cache.h"

namespace vantorel {

class Database;
class UserContext;

// The longest message text, in UTF-16 units, and the largest data.
inline constexpr std::size_t kMessageTextMaximum = 900;
inline constexpr std::size_t kMessageDataMaximum = 6144;

struct UserMessage {
  bool avoid_join = false;
  int64_t id = 0;
  int64_t sender = 0;
  SQL_TIMESTAMP_STRUCT submitted{};
  // Zero when never handed out; else when it may be handed out again.
  SQL_TIMESTAMP_STRUCT hold_until{};
  std::optional<std::u16string> text;
  uint64_t type = 0;
  std::optional<std::vector<uint8_t>> data;
};

class MessageCache : public NSquemot::AbsoluteAbstractCache {
 public:
  MessageCache(int64_t recipient, UserContext& context) : recipient_(recipient), context_(context) {}
  MessageCache(const MessageCache&) = delete;
  MessageCache& operator=(const MessageCache&) = delete;
  // Frees the text and data of every message under the write lock, then the
  // map.
  ~MessageCache() override;

  // Reads the recipient's undelivered messages ("{call prgetmessages(?)}")
  // into the cache, on `database`, or without one on the instance's main
  // connection under its mutex. False, logged, when a step failed.
  [[nodiscard]] bool Load(Database* database);

  // Under the write lock.
  void Put(UserMessage message);
  // Under the read lock.
  uint64_t MessageCount();
  // A copy of the message with that id, under the read lock.
  std::optional<UserMessage> Find(int64_t id);

  int64_t recipient() const { return recipient_; }
  UserContext& context() const { return context_; }
  uint8_t wait_flag() const { return wait_flag_.load(std::memory_order_acquire); }
  void set_wait_flag(uint8_t flag) { wait_flag_.store(flag, std::memory_order_release); }

 private:
  [[nodiscard]] bool LoadFrom(Database& database);

  std::atomic<uint8_t> wait_flag_{0};
  const int64_t recipient_;
  std::map<int64_t, UserMessage> messages_;  // guarded by the lock words
  UserContext& context_;
};

// Stores the flag that the messages action's wait attributes set.
void SetMessageWaitFlag(MessageCache& messages, uint8_t flag);

}  // namespace vantorel
