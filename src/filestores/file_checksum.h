#pragma once
// The size and CRC-64 of a file's content, read in bounded chunks so that a
// file of any size (beyond 4 GiB too) is measured with fixed memory.
#include <cstdint>
#include <span>

namespace vantorel {

// Reads `fd` from offset 0 to its end: the byte count and the complemented
// CRC-64 from an all-ones start. 0 or the error number.
[[nodiscard]] int ReadSizeAndCrc(int fd, uint64_t& size, uint64_t& crc);

// The same through the caller's `buffer` (a reader of many files keeps one),
// reading at most `limit` bytes: `size` below `limit` means the file ended
// first.
[[nodiscard]] int ReadSizeAndCrc(int fd, std::span<unsigned char> buffer, uint64_t limit, uint64_t& size,
                                 uint64_t& crc);

// The complemented CRC-64 of the `length` bytes of `fd` from `offset`, read
// with pread: a part of a large file is measured without mapping it, which
// costs a page fault for every few pages. 0, EIO when the file ends first,
// or the error number.
[[nodiscard]] int ReadRangeCrc(int fd, uint64_t offset, uint64_t length, uint64_t& crc);

}  // namespace vantorel
