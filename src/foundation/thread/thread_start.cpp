/*
 * Starts threads and lets a handle wait for them. A start routine allocates a record, Launch
 * passes it to pthread_create, and the trampoline registers it, runs the routine and frees it.
 * StartThread makes detached threads; StartThreadEx returns a ThreadHandle that can collect the
 * exit code. A joinable thread must be joined or detached exactly once, and the handle tracks this
 * in joinable_.
 */
#include "foundation/thread/thread_start.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <utility>

#include "foundation/thread/current_thread.h"
#include "platform/alternate_signal_stack.h"

namespace NSquemot {
namespace {

void* ThreadTrampoline(void* argument) {
  auto* record = static_cast<ThreadStartRecord*>(argument);
  AlternateSignalStack signal_stack;
  const std::uint32_t thread_id = CurrentThreadId();
  RegisterThread(thread_id, record);
  std::uint32_t exit_code = 0;
  if (record->routine_ex != nullptr) {
    exit_code = record->routine_ex(record->argument);
  } else {
    record->routine(record->argument);
  }
  // Unregistering comes before the delete, so the registry never points to a freed record.
  UnregisterThread(thread_id);
  delete record;
  // The exit code travels inside the pointer value; Reap turns it back into a number.
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(exit_code));
}

std::size_t EffectiveStackSize(std::size_t requested) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t size = requested < kMinimumThreadStack ? kMinimumThreadStack : requested;
  // Rounds up to whole pages: with pages of 4096 bytes, a size of 20000 becomes 5 pages, 20480
  // bytes.
  return (size + page - 1) / page * page;
}

// Starts the trampoline on `record`; frees the record when that fails and
// leaves the reason in errno, for callers that report the error number.
bool Launch(ThreadStartRecord* record, std::size_t stack_size, bool detached, pthread_t* thread) {
  pthread_attr_t attributes;
  int code = pthread_attr_init(&attributes);
  if (code != 0) {
    delete record;
    errno = code;
    return false;
  }
  // A stack size of 0 keeps the system's default.
  if (stack_size != 0) code = pthread_attr_setstacksize(&attributes, EffectiveStackSize(stack_size));
  if (code == 0 && detached) code = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // Once this succeeds the new thread owns the record and may already have freed it, so it must
  // not be touched here again.
  if (code == 0) code = pthread_create(thread, &attributes, ThreadTrampoline, record);
  pthread_attr_destroy(&attributes);
  if (code != 0) {
    delete record;
    // pthread functions return their error instead of setting errno. It is stored after the
    // delete, so that freeing cannot overwrite it.
    errno = code;
  }
  return code == 0;
}

}  // namespace

// Clearing joinable_ in the source leaves just one handle responsible for the thread.
ThreadHandle::ThreadHandle(ThreadHandle&& other) noexcept
    : thread_(other.thread_),
      joinable_(std::exchange(other.joinable_, false)),
      ended_(std::exchange(other.ended_, false)),
      exit_code_(other.exit_code_) {}

ThreadHandle& ThreadHandle::operator=(ThreadHandle&& other) noexcept {
  if (this != &other) {
    // The thread held so far keeps running; detaching it lets the system release its resources
    // when it ends.
    if (joinable_) pthread_detach(thread_);
    thread_ = other.thread_;
    joinable_ = std::exchange(other.joinable_, false);
    ended_ = std::exchange(other.ended_, false);
    exit_code_ = other.exit_code_;
  }
  return *this;
}

ThreadHandle::~ThreadHandle() {
  if (joinable_) pthread_detach(thread_);
}

void ThreadHandle::Reap(void* result) {
  joinable_ = false;
  ended_ = true;
  exit_code_ = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(result));
}

bool ThreadHandle::Wait(std::chrono::milliseconds timeout) {
  // Tells a thread already joined (true) from an empty or moved-from handle (false).
  if (!joinable_) return ended_;
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  // The join takes an absolute time whose nanoseconds must stay below one second. With 900000000
  // ns on the clock, 1250 ms give a total of 1150000000: the seconds grow by 1 + 1, and 150000000
  // ns remain.
  const auto total_ns = deadline.tv_nsec + (timeout.count() % 1000) * 1000000;
  deadline.tv_sec += static_cast<time_t>(timeout.count() / 1000 + total_ns / 1000000000);
  deadline.tv_nsec = static_cast<long>(total_ns % 1000000000);
  void* result = nullptr;
  // After a timeout the handle stays joinable, so the wait can be repeated.
  if (pthread_timedjoin_np(thread_, &result, &deadline) != 0) return false;
  Reap(result);
  return true;
}

void ThreadHandle::Join() {
  if (!joinable_) return;
  void* result = nullptr;
  if (pthread_join(thread_, &result) == 0) Reap(result);
}

bool ThreadHandle::HasEnded() {
  if (!joinable_) return ended_;
  void* result = nullptr;
  // Returns at once while the thread still runs; on success the thread is joined here, and later
  // calls answer from ended_.
  if (pthread_tryjoin_np(thread_, &result) != 0) return false;
  Reap(result);
  return true;
}

int StartThread(ThreadRoutine routine, std::size_t stack_size, void* argument) {
  auto* record = new ThreadStartRecord{nullptr, routine, nullptr, argument};
  pthread_t thread;
  return Launch(record, stack_size, true, &thread) ? 0 : -1;
}

ThreadHandle StartThreadEx(std::size_t stack_size, ThreadRoutineEx routine, void* argument) {
  auto* record = new ThreadStartRecord{nullptr, nullptr, routine, argument};
  pthread_t thread;
  if (!Launch(record, stack_size, false, &thread)) return ThreadHandle();
  return ThreadHandle(thread);
}

}  // namespace NSquemot
