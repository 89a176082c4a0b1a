/*
 * Sums a file's bytes chunk by chunk, carrying one CRC state across the reads and complementing it
 * at the end. Reads name their own offset, so the descriptor's file position is neither used nor
 * moved. The outputs are written only on success; an error return leaves them as they were.
 */
#include "filestores/file_checksum.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "foundation/crypto/crc64.h"

namespace vantorel {
namespace {
constexpr std::size_t kChecksumChunk = 1 << 20;
// Small enough to stay in the processor's cache between the read and the sum.
constexpr std::size_t kRangeChunk = 256 << 10;
}  // namespace

int ReadSizeAndCrc(int fd, uint64_t& size, uint64_t& crc) {
  std::vector<unsigned char> buffer(kChecksumChunk);
  return ReadSizeAndCrc(fd, buffer, std::numeric_limits<uint64_t>::max(), size, crc);
}

int ReadSizeAndCrc(int fd, std::span<unsigned char> buffer, uint64_t limit, uint64_t& size, uint64_t& crc) {
  uint64_t state = NSquemot::kCrc64Start;
  uint64_t offset = 0;
  while (offset < limit) {
    // The buffer must not be empty: a zero-byte read would look like the end of the file.
    const auto want = static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), limit - offset));
    const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    (void)NSquemot::Crc64(state, buffer.data(), got);
    // A short read advances by what arrived, so the next one resumes right behind it.
    offset += static_cast<uint64_t>(got);
  }
  size = offset;
  crc = ~state;
  return 0;
}

int ReadRangeCrc(int fd, uint64_t offset, uint64_t length, uint64_t& crc) {
  // A zero `length` gives an empty buffer and skips the loop, so the result is the complemented
  // start value.
  std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min<uint64_t>(kRangeChunk, length)));
  uint64_t state = NSquemot::kCrc64Start;
  for (uint64_t done = 0; done < length;) {
    // With 600 KiB asked for, full reads take 256, 256 and 88 KiB.
    const auto want = static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), length - done));
    const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return EIO;
    (void)NSquemot::Crc64(state, buffer.data(), got);
    done += static_cast<uint64_t>(got);
  }
  crc = ~state;
  return 0;
}

}  // namespace vantorel
