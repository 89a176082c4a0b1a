#pragma once
// The frame lines of a call-stack report, from program counters that
// backtrace() captured, resolved with dladdr(): for each frame
//   "\tat <symbol>, address 0x<symbol> (+0x<symbol - module>), pure 0x<pc> (+0x<pc - module>).\n"
//   "in <module path> (0x<module base>)[, err: <code>]\n"
// A frame without a symbol shows an empty name, its pc as symbol address and
// the error code. Source lines are not available from dladdr and are left
// out.
#include "platform/crash_text.h"

namespace NSquemot {

// Longest symbol name written; longer names are cut.
inline constexpr std::size_t kMaxSymbolName = 2000;

// Error code shown for a frame whose symbol is unknown.
inline constexpr unsigned long kSymbolNotFound = 2;  // ENOENT

// Appends the lines of `count` frames. `frames[0]` is an exact program
// counter when `first_is_exact` (the interrupted instruction of a signal
// context); every other entry is a return address and is looked up one byte
// earlier so that a call at the end of a function names that function.
// `demangle` turns C++ names readable; it allocates, so a signal handler
// passes false. Answers false when a part did not fit (the text keeps the
// whole parts before it).
bool AppendCallStackFrames(CrashText& text, void* const* frames, int count, bool first_is_exact, bool demangle);

}  // namespace NSquemot
