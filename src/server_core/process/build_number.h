#pragma once
// The build number: seven digits derived from the build date, so that a
// later build compares greater as text and as a number.
#include <cstddef>

namespace vantorel {

inline constexpr std::size_t kBuildNumberSize = 8;

// Reads `build_date` in the compiler's form "Apr  7 2024" and writes year
// minus 2011, month number (counted from 0) plus 13, day minus 1 in two
// digits and a final 0: "1316060" for 7 April 2024. An unknown month counts
// as December. False, and nothing written, when fewer than three fields read.
[[nodiscard]] bool ComputeBuildNumber(const char* build_date, char (&build_number)[kBuildNumberSize]);

}  // namespace vantorel
