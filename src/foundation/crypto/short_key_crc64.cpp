#include "foundation/crypto/short_key_crc64.h"

#include <array>

#include "foundation/crypto/crc64.h"
#include "foundation/crypto/crc64_paths.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace NSquemot {

#if defined(__x86_64__)
namespace {

constexpr std::size_t kMaxWords = kShortKeyMaxBytes / 8;

// x^(64 e - 1) modulo the polynomial for e = kMaxWords + 1 down to 1: the
// factor of a word whose first byte lies 8 e bytes before the key's end. The
// exponent is one short because a carry-less product of two reflected 64-bit
// values comes out one place short of a reflected 128-bit value. Descending,
// so that the factors of consecutive words are consecutive entries.
constexpr std::array<std::uint64_t, kMaxWords + 1> BuildWordFactors() {
  std::array<std::uint64_t, kMaxWords + 1> factors{};
  std::uint64_t power = std::uint64_t{1} << 63;  // x^0
  for (int step = 0; step < 63; ++step) power = Crc64TimesX(power);
  for (std::size_t e = 1; e <= kMaxWords + 1; ++e) {
    factors[kMaxWords + 1 - e] = power;
    for (int step = 0; step < 64; ++step) power = Crc64TimesX(power);
  }
  return factors;
}

// The all-ones start moved over `length` zero bytes, for every length.
constexpr std::array<std::uint64_t, kShortKeyMaxBytes + 1> BuildStartTerms() {
  std::array<std::uint64_t, kShortKeyMaxBytes + 1> terms{};
  std::uint64_t state = kCrc64Start;
  for (std::size_t length = 0; length <= kShortKeyMaxBytes; ++length) {
    terms[length] = state;
    for (int step = 0; step < 8; ++step) state = Crc64TimesX(state);
  }
  return terms;
}

constexpr auto kWordFactors = BuildWordFactors();
constexpr auto kStartTerms = BuildStartTerms();

enum class Fold { kNone, kAsciiBytes, kAsciiUnits };

// Lower-cases the ASCII letters among the bytes or the 16-bit units of `v`.
// The comparisons are signed: bytes at or above 0x80 and units at or above
// 0x8000 are below 'A' and stay as they are, as does every other non-letter.
template <Fold kFold>
__m128i FoldAscii(__m128i v) {
  if constexpr (kFold == Fold::kAsciiBytes) {
    const __m128i upper =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
    return _mm_or_si128(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
  } else if constexpr (kFold == Fold::kAsciiUnits) {
    const __m128i upper =
        _mm_and_si128(_mm_cmpgt_epi16(v, _mm_set1_epi16('A' - 1)), _mm_cmplt_epi16(v, _mm_set1_epi16('Z' + 1)));
    return _mm_or_si128(v, _mm_and_si128(upper, _mm_set1_epi16(0x20)));
  } else {
    return v;
  }
}

// The key is read as a head of count % 8 bytes, placed at the top of a word
// whose lower bytes are zeros (leading zero bytes do not change a register
// that starts at zero), then whole words. With m whole words the head's factor
// is kWordFactors[kMaxWords - m] and word j's the one j + 1 entries on.
template <Fold kFold>
__attribute__((target("pclmul"))) std::uint64_t ShortKeyCrc64Of(const unsigned char* bytes, std::size_t count) {
  // One word alone: a single table step is quicker than a product and its
  // reduction.
  if (count == 8) {
    const __m128i only = FoldAscii<kFold>(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)));
    return Crc64StepWord(kCrc64Start ^ static_cast<std::uint64_t>(_mm_cvtsi128_si64(only)));
  }
  const std::size_t head_bytes = count % 8;
  const std::size_t words = count / 8;
  const std::uint64_t* factors = kWordFactors.data() + (kMaxWords - words);

  // A shift by 64 or more (no head) leaves zero.
  const __m128i head = _mm_sll_epi64(FoldAscii<kFold>(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes))),
                                     _mm_cvtsi32_si128(static_cast<int>(64 - 8 * head_bytes)));
  __m128i sum = _mm_clmulepi64_si128(head, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(factors)), 0x00);

  const unsigned char* word = bytes + head_bytes;
  std::size_t j = 0;
  for (; j + 2 <= words; j += 2, word += 16) {
    const __m128i pair = FoldAscii<kFold>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(word)));
    const __m128i pair_factors = _mm_loadu_si128(reinterpret_cast<const __m128i*>(factors + 1 + j));
    sum = _mm_xor_si128(sum, _mm_clmulepi64_si128(pair, pair_factors, 0x00));
    sum = _mm_xor_si128(sum, _mm_clmulepi64_si128(pair, pair_factors, 0x11));
  }
  if (j < words) {
    const __m128i last = FoldAscii<kFold>(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(word)));
    const __m128i last_factor = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(factors + 1 + j));
    sum = _mm_xor_si128(sum, _mm_clmulepi64_si128(last, last_factor, 0x00));
  }

  // sum = low * x^64 + high in reflected 128-bit form.
  const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(sum));
  const auto high = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
  return kStartTerms[count] ^ high ^ Crc64StepWord(low);
}

}  // namespace

bool ShortKeyCrc64Supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") != 0;
}

std::uint64_t ShortKeyCrc64(const void* bytes, std::size_t count) {
  return ShortKeyCrc64Of<Fold::kNone>(static_cast<const unsigned char*>(bytes), count);
}

std::uint64_t ShortKeyCrc64NoCase(const void* bytes, std::size_t count) {
  return ShortKeyCrc64Of<Fold::kAsciiBytes>(static_cast<const unsigned char*>(bytes), count);
}

std::uint64_t ShortKeyCrc64NoCaseW(const char16_t* units, std::size_t count) {
  return ShortKeyCrc64Of<Fold::kAsciiUnits>(reinterpret_cast<const unsigned char*>(units), 2 * count);
}

#else  // no carry-less multiplication: the table steps give the same values

bool ShortKeyCrc64Supported() { return false; }

std::uint64_t ShortKeyCrc64(const void* bytes, std::size_t count) {
  std::uint64_t state = kCrc64Start;
  return Crc64(state, bytes, static_cast<std::ptrdiff_t>(count));
}

std::uint64_t ShortKeyCrc64NoCase(const void* bytes, std::size_t count) {
  std::uint64_t state = kCrc64Start;
  return Crc64NoCase(state, bytes, static_cast<std::ptrdiff_t>(count));
}

std::uint64_t ShortKeyCrc64NoCaseW(const char16_t* units, std::size_t count) {
  std::uint64_t state = kCrc64Start;
  return Crc64NoCaseW(state, units, static_cast<std::ptrdiff_t>(count));
}

#endif

}  // namespace NSquemot
