#pragma once
// The two ways Crc64 computes its value. Crc64 picks one by input length and
// processor; both give bit-for-bit the same state, and the tests hold the
// folding path to the table path over every length and alignment they try.
#include <cstddef>
#include <cstdint>

namespace NSquemot {

// Eight table look-ups per 8-byte word: the reference, used for short inputs,
// for tails and where the processor lacks carry-less multiplication.
std::uint64_t Crc64Tablewise(std::uint64_t state, const unsigned char* bytes, std::ptrdiff_t count);

// True when this processor has PCLMULQDQ and SSE4.1, so Crc64Folded may run.
bool Crc64FoldingAvailable();

// Carry-less-multiplication folding of 16-byte blocks, eight chains at once;
// call only when Crc64FoldingAvailable(). Any count >= 0 is accepted.
std::uint64_t Crc64Folded(std::uint64_t state, const unsigned char* bytes, std::ptrdiff_t count);

}  // namespace NSquemot
