#pragma once
// The same numbers in every run and every benchmark program (xorshift32 from
// a fixed seed), so figures of different runs read the same input.
#include <cstddef>
#include <cstdint>
#include <vector>

class PseudoRandomSequence {
 public:
  std::uint32_t Next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 17;
    x_ ^= x_ << 5;
    return x_;
  }
  // A number below `bound`.
  std::uint32_t Next(std::uint32_t bound) { return Next() % bound; }

 private:
  std::uint32_t x_ = 2463534242U;
};

inline std::vector<unsigned char> PseudoRandomBytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  PseudoRandomSequence sequence;
  for (auto& byte : bytes) byte = static_cast<unsigned char>(sequence.Next());
  return bytes;
}
