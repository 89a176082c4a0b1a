#pragma once
// The two ways Crc64 computes its value. Crc64 picks one by input length and
// processor; both give bit-for-bit the same state, and the tests hold the
// folding path to the table path over every length and alignment they try.
#include <cstddef>
#include <cstdint>

#include "foundation/crypto/crc64.h"

namespace NSquemot {

// Eight table look-ups consume the eight bytes that were xor-ed into `state`
// (over a zero word: the state times x^64). The look-ups are independent;
// combined as a balanced tree the dependency chain from one word to the next
// is three xors instead of seven. The empty asm statement keeps the compiler
// from folding the tree back into a chain (worth about 10% of throughput).
inline std::uint64_t Crc64StepWord(std::uint64_t state) {
  const auto& t = kCrc64Tables;
  std::uint64_t a = t[7][state & 0xFF] ^ t[6][(state >> 8) & 0xFF];
  std::uint64_t b = t[5][(state >> 16) & 0xFF] ^ t[4][(state >> 24) & 0xFF];
  std::uint64_t c = t[3][(state >> 32) & 0xFF] ^ t[2][(state >> 40) & 0xFF];
  std::uint64_t d = t[1][(state >> 48) & 0xFF] ^ t[0][state >> 56];
  asm("" : "+r"(a), "+r"(b), "+r"(c), "+r"(d));
  return (a ^ b) ^ (c ^ d);
}

// Eight table look-ups per 8-byte word: the reference, used for short inputs,
// for tails and where the processor lacks carry-less multiplication.
std::uint64_t Crc64Tablewise(std::uint64_t state, const unsigned char* bytes, std::ptrdiff_t count);

// True when this processor has PCLMULQDQ and SSE4.1, so Crc64Folded may run.
bool Crc64FoldingAvailable();

// Carry-less-multiplication folding of 16-byte blocks, eight chains at once;
// call only when Crc64FoldingAvailable(). Any count >= 0 is accepted.
std::uint64_t Crc64Folded(std::uint64_t state, const unsigned char* bytes, std::ptrdiff_t count);

}  // namespace NSquemot
