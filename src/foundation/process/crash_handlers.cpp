#include "foundation/process/crash_handlers.h"

#include <execinfo.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/log/general_log.h"
#include "foundation/process/call_stack.h"
#include "foundation/thread/thread_registry.h"
#include "platform/alternate_signal_stack.h"
#include "platform/crash_buffer.h"
#include "platform/crash_file.h"
#include "platform/crash_text.h"

namespace NSquemot {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// The new-handler that was installed before ours, called first.
std::atomic<std::new_handler> previous_new_handler{nullptr};

// Set while this thread reports an allocation failure: an allocation made by
// the report itself fails at once instead of recursing.
thread_local bool reporting_allocation_failure = false;

// Hands a finished report to the thread's log, or to the crash file `name`.
void DeliverReport(const char* report, const char* file_name) {
  GeneralLog* log = GetThreadLogForCrash();
  if (log == nullptr) {
    WriteCrashFile(file_name, report, std::strlen(report));
    return;
  }
  try {
    log->LogText(kCallStackMessageId, report);
    log->Flush();
  } catch (...) {
    // A log that cannot take the report (memory exhausted) loses it.
  }
}

}  // namespace

void OnAllocationFailure() {
  if (reporting_allocation_failure) throw std::bad_alloc();
  const std::new_handler previous = previous_new_handler.load();
  const bool handled = previous != nullptr;
  if (previous != nullptr) previous();
  reporting_allocation_failure = true;
  {
    CrashBufferHold hold;
    if (hold.IsHeld()) {
      // A new-handler does not learn the requested size: it is shown as 0.
      CrashText text(hold.Data(), kCrashBufferSize);
      text.Append("Cannot allocate 0, handled: ");
      text.AppendDecimal(handled ? 1 : 0);
      text.Append("\n");
      FormatCallStackForCrash(hold.Data() + text.Length(), kCrashBufferSize - text.Length(), 1, nullptr, false);
      DeliverReport(hold.Data(), "cannot_allocate.txt");
    }
  }
  reporting_allocation_failure = false;
  if (!handled) throw std::bad_alloc();
}

void OnPureCall() {
  {
    CrashBufferHold hold;
    if (hold.IsHeld()) {
      CrashText text(hold.Data(), kCrashBufferSize);
      text.Append("Pure function call\n");
      FormatCallStackForCrash(hold.Data() + text.Length(), kCrashBufferSize - text.Length(), 1, nullptr, false);
      DeliverReport(hold.Data(), "cannot_allocate.txt");
    }
  }
  std::abort();
}

void OnFatalSignal(int signal_number, siginfo_t*, void* context) {
  const int saved_errno = errno;
  {
    // Only the file: a log may allocate or wait for a lock the crashed code
    // holds, and a hang must not replace the report.
    CrashBufferHold hold;
    if (hold.IsHeld()) {
      FormatCallStackForCrash(hold.Data(), kCrashBufferSize, 0, static_cast<const ucontext_t*>(context), true);
      WriteCrashFile("callstack.txt", hold.Data(), std::strlen(hold.Data()));
    }
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  errno = saved_errno;
  // Delivered with the default action once the handler returns.
  raise(signal_number);
}

bool InstallCrashHandlers() {
  // The first backtrace loads the unwinder, which allocates: never let that
  // happen inside a signal handler.
  void* warm_up[4];
  backtrace(warm_up, 4);
  // The registry is made on first use; the crash path must find it made.
  RegisteredThreadCount();

  static AlternateSignalStack* main_signal_stack = new AlternateSignalStack;
  bool installed = main_signal_stack->IsInstalled();

  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kFatalSignals) {
    installed = sigaction(signal_number, &action, nullptr) == 0 && installed;
  }

  const std::new_handler previous = std::set_new_handler(OnAllocationFailure);
  if (previous != OnAllocationFailure) previous_new_handler.store(previous);
  return installed;
}

}  // namespace NSquemot

// Replaces the runtime's pure-call handler, which would end the process
// without a report.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the runtime's own name, replaced on purpose
extern "C" [[noreturn]] void __cxa_pure_virtual() { NSquemot::OnPureCall(); }
