#pragma once
// The mail-synchronisation and SMS hosts started on demand (the service
// action's start) for an instance whose sub-service is not running: each
// on a thread of its own with a 1 MiB stack, the thread kept here, one slot
// per sub-service, until the instance joins them when it stops.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>

#include "foundation/thread/thread_start.h"

namespace vantorel {

class ServerInstance;

// The stack of a sub-service host started on demand.
inline constexpr std::size_t kOnDemandHostStack = std::size_t{1024} * 1024;

class SubServiceStarts {
 public:
  SubServiceStarts() = default;
  SubServiceStarts(const SubServiceStarts&) = delete;
  SubServiceStarts& operator=(const SubServiceStarts&) = delete;

  // Starts the host of the mail-synchronisation service (`mail_sync`) or of
  // the SMS service of `instance` over the instance's table, under the
  // sub-service's name. Nothing when a host started here still runs; the
  // handle of one that has ended is closed first. False when nothing was
  // started.
  bool Start(ServerInstance& instance, bool mail_sync);
  // Waits up to `limit` for each started host to end; one that has not
  // ended by then runs on detached.
  void Join(std::chrono::milliseconds limit);
  // The stack size the last started host found it runs on (0 before one
  // ran), read with pthread_getattr_np on its own thread.
  std::size_t last_stack_size() const { return last_stack_size_.load(std::memory_order_acquire); }

 private:
  std::mutex lock_;
  NSquemot::ThreadHandle mail_sync_;  // guarded by lock_
  NSquemot::ThreadHandle sms_;        // guarded by lock_
  std::atomic<std::size_t> last_stack_size_{0};
};

}  // namespace vantorel
