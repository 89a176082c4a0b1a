// Carry-less-multiplication folding for Crc64 over long inputs.
//
// The state after a message M of n bits, from state R, is R x^n + M x^64 mod P.
// Xor-ing R into the first eight bytes therefore gives the same state as
// starting from zero, and from zero the state is linear in the message. A
// 16-byte block A = H x^64 + L that lies d bits before a block B can be moved
// onto B: A x^d = H x^(d+64) + L x^d, and each half times (x^k mod P) is at most
// 127 bits long, so it xors into B as a block of the same shape. Folding every
// block onto the last leaves one block whose state from zero is the state of
// the whole prefix; the tables finish that block and the tail.
//
// Everything is in the reflected form of the tables: bit i of a 64-bit value is
// the coefficient of x^(63 - i), and a 16-byte block read little-endian puts
// the first eight bytes (H) in its low half. The carry-less product of two such
// 64-bit values lands one position short of that form (bit k is x^(126 - k)),
// so each constant is x^(k - 1) mod P instead of x^k mod P.
#include "foundation/crypto/crc64.h"
#include "foundation/crypto/crc64_paths.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace NSquemot {
namespace {

// x^n mod P in the reflected form: x^0 is the top bit, and multiplying by x is
// one right-shifting step of the CRC.
constexpr std::uint64_t XPowerModPolynomial(std::ptrdiff_t n) {
  std::uint64_t value = std::uint64_t{1} << 63;
  for (std::ptrdiff_t i = 0; i < n; ++i) value = Crc64TimesX(value);
  return value;
}

// The form agrees with the tables: x^64 mod P is the polynomial constant, and
// the table entry of byte 1 (x^63 after eight steps) is x^71 mod P.
static_assert(XPowerModPolynomial(64) == kCrc64Polynomial);
static_assert(XPowerModPolynomial(71) == kCrc64Tables[0][1]);

// Multipliers that move a block `bits` further along: the first (low) half by
// x^(bits + 64), the second half by x^bits, each less one for the product's
// offset.
struct FoldMultipliers {
  std::uint64_t first_half;
  std::uint64_t second_half;
};

constexpr FoldMultipliers FoldAcross(std::ptrdiff_t bits) {
  return {XPowerModPolynomial(bits + 64 - 1), XPowerModPolynomial(bits - 1)};
}

constexpr std::ptrdiff_t kBlockBytes = 16;
constexpr std::ptrdiff_t kLanes = 8;  // independent chains, enough to hide the multiplier's latency
constexpr FoldMultipliers kAcrossBlock = FoldAcross(8 * kBlockBytes);
constexpr FoldMultipliers kAcrossLanes = FoldAcross(8 * kBlockBytes * kLanes);

#if defined(__x86_64__)

#define VANTOREL_CRC64_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

VANTOREL_CRC64_FOLD_TARGET __m128i LoadBlock(const unsigned char* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

VANTOREL_CRC64_FOLD_TARGET __m128i Multipliers(FoldMultipliers multipliers) {
  return _mm_set_epi64x(static_cast<long long>(multipliers.second_half),
                        static_cast<long long>(multipliers.first_half));
}

// `block` moved onto `next`, xor-ed into it.
VANTOREL_CRC64_FOLD_TARGET __m128i FoldOnto(__m128i block, __m128i multipliers, __m128i next) {
  const __m128i first = _mm_clmulepi64_si128(block, multipliers, 0x00);
  const __m128i second = _mm_clmulepi64_si128(block, multipliers, 0x11);
  return _mm_xor_si128(_mm_xor_si128(first, second), next);
}

#endif

}  // namespace

#if defined(__x86_64__)

bool Crc64FoldingAvailable() {
  static const bool kAvailable = [] {
    __builtin_cpu_init();  // Crc64 may run from a static initialiser
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  }();
  return kAvailable;
}

VANTOREL_CRC64_FOLD_TARGET std::uint64_t Crc64Folded(std::uint64_t state, const unsigned char* bytes,
                                                     std::ptrdiff_t count) {
  if (count < kBlockBytes) return Crc64Tablewise(state, bytes, count);

  const __m128i start = _mm_cvtsi64_si128(static_cast<long long>(state));
  const __m128i across_block = Multipliers(kAcrossBlock);
  __m128i folded;
  if (count >= kBlockBytes * kLanes) {
    __m128i lanes[kLanes];
#pragma GCC unroll 8
    for (std::ptrdiff_t i = 0; i < kLanes; ++i) lanes[i] = LoadBlock(bytes + i * kBlockBytes);
    lanes[0] = _mm_xor_si128(lanes[0], start);
    bytes += kBlockBytes * kLanes;
    count -= kBlockBytes * kLanes;

    const __m128i across_lanes = Multipliers(kAcrossLanes);
    for (; count >= kBlockBytes * kLanes; count -= kBlockBytes * kLanes, bytes += kBlockBytes * kLanes) {
#pragma GCC unroll 8
      for (std::ptrdiff_t i = 0; i < kLanes; ++i)
        lanes[i] = FoldOnto(lanes[i], across_lanes, LoadBlock(bytes + i * kBlockBytes));
    }
    folded = lanes[0];
#pragma GCC unroll 8
    for (std::ptrdiff_t i = 1; i < kLanes; ++i) folded = FoldOnto(folded, across_block, lanes[i]);
  } else {
    folded = _mm_xor_si128(LoadBlock(bytes), start);
    bytes += kBlockBytes;
    count -= kBlockBytes;
  }
  for (; count >= kBlockBytes; count -= kBlockBytes, bytes += kBlockBytes) {
    folded = FoldOnto(folded, across_block, LoadBlock(bytes));
  }

  unsigned char last_block[kBlockBytes];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last_block), folded);
  return Crc64Tablewise(Crc64Tablewise(0, last_block, kBlockBytes), bytes, count);
}

#else

bool Crc64FoldingAvailable() { return false; }

std::uint64_t Crc64Folded(std::uint64_t state, const unsigned char* bytes, std::ptrdiff_t count) {
  return Crc64Tablewise(state, bytes, count);
}

#endif

}  // namespace NSquemot
