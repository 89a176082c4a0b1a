#pragma once
// The undelivered internal messages of one user, ordered by id, and the flag
// that the wait attributes of the messages action set.
#include <sql.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/cache/absolute_abstract_cache.h"

namespace NSquemot {
class Buffer;
class GeneralLog;
}  // namespace NSquemot

namespace vantorel {

class Database;
class MessageWaiter;
class ServerDatabase;
class UserContext;

// The longest message text, in UTF-16 units, and the largest data.
inline constexpr std::size_t kMessageTextMaximum = 900;
inline constexpr std::size_t kMessageDataMaximum = 6144;

// Message ids of sending and confirming.
inline constexpr uint32_t kMsgConfirmationNotStored = 1000205;
inline constexpr uint32_t kMsgMessageTooLong = 1000206;
inline constexpr uint32_t kMsgMessageNotStored = 1000207;

// How long a collected message is held back from the next collection that
// asks only for new ones, and the step of a waiting collection.
inline constexpr int64_t kMessageHoldSeconds = 1800;
inline constexpr int64_t kMessageWaitStepMilliseconds = 500;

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

  // Opens the main database into `holder` unless it holds one, then adds
  // the message as AddUserMessage does; 0 when no connection could be
  // opened or the message was not stored.
  [[nodiscard]] int64_t SendUserMessage(std::unique_ptr<ServerDatabase>& holder, int64_t sender,
                                        std::optional<std::u16string> text, uint64_t type, bool avoid_join,
                                        std::optional<std::vector<uint8_t>> data, NSquemot::GeneralLog& log);
  // Marks the queued message `id` delivered ("{? = call prconfirmmsg(?,?)}")
  // and takes it out of the queue. An id not queued changes nothing and
  // answers true. A failure is logged (1000205 with the id) and makes the
  // message new again; false then, and when no connection could be opened.
  [[nodiscard]] bool Confirm(int64_t id, std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog* log);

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

  friend int64_t AddUserMessage(MessageCache&, Database&, int64_t, std::optional<std::u16string>, uint64_t, bool,
                                std::optional<std::vector<uint8_t>>, NSquemot::GeneralLog*);
  friend uint64_t WriteUserMessages(MessageCache&, NSquemot::Buffer&, bool, MessageWaiter*, uint32_t);
  // Whether a collection would hand anything out now; under the read lock.
  bool HasMessageToHandOut(bool all, const SQL_TIMESTAMP_STRUCT& now);

  std::atomic<uint8_t> wait_flag_{0};
  const int64_t recipient_;
  std::map<int64_t, UserMessage> messages_;  // guarded by the lock words
  UserContext& context_;
};

// Stores the flag that the messages action's wait attributes set.
void SetMessageWaitFlag(MessageCache& messages, uint8_t flag);

// A collection that waits for messages: whether its client has gone.
class MessageWaiter {
 public:
  MessageWaiter() = default;
  MessageWaiter(const MessageWaiter&) = delete;
  MessageWaiter& operator=(const MessageWaiter&) = delete;

  virtual bool WaitCancelled() = 0;

 protected:
  ~MessageWaiter() = default;
};

// Stores a message for the recipient of `messages` on `database`
// ("{? = call praddmsg(?,?,?,?,?,?,?,?)}") and queues it; the queue takes the
// text and the data. Answers the new id, or 0: a text over 900 units or data
// over 6144 bytes (1000206, nothing sent), or a failed call (its error
// report, then 1000207). Without `log`, the instance's log.
[[nodiscard]] int64_t AddUserMessage(MessageCache& messages, Database& database, int64_t sender,
                                     std::optional<std::u16string> text, uint64_t type, bool avoid_join,
                                     std::optional<std::vector<uint8_t>> data, NSquemot::GeneralLog* log);

// Writes the queued messages as "message" elements into `out` and holds each
// back for 30 minutes; unless `all`, only those not held. With `waiter`, first
// waits in 500 ms steps, holding no lock, until there is one to write: at
// most 2 x `seconds` + 1 steps, without a limit when `seconds` is 0; 0 when
// the waiter is cancelled, the instance stops, the user's sessions are being
// notified, the users are to be reloaded, the wait flag is set, or the time
// is up. Answers the count written.
uint64_t WriteUserMessages(MessageCache& messages, NSquemot::Buffer& out, bool all, MessageWaiter* waiter,
                           uint32_t seconds);

}  // namespace vantorel
