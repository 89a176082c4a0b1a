#pragma once
// The live connections of a web site: one record per live user, owned by
// the connection that made it, and the site's map of them. Other threads
// reach a record only through the map, under its read lock: they OR their
// notification bits into the record and write its wake event; the owning
// connection takes the bits and the wake and is the only one to delete the
// record, after taking it out of the map.
#include <atomic>
#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "foundation/net/stop_signal.h"
#include "users/sessions/web_session_table.h"

namespace vantorel {

class MessageCache;
class UserEntry;
class UserManager;
class UserWebServer;

// Notification bits of a live record.
inline constexpr uint8_t kLiveEnd = 0x01;        // the connection must end
inline constexpr uint8_t kLiveUsersList = 0x80;  // the live-users list changed

// How long a live connection waits for data or a wake before it pushes what
// is pending anyway; tests shorten it through kLivePushVariable (seconds).
inline constexpr uint32_t kLivePushSeconds = 300;
inline constexpr const char* kLivePushVariable = "VANTOREL_LIVE_PUSH_SECONDS";
// The push wait from kLivePushVariable, else kLivePushSeconds.
uint32_t LivePushSeconds();

class LiveRecord {
 public:
  // A new record with an unsignalled wake event and the list bit set, so
  // that the connection sends the list first.
  LiveRecord(int64_t user_key, uint8_t coding);
  ~LiveRecord();
  LiveRecord(const LiveRecord&) = delete;
  LiveRecord& operator=(const LiveRecord&) = delete;

  // Whether the wake event could be made; a record without one is unusable.
  bool valid() const { return wake_ >= 0; }
  int64_t user_key() const { return user_key_; }
  // The content coding the LIVE request accepted.
  uint8_t coding() const { return coding_; }
  // Adds `bits` and signals the wake event; from any thread.
  void Notify(uint8_t bits);
  // The bits set since the last take, cleared at once so that a bit set
  // meanwhile is kept for the next take.
  uint8_t TakeBits() { return bits_.exchange(0, std::memory_order_acq_rel); }
  // Adds back bits the owner took but has not served yet.
  void Restore(uint8_t bits) { bits_.fetch_or(bits, std::memory_order_acq_rel); }
  int wake_handle() const { return wake_; }

 private:
  const int64_t user_key_;
  const uint8_t coding_;
  std::atomic<uint8_t> bits_{kLiveUsersList};
  int wake_ = -1;
};

// How a live wait ended.
enum class LiveWaitEnd : uint8_t { kReadable, kWoken, kStopped, kTimedOut, kFailed };

// Waits up to `seconds` one-second steps for the socket `socket_handle` to
// become readable or for the record's wake event (the signal is taken);
// ends at the first step that finds `stop` set.
LiveWaitEnd WaitLive(LiveRecord& record, int socket_handle, const NSquemot::StopSignal* stop, uint32_t seconds);

// The "messages" element of the user's new messages into `body`, without
// waiting; false, with `body` empty, when the user has no message cache or
// nothing new.
bool BuildLiveMessages(MessageCache* messages, std::string& body);

// The "live-users-list" element as `viewer` sees it into `body`: every user
// of the current table as the get-user answer writes it, each read-locked
// while it is written, with its live state asked of `web`. The caller's
// binding holds the table and the viewer's own entry; without a users cache
// the list is empty.
void BuildLiveUsersList(const UserManager* users, const UserEntry& viewer, UserWebServer* web, std::string& body);

class LiveConnectionMap final : public LiveConnectionWakes {
 public:
  LiveConnectionMap() = default;
  ~LiveConnectionMap() = default;
  LiveConnectionMap(const LiveConnectionMap&) = delete;
  LiveConnectionMap& operator=(const LiveConnectionMap&) = delete;

  // Under the write lock: adds `record` unless its user is live already;
  // whether it was added.
  [[nodiscard]] bool Insert(LiveRecord& record);
  // Under the write lock: takes `record` out when it is the user's one.
  void Erase(const LiveRecord& record);
  bool Contains(int64_t user_key) const;
  std::size_t Size() const;
  // Under the read lock: ORs `bits` into every record and wakes it (0 only
  // wakes).
  void NotifyAll(uint8_t bits) override;
  // Under the read lock: the same for the user's record, when live.
  void NotifyUser(int64_t user_key, uint8_t bits) override;

 private:
  mutable std::shared_mutex lock_;
  std::unordered_map<int64_t, LiveRecord*> records_;  // guarded by lock_
};

}  // namespace vantorel
