#pragma once
// The modification time of a file named by a narrow path.
#include <cstdint>

namespace vantorel {

// Seconds since 1970 of the file's last modification; 0 when the file cannot
// be read (missing, no access) or for a null path.
int64_t GetFileModificationTime(const char* path);

}  // namespace vantorel
