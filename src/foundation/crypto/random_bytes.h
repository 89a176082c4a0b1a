#pragma once
// Random bytes from the kernel's cryptographically secure source: every salt,
// key, token, session identifier and boundary comes from here.
#include <cstddef>

namespace NSquemot {

// Fills exactly `count` bytes. When the source cannot deliver, the process
// aborts: a predictable fallback would be worse than stopping.
void RandomFill(void* area, std::size_t count);

}  // namespace NSquemot
