#pragma once
// The absolute path of the running executable.
#include <string>

namespace NSquemot {

// The path the kernel reports for the executable; `fallback` when it cannot
// be read.
std::string ExecutablePath(const char* fallback);

}  // namespace NSquemot
