// The size and CRC-64 of a sparse file beyond 4 GiB, measured in bounded
// chunks, against a byte-at-a-time CRC of the same bytes computed here (the
// run of zeros between head and tail in one jump).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>

#include "crc64_zero_run.h"
#include "filestores/file_checksum.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

// The reflected CRC-64 with the polynomial 0xad93d23594c935a9, one byte at
// a time from its own table.
class ByteCrc64 {
 public:
  ByteCrc64() {
    for (uint64_t i = 0; i < 256; ++i) {
      uint64_t value = i;
      for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xad93d23594c935a9ULL : value >> 1;
      table_[i] = value;
    }
  }
  void Add(const unsigned char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) state_ = table_[(state_ ^ bytes[i]) & 0xFF] ^ (state_ >> 8);
  }
  void AddZeros(uint64_t count) { state_ = test_support::Crc64AfterZeros(state_, count); }
  uint64_t Value() const { return ~state_; }

 private:
  std::array<uint64_t, 256> table_{};
  uint64_t state_ = ~uint64_t{0};
};

TEST(FileChecksum, ASparseFileBeyondFourGibibytesHasItsWholeSizeAndCrc) {
  const test_support::TemporaryDirectory folder;
  const std::string path = folder / "sparse";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string head = "head of the file";
  const std::string tail = "tail of the file";
  const uint64_t tail_at = (uint64_t{4} << 30) + 4099;
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(tail_at)), static_cast<ssize_t>(tail.size()));
  uint64_t size = 0;
  uint64_t crc = 0;
  ASSERT_EQ(ReadSizeAndCrc(fd, size, crc), 0);
  ::close(fd);
  EXPECT_EQ(size, tail_at + tail.size());
  ByteCrc64 expected;
  expected.Add(reinterpret_cast<const unsigned char*>(head.data()), head.size());
  expected.AddZeros(tail_at - head.size());
  expected.Add(reinterpret_cast<const unsigned char*>(tail.data()), tail.size());
  EXPECT_EQ(crc, expected.Value());
}

}  // namespace
}  // namespace vantorel
