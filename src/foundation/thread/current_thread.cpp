/*
 * Caches the caller's kernel thread id, checks other ids against the process's task directory, and
 * yields the processor for spinning waits.
 */
#include "foundation/thread/current_thread.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace NSquemot {

uint32_t CurrentThreadId() {
  // Later calls on the same thread skip the system call.
  thread_local const uint32_t id = static_cast<uint32_t>(gettid());
  return id;
}

bool ThreadExists(uint32_t thread_id) {
  if (thread_id == 0) return false;
  char path[48];
  std::snprintf(path, sizeof path, "/proc/self/task/%u", thread_id);
  struct stat info;
  return stat(path, &info) == 0;
}

void SpinPause() { sched_yield(); }

}  // namespace NSquemot
