/*
 * Computes the CRC-64 of bytes, optionally lower-casing ASCII letters on the fly. Each variant
 * consumes eight bytes per step and finishes the tail byte by byte, which gives the same state as
 * going bytewise throughout. The caller's state carries over between calls, so a text may be fed
 * in pieces.
 */
#include "foundation/crypto/crc64.h"

#include <bit>
#include <cstring>

#include "foundation/crypto/crc64_paths.h"

namespace NSquemot {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the 8-byte step and the UTF-16 forms read memory as little-endian");

std::uint64_t LoadWord(const unsigned char* p) {
  std::uint64_t word;
  // Copied because `p` may be unaligned.
  std::memcpy(&word, p, sizeof word);
  return word;
}

std::uint64_t StepByte(std::uint64_t state, unsigned char byte) {
  return (state >> 8) ^ kCrc64Tables[0][(state ^ byte) & 0xFF];
}

// Lower-cases the ASCII letters among eight bytes at once: a byte gets 0x20
// when it lies in 'A'..'Z'; bytes at or above 0x80 never change.
std::uint64_t FoldWord(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  // With the top bits cleared, a sum below is at most 0x7F + 0x3F = 0xBE, so no byte carries into
  // its neighbour.
  const std::uint64_t low7 = word & (0x7F * kOnes);
  const std::uint64_t at_least_a = low7 + (0x80 - 'A') * kOnes;
  // A top bit here means above 'Z': 0x5A + 0x25 = 0x7F leaves it clear, '[' (0x5B) gives 0x80.
  // Likewise 'A' (0x41) + 0x3F = 0x80 is the first to set it in the sum before.
  const std::uint64_t above_z = low7 + (0x80 - 'Z' - 1) * kOnes;
  // `~word` rejects bytes such as 0xC1, which looks like 'A' once its top bit is cleared.
  const std::uint64_t upper = at_least_a & ~above_z & ~word & (0x80 * kOnes);
  // Moves each 0x80 mark to 0x20, the case bit.
  return word | (upper >> 2);
}

unsigned char FoldByte(unsigned char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte | 0x20) : byte;
}

char16_t FoldUnit(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit | 0x20) : unit; }

}  // namespace

std::uint64_t Crc64Tablewise(std::uint64_t state, const unsigned char* bytes, std::ptrdiff_t count) {
  for (; count >= 8; count -= 8, bytes += 8) state = Crc64StepWord(state ^ LoadWord(bytes));
  for (; count > 0; --count) state = StepByte(state, *bytes++);
  return state;
}

std::uint64_t& Crc64(std::uint64_t& state, const void* bytes, std::ptrdiff_t count) {
  // Below this length the folding set-up and its 16-byte finish through the
  // tables cost more than the table steps they save (measured: folding is
  // ahead from 32 bytes on, behind at 16).
  constexpr std::ptrdiff_t kFoldingMinimum = 32;
  const auto* p = static_cast<const unsigned char*>(bytes);
  state = count >= kFoldingMinimum && Crc64FoldingAvailable() ? Crc64Folded(state, p, count)
                                                              : Crc64Tablewise(state, p, count);
  return state;
}

std::uint64_t Crc64NoCase(std::uint64_t& state, const void* bytes, std::ptrdiff_t count) {
  auto p = static_cast<const unsigned char*>(bytes);
  std::uint64_t s = state;
  for (; count >= 8; count -= 8, p += 8) s = Crc64StepWord(s ^ FoldWord(LoadWord(p)));
  for (; count > 0; --count) s = StepByte(s, FoldByte(*p++));
  state = s;
  return s;
}

std::uint64_t Crc64NoCaseW(std::uint64_t& state, const char16_t* units, std::ptrdiff_t count) {
  std::uint64_t s = state;
  for (; count >= 4; count -= 4, units += 4) {
    // Unit 0 goes lowest, matching the low-byte-first order of the tail loop.
    const std::uint64_t word = std::uint64_t{FoldUnit(units[0])} | std::uint64_t{FoldUnit(units[1])} << 16 |
                               std::uint64_t{FoldUnit(units[2])} << 32 | std::uint64_t{FoldUnit(units[3])} << 48;
    s = Crc64StepWord(s ^ word);
  }
  for (; count > 0; --count) {
    const char16_t unit = FoldUnit(*units++);
    s = StepByte(s, static_cast<unsigned char>(unit & 0xFF));
    s = StepByte(s, static_cast<unsigned char>(unit >> 8));
  }
  state = s;
  return s;
}

std::uint64_t Crc64OfText(const char* bytes, std::ptrdiff_t count) {
  // Null gives 0, and so does an empty text, whose untouched all-ones state is complemented.
  if (bytes == nullptr) return 0;
  if (count < 0) count = static_cast<std::ptrdiff_t>(std::strlen(bytes));
  std::uint64_t state = kCrc64Start;
  return ~Crc64(state, bytes, count);
}

}  // namespace NSquemot
