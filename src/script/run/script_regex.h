#pragma once
// The regular-expression built-ins over Boost.Regex. Boost matches without
// recursion and bounds its backtracking, so a hostile pattern or subject
// ends the run (with the engine's reason in `run.fault()`) instead of
// running a worker's stack out. Texts are matched as UTF-32 wide strings,
// and patterns follow the C.UTF-8 locale, so "icase" folds Czech letters.
#include <cstddef>

#include "script/run/script_interpreter.h"

namespace vantorel {

// `regex` (subject, pattern [, mode [, syntax [, flags]]]) into `result`.
[[nodiscard]] bool RunScriptRegex(ScriptRun& run, VariantValue* const* arguments, std::size_t count,
                                  VariantValue& result);
// `regexreplace` (subject, pattern, replacement [, syntax [, flags]]):
// writes the new text into the subject and, when there is one, the result.
[[nodiscard]] bool RunScriptRegexReplace(ScriptRun& run, VariantValue* const* arguments, std::size_t count,
                                         VariantValue* result);

}  // namespace vantorel
