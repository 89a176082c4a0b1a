#pragma once
// The 27 built-in functions of script pages, called by the interpreter once
// every argument has been evaluated. Texts are UTF-16; lengths and positions
// count UTF-16 units from 0.
#include <cstddef>
#include <cstdint>

#include "script/run/script_interpreter.h"

namespace vantorel {

// Runs built-in `code` over `count` argument values with the call's result
// value (null when the value is not used). False when the run must stop
// (`run.fault()` names why, or the time-out message was appended).
[[nodiscard]] bool RunScriptBuiltin(ScriptRun& run, uint64_t code, VariantValue* const* arguments, std::size_t count,
                                    VariantValue* result);

// The largest number of arguments a built-in takes.
inline constexpr std::size_t kScriptMaxBuiltinArguments = 7;

}  // namespace vantorel
