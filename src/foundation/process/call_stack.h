#pragma once
// Call-stack reports: the text of the calling thread's stack and its
// delivery into the thread's log or a crash file.
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

namespace NSquemot {

class GeneralLog;

// Message id of every call-stack and crash report in a log.
inline constexpr std::uint32_t kCallStackMessageId = 9999999;

// Size of the buffer a report is formatted into.
inline constexpr std::size_t kCallStackBufferSize = 65536;

// Writes "*** [Context ]Call stack thread <id> ***\n" and the frame lines of
// the calling thread's stack into (buffer, size): from FormatCallStack's own
// frame on, or from the interrupted instruction of `context` (a signal
// handler's context) when one is given, passing over the first `skip`
// frames. Holds the thread registry while walking. Answers the text's
// length, or -2 when a part did not fit (the buffer then holds the whole
// parts before it). The text is always NUL-terminated.
int FormatCallStack(char* buffer, std::size_t size, std::uint16_t skip, const ucontext_t* context = nullptr);

// The same for crash paths: the registry is taken with a bounded try and the
// walk goes on without it when it stays held; names are not demangled when
// `in_signal_handler` (demangling allocates).
int FormatCallStackForCrash(char* buffer, std::size_t size, std::uint16_t skip, const ucontext_t* context,
                            bool in_signal_handler);

// Formats the stack of `context` (or of the caller) into a report buffer, no
// frames skipped; with a log it goes out as message 9999999, without one into
// the crash file "callstack.txt". Answers 0.
int WriteCallStack(GeneralLog* log, const ucontext_t* context);

}  // namespace NSquemot
