/*
 * Checks that RandomFill stays within the area it is given, changes the longer ones, and yields
 * different bytes on a second call.
 */
#include "foundation/crypto/random_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace NSquemot {
namespace {

TEST(RandomBytes, FillsExactlyTheAskedBytes) {
  constexpr unsigned char kGuard = 0xA5;
  for (std::size_t count : {1, 2, 33, 4096}) {
    // Eight guard bytes stand on both sides: for count 1 the area is 17 bytes long and only index
    // 8 may change.
    std::vector<unsigned char> area(count + 16, kGuard);
    RandomFill(area.data() + 8, count);
    EXPECT_TRUE(std::all_of(area.begin(), area.begin() + 8, [](unsigned char b) { return b == kGuard; }))
        << count << ": written before the area";
    EXPECT_TRUE(std::all_of(area.end() - 8, area.end(), [](unsigned char b) { return b == kGuard; }))
        << count << ": written beyond the area";
    // A single random byte equals the guard once in 256 runs, so the short areas are not held to a
    // change.
    if (count >= 33) {
      EXPECT_FALSE(std::all_of(area.begin() + 8, area.end() - 8, [](unsigned char b) { return b == kGuard; }))
          << count << ": nothing was filled";
    }
  }
}

TEST(RandomBytes, SuccessiveFillsDiffer) {
  unsigned char a[32], b[32];
  RandomFill(a, sizeof a);
  RandomFill(b, sizeof b);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

}  // namespace
}  // namespace NSquemot
