#pragma once
// Random bytes from the kernel's cryptographically secure source: every salt,
// key, token, session identifier and boundary comes from here.
#include <cstddef>
#include <cstdint>

namespace NSquemot {

// Fills exactly `count` bytes. When the source cannot deliver, the process
// aborts: a predictable fallback would be worse than stopping.
void RandomFill(void* area, std::size_t count);

// A fast 64-bit pseudo-random number for the script language (not for
// secrets): a generator of the calling thread, seeded from RandomFill.
uint64_t Random64();

}  // namespace NSquemot
