/*
 * Fills memory from the kernel's random source and, seeded from that, runs a fast generator per
 * thread.
 */
#include "foundation/crypto/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace NSquemot {

void RandomFill(void* area, std::size_t count) {
  auto* next = static_cast<unsigned char*>(area);
  while (count > 0) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until count reaches 0.
    const ssize_t got = getrandom(next, count, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "RandomFill: the random source failed: %s\n", std::strerror(errno));
      std::abort();
    }
    next += got;
    count -= static_cast<std::size_t>(got);
  }
}

uint64_t Random64() {
  // xoshiro256**: one state per thread, so that no draw waits for another.
  struct State {
    uint64_t s[4];
    State() {
      // An all-zero state would only ever produce zeros, so it is drawn again.
      do {
        RandomFill(s, sizeof s);
      } while ((s[0] | s[1] | s[2] | s[3]) == 0);
    }
  };
  thread_local State state;
  uint64_t* s = state.s;
  const auto rotl = [](uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
  // The result is taken from s[1] before the state advances.
  const uint64_t result = rotl(s[1] * 5, 7) * 9;
  const uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 45);
  return result;
}

}  // namespace NSquemot
