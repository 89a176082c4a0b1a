/*
 * Turns the calling thread's stack into text and delivers it to a log or a crash file. Each
 * formatting entry point captures its own frames with backtrace, then one shared formatter writes
 * the header, takes the thread registry lock, picks the first frame to show and appends the frame
 * lines. The ordinary path waits for that lock, while the crash path goes on without it when it
 * cannot be had.
 */
#include "foundation/process/call_stack.h"

#include <execinfo.h>

#include <cstring>

#include "foundation/log/general_log.h"
#include "foundation/thread/current_thread.h"
#include "foundation/thread/thread_registry.h"
#include "platform/call_stack_frames.h"
#include "platform/crash_buffer.h"
#include "platform/crash_file.h"
#include "platform/crash_text.h"

namespace NSquemot {
namespace {

// Deeper stacks lose their outermost frames, since backtrace fills from the innermost one and
// stops here.
constexpr int kMaxFrames = 128;

enum class RegistryHold { kWait, kBoundedTry };

std::uintptr_t InterruptedInstruction(const ucontext_t& context) {
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(context.uc_mcontext.pc);
#else
#error "the interrupted instruction of a signal context is not known for this processor"
#endif
}

bool AppendHeader(CrashText& text, bool with_context) {
  // Built apart so that the report gets the line whole or not at all; with a ten-digit id it is 45
  // characters long.
  char part[96];
  CrashText header(part, sizeof part);
  header.Append("*** ");
  if (with_context) header.Append("Context ");
  header.Append("Call stack thread ");
  header.AppendDecimal(CurrentThreadId());
  header.Append(" ***\n");
  return text.Append(part, header.Length());
}

// Index of the capturing function's own frame: the one before its caller's
// (`return_address`). A sanitizer's interceptor may sit in front of it.
int OwnFrameIndex(void* const* frames, int count, const void* return_address) {
  // With the return address at index 2, behind an interceptor, the answer is 1.
  for (int i = 1; i < count; ++i) {
    if (frames[i] == return_address) return i - 1;
  }
  return 0;
}

// Formats captured `frames`, starting at the capturing function's own frame.
int FormatFrames(char* buffer, std::size_t size, std::uint16_t skip, const ucontext_t* context, void* const* frames,
                 int count, const void* return_address, RegistryHold hold, bool demangle) {
  CrashText text(buffer, size);
  if (!AppendHeader(text, context != nullptr)) return -2;
  // The registry lock also keeps threads from starting or ending meanwhile.
  bool locked = true;
  if (hold == RegistryHold::kWait) {
    LockThreadRegistry();
  } else {
    locked = TryLockThreadRegistryForCrash();
  }
  int first = OwnFrameIndex(frames, count, return_address);
  bool first_is_exact = false;
  // The signal handler's frames lie before the interrupted instruction. If that is not among the
  // captured frames, the start stays at the own frame.
  if (context != nullptr) {
    const auto pc = InterruptedInstruction(*context);
    for (int i = 0; i < count; ++i) {
      if (reinterpret_cast<std::uintptr_t>(frames[i]) == pc) {
        first = i;
        first_is_exact = true;
        break;
      }
    }
  }
  // After a skip, the first frame shown is a return address, no longer the interrupted
  // instruction.
  if (skip > 0) first_is_exact = false;
  // With 5 frames, first 3 and skip 4 the start is held at 5, so no frames are left.
  first = first + skip < count ? first + skip : count;
  const bool complete = AppendCallStackFrames(text, frames + first, count - first, first_is_exact, demangle);
  if (locked) UnlockThreadRegistry();
  return complete ? static_cast<int>(text.Length()) : -2;
}

}  // namespace

// Must not be inlined: the return address and the captured frames have to belong to this very
// function.
__attribute__((noinline)) int FormatCallStack(char* buffer, std::size_t size, std::uint16_t skip,
                                              const ucontext_t* context) {
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  return FormatFrames(buffer, size, skip, context, frames, count, __builtin_return_address(0), RegistryHold::kWait,
                      true);
}

__attribute__((noinline)) int FormatCallStackForCrash(char* buffer, std::size_t size, std::uint16_t skip,
                                                      const ucontext_t* context, bool in_signal_handler) {
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  return FormatFrames(buffer, size, skip, context, frames, count, __builtin_return_address(0),
                      RegistryHold::kBoundedTry, !in_signal_handler);
}

int WriteCallStack(GeneralLog* log, const ucontext_t* context) {
  CrashBufferHold hold;
  if (!hold.IsHeld()) return 0;
  // The length is not needed: a cut-off report is still NUL-terminated and goes out with what
  // fitted.
  FormatCallStackForCrash(hold.Data(), kCrashBufferSize, 0, context, false);
  if (log != nullptr) {
    log->LogText(kCallStackMessageId, hold.Data());
  } else {
    WriteCrashFile("callstack.txt", hold.Data(), std::strlen(hold.Data()));
  }
  return 0;
}

}  // namespace NSquemot
