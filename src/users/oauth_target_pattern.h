#pragma once
// The target patterns of web-auth profiles: which outgoing URLs (or mail
// account texts) a profile may serve. A pattern comes from document data, so
// a broken one, a target past the bound or a match that gives up admits
// nothing.
#include <cstddef>
#include <string_view>

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

// The longest target and the longest pattern a match is tried with. The
// engine gives up a match after a number of steps that grows with the square
// of the target, so the target bound also bounds the time a runaway pattern
// costs.
inline constexpr std::size_t kMostPatternTarget = 2048;
inline constexpr std::size_t kMostTargetPattern = 1024;

// Whether `target` matches `pattern`. "<letters>expression" or
// ">expression" is a regular expression with option letters (i c b e a g
// for the syntax, B E N R A C for the match); any other pattern is a
// wildcard ('*' any text, '.' '+' '?' themselves) the target must begin
// with, in any letter case. A failure to compile or to match logs 1000157
// with the pattern to `log` and answers false.
[[nodiscard]] bool MatchesTargetPattern(std::string_view pattern, std::string_view target, NSquemot::GeneralLog* log);

}  // namespace vantorel
