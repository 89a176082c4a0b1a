#pragma once
// Crash reports written as files into one directory (the log directory),
// safe inside a signal handler. Each file is created with mode 0600 and never
// through a symbolic link, and every report replaces the previous one of its
// name.
#include <cstddef>

namespace NSquemot {

// Sets the directory of the crash files (the current directory until set).
// Answers false, and keeps the previous directory, for a path too long to
// hold.
[[nodiscard]] bool SetCrashDirectory(const char* directory);

// Writes `length` bytes as the file `name` in the crash directory. A file that
// cannot be created or written is skipped silently.
void WriteCrashFile(const char* name, const void* data, std::size_t length);

}  // namespace NSquemot
