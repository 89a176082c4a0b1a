#pragma once
// The process-wide handlers that turn fatal signals, pure virtual calls and
// allocation failures into crash reports: into the failing thread's log when
// it has one (message 9999999), otherwise into the crash files of the crash
// directory (SetCrashDirectory).
#include <csignal>

namespace NSquemot {

// Installs the fatal-signal handlers (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT on the alternate signal stack) and the allocation-failure handler,
// and gives the calling thread its alternate signal stack (threads started
// through StartThread/StartThreadEx get their own). Called once by the
// program entry. False when a handler could not be installed.
[[nodiscard]] bool InstallCrashHandlers();

// New-handler: reports the failure, then answers the allocation with
// std::bad_alloc (a returning handler would make operator new retry
// forever). A handler installed before it is called first; when that one
// returns, it has made memory available and the allocation is retried.
void OnAllocationFailure();

// Reports a pure virtual call ("Pure function call" and the call stack), then
// ends the process.
[[noreturn]] void OnPureCall();

// Writes the report of a fatal signal into "callstack.txt", then re-raises
// the signal with its default action.
void OnFatalSignal(int signal_number, siginfo_t* info, void* context);

}  // namespace NSquemot
