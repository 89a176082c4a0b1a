/*
 * Lets other threads wake a connection that is waiting on its socket, and builds the XML bodies it
 * then pushes. A notifier finds the record through the map, sets bits in it and signals its
 * eventfd, which WaitLive polls together with the socket. The owning connection then takes the
 * bits and calls the builders. The map holds bare pointers, so a record must be erased from it
 * before it is destroyed.
 */
#include "web/site/live_connections.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "actions/users/user_details_writer.h"
#include "foundation/buffer/buffer.h"
#include "users/message_cache.h"
#include "users/user_entry.h"
#include "users/user_manager.h"

namespace vantorel {

// The variable can only shorten the wait: "20" gives 20, while "0", "301" and "20s" all give 300.
uint32_t LivePushSeconds() {
  const char* text = std::getenv(kLivePushVariable);
  if (text == nullptr || *text == '\0') return kLivePushSeconds;
  char* end = nullptr;
  const unsigned long seconds = std::strtoul(text, &end, 10);
  if (*end != '\0' || seconds == 0 || seconds > kLivePushSeconds) return kLivePushSeconds;
  return static_cast<uint32_t>(seconds);
}

LiveRecord::LiveRecord(int64_t user_key, uint8_t coding)
    : user_key_(user_key), coding_(coding), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LiveRecord::~LiveRecord() {
  if (wake_ >= 0) (void)close(wake_);
}

void LiveRecord::Notify(uint8_t bits) {
  // The bits go in before the wake: in the other order the owner could wake, take nothing and
  // leave them pending until a later wake or the timeout.
  bits_.fetch_or(bits, std::memory_order_acq_rel);
  const uint64_t one = 1;
  // A full counter (never in practice) still leaves the event signalled.
  (void)!write(wake_, &one, sizeof one);
}

LiveWaitEnd WaitLive(LiveRecord& record, int socket_handle, const NSquemot::StopSignal* stop, uint32_t seconds) {
  for (uint32_t step = 0; step < seconds; ++step) {
    if (stop != nullptr && stop->IsSet()) return LiveWaitEnd::kStopped;
    pollfd handles[2] = {{socket_handle, POLLIN, 0}, {record.wake_handle(), POLLIN, 0}};
    const int ready = poll(handles, 2, 1000);
    if (ready < 0) {
      // An interrupted poll still uses up its step, so the wait can end before `seconds` have
      // passed.
      if (errno == EINTR) continue;
      return LiveWaitEnd::kFailed;
    }
    // The wake goes first when both are ready; unread socket data stays readable for the next
    // wait.
    if ((handles[1].revents & POLLIN) != 0) {
      // Reading resets the counter, so three notifications before this point end one wait, not
      // three.
      uint64_t count = 0;
      (void)!read(record.wake_handle(), &count, sizeof count);
      return LiveWaitEnd::kWoken;
    }
    // A hang-up or error is read as such by the connection's read.
    if (handles[0].revents != 0) return LiveWaitEnd::kReadable;
  }
  if (stop != nullptr && stop->IsSet()) return LiveWaitEnd::kStopped;
  return LiveWaitEnd::kTimedOut;
}

bool BuildLiveMessages(MessageCache* messages, std::string& body) {
  body.clear();
  if (messages == nullptr) return false;
  constexpr std::string_view kStart = "<messages>";
  constexpr std::string_view kEnd = "</messages>";
  NSquemot::Buffer out;
  (void)out.AppendMark();
  (void)out.AppendCopy(kStart.data(), static_cast<int64_t>(kStart.size()));
  // The start tag is already in the buffer, so a count of 0 rolls back to the mark.
  if (WriteUserMessages(*messages, out, false, nullptr, 0) == 0) {
    out.RollbackToMark();
    return false;
  }
  (void)out.AppendCopy(kEnd.data(), static_cast<int64_t>(kEnd.size()));
  out.MoveToStdString(body);
  return true;
}

void BuildLiveUsersList(const UserManager* users, const UserEntry& viewer, UserWebServer* web, std::string& body) {
  body.assign("<live-users-list>");
  if (users != nullptr) {
    const UserDetailsViewer as_viewer = UserDetailsViewer::Of(&viewer);
    users->ForEachUserHeld([&](UserEntry& entry) {
      // The caller's binding already holds the viewer's entry, so it is not locked a second time.
      const bool own = &entry == &viewer;
      if (!own) entry.LockRead();
      AppendCachedUserDetails(body, entry, as_viewer, web);
      if (!own) entry.UnlockRead();
    });
  }
  body.append("</live-users-list>");
}

bool LiveConnectionMap::Insert(LiveRecord& record) {
  const std::unique_lock hold(lock_);
  return records_.emplace(record.user_key(), &record).second;
}

void LiveConnectionMap::Erase(const LiveRecord& record) {
  const std::unique_lock hold(lock_);
  const auto at = records_.find(record.user_key());
  // The pointer is compared too, so a record that was never inserted cannot remove another one of
  // the same user.
  if (at != records_.end() && at->second == &record) records_.erase(at);
}

bool LiveConnectionMap::Contains(int64_t user_key) const {
  const std::shared_lock hold(lock_);
  return records_.contains(user_key);
}

std::size_t LiveConnectionMap::Size() const {
  const std::shared_lock hold(lock_);
  return records_.size();
}

void LiveConnectionMap::NotifyAll(uint8_t bits) {
  // Erase needs the write lock, so no record can leave the map and be deleted during the loop.
  const std::shared_lock hold(lock_);
  for (const auto& [user, record] : records_) record->Notify(bits);
}

void LiveConnectionMap::NotifyUser(int64_t user_key, uint8_t bits) {
  const std::shared_lock hold(lock_);
  const auto at = records_.find(user_key);
  if (at != records_.end()) at->second->Notify(bits);
}

}  // namespace vantorel
