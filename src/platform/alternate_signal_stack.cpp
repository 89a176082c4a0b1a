#include "platform/alternate_signal_stack.h"

#include <sys/mman.h>

namespace NSquemot {

AlternateSignalStack::AlternateSignalStack() {
  void* memory = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kSize;
  if (sigaltstack(&stack, &previous_) != 0) {
    munmap(memory, kSize);
    return;
  }
  memory_ = memory;
  installed_ = true;
}

AlternateSignalStack::~AlternateSignalStack() {
  if (!installed_) return;
  // The previous stack may be disabled; restoring it must not fail on its
  // leftover size, so a disabled one is restored as plainly disabled.
  stack_t restore = previous_;
  if (restore.ss_flags & SS_DISABLE) restore = stack_t{nullptr, SS_DISABLE, 0};
  sigaltstack(&restore, nullptr);
  munmap(memory_, kSize);
}

}  // namespace NSquemot
