#pragma once
// The process-wide log: forwards every message to each registered instance
// log, and keeps what arrives while none is registered until the first one
// registers.
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_set>

#include "foundation/log/general_log.h"
#include "foundation/log/part_message.h"

namespace NSquemot {

class Protocol;

class LogDispatcher : public GeneralLog {
 public:
  explicit LogDispatcher(bool forward);
  LogDispatcher(const LogDispatcher&) = delete;
  LogDispatcher& operator=(const LogDispatcher&) = delete;
  ~LogDispatcher() override;

  // Id 0 answers 1 and logs nothing.
  uint32_t LogText(uint32_t id, const char* text) override;
  uint32_t Flush() override;
  size_t PendingCount() override;

  // Registering the first protocol delivers what was queued before.
  uint32_t AddProtocol(Protocol& protocol);
  // A protocol leaves before it is destroyed.
  void RemoveProtocol(Protocol& protocol);
  uint32_t ReplayTo(Protocol& protocol, bool remove);
  void DiscardQueued();

 private:
  uint32_t FlushLocked();

  // Lock order: this lock before a protocol's own locks.
  std::mutex lock_;
  const bool forward_;
  std::unordered_set<Protocol*> protocols_;  // guarded by lock_; not owned
  std::list<PartMessage> queue_;             // guarded by lock_
};

}  // namespace NSquemot
