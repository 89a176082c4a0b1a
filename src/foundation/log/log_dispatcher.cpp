/*
 * Hands each message to the registered protocols, or queues it while there is none or forwarding
 * is off. Queued messages leave through FlushLocked, which Flush and the first AddProtocol run, or
 * through ReplayTo with remove set; the destructor drops the rest. Protocols are called with lock_
 * held, so they must not call back into the dispatcher.
 */
#include "foundation/log/log_dispatcher.h"

#include "foundation/log/protocol.h"

namespace NSquemot {

LogDispatcher::LogDispatcher(bool forward) : forward_(forward) {}

LogDispatcher::~LogDispatcher() { DiscardQueued(); }

uint32_t LogDispatcher::LogText(uint32_t id, const char* text) {
  if (id == 0) return 1;
  std::lock_guard hold(lock_);
  if (forward_ && !protocols_.empty()) {
    // Stays 0 only if every protocol answers 0; of several other answers the last one in the set's
    // unspecified order wins.
    uint32_t answer = 0;
    for (Protocol* protocol : protocols_) {
      uint32_t result = protocol->LogText(id, text);
      if (result != 0) answer = result;
    }
    return answer;
  }
  queue_.emplace_back(id, text);
  return 0;
}

uint32_t LogDispatcher::AddProtocol(Protocol& protocol) {
  std::lock_guard hold(lock_);
  // Read before the insert, after which the set is never empty.
  const bool first = protocols_.empty();
  protocols_.insert(&protocol);
  return first && !queue_.empty() ? FlushLocked() : 0;
}

void LogDispatcher::RemoveProtocol(Protocol& protocol) {
  std::lock_guard hold(lock_);
  protocols_.erase(&protocol);
}

uint32_t LogDispatcher::Flush() {
  std::lock_guard hold(lock_);
  return FlushLocked();
}

// The caller must hold lock_; it is not recursive, so taking it here would deadlock.
uint32_t LogDispatcher::FlushLocked() {
  // Without a protocol the messages stay queued rather than vanish.
  if (protocols_.empty()) return 0;
  while (!queue_.empty()) {
    for (Protocol* protocol : protocols_) queue_.front().DeliverTo(*protocol);
    // Removed only after every protocol has received it.
    queue_.pop_front();
  }
  return 0;
}

uint32_t LogDispatcher::ReplayTo(Protocol& protocol, bool remove) {
  std::lock_guard hold(lock_);
  for (auto it = queue_.begin(); it != queue_.end();) {
    it->DeliverTo(protocol);
    it = remove ? queue_.erase(it) : std::next(it);
  }
  return 0;
}

void LogDispatcher::DiscardQueued() {
  std::lock_guard hold(lock_);
  queue_.clear();
}

size_t LogDispatcher::PendingCount() {
  std::lock_guard hold(lock_);
  return queue_.size();
}

}  // namespace NSquemot
