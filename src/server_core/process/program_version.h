#pragma once
// The versions the server reports: its own and that of its in-house library.
#include <string_view>

namespace vantorel {

inline constexpr std::string_view kProgramVersion = "2.08.01.27";
inline constexpr std::string_view kLibraryVersion = "1.04.01.04 amd64 Vista Core";

}  // namespace vantorel
