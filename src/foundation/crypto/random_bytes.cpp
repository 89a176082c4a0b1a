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

}  // namespace NSquemot
