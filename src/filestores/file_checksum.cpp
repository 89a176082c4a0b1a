#include "filestores/file_checksum.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "foundation/crypto/crc64.h"

namespace vantorel {
namespace {
constexpr std::size_t kChecksumChunk = 1 << 20;
}  // namespace

int ReadSizeAndCrc(int fd, uint64_t& size, uint64_t& crc) {
  std::vector<unsigned char> buffer(kChecksumChunk);
  uint64_t state = NSquemot::kCrc64Start;
  uint64_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    (void)NSquemot::Crc64(state, buffer.data(), got);
    offset += static_cast<uint64_t>(got);
  }
  size = offset;
  crc = ~state;
  return 0;
}

}  // namespace vantorel
