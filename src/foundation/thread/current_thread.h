#pragma once
// Identity and liveness of the threads of this process, and the pause that
// every spinning lock takes between two tries.
#include <cstdint>

namespace NSquemot {

// Kernel thread id of the calling thread (never 0), cached per thread.
uint32_t CurrentThreadId();

// True while a thread with this id belongs to this process (looked up in
// /proc/self/task). Id 0 never exists.
bool ThreadExists(uint32_t thread_id);

// Gives the processor away once; the zero-length sleep of every spin wait.
void SpinPause();

}  // namespace NSquemot
