#pragma once
// Reads stored files for the optimize-files job: opens a stored name beneath
// its store's root, computes the CRC-64 of a file and compares two files,
// both streamed through two block buffers, so that memory stays the same
// whatever the size of the files.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/owned_descriptor.h"

namespace vantorel {

class NumberedStoreManager;

// The size of one block read.
inline constexpr std::size_t kStoredFileBlock = std::size_t{1} << 20;

enum class StoredFileState : uint8_t {
  kOpen,        // opened; the size is known
  kMissing,     // no such file, or no such store loaded
  kUnreadable,  // it exists but is no regular file or cannot be opened
  kBadName,     // the name does not have the numbered layout
};

// An open stored file, closed with the object.
class StoredFile {
 public:
  int fd() const { return fd_.get(); }
  int64_t size() const { return size_; }

 private:
  friend class StoredFileReader;
  void Reset(int fd, int64_t size) {
    fd_.Reset(fd);
    size_ = size;
  }
  NSquemot::OwnedDescriptor fd_;
  int64_t size_ = 0;
};

enum class StoredFileComparison : uint8_t {
  kEqual,
  kDifferent,         // a byte differs or one file ends early
  kFirstUnreadable,   // a read of the first file failed
  kSecondUnreadable,  // a read of the second file failed
};

class StoredFileReader {
 public:
  explicit StoredFileReader(NumberedStoreManager& stores);

  // Opens `name` of the store `store_id` for reading.
  StoredFileState Open(int64_t store_id, std::u16string_view name, StoredFile& file) const;
  // The stored CRC-64 (complemented, as tblfilestat holds it) of the whole
  // file; false when a read fails or the file ends before its size.
  [[nodiscard]] bool Crc(const StoredFile& file, int64_t& crc);
  // Compares the first `length` bytes of both files.
  StoredFileComparison Compare(const StoredFile& first, const StoredFile& second, int64_t length);

 private:
  NumberedStoreManager& stores_;
  std::vector<unsigned char> first_block_;
  std::vector<unsigned char> second_block_;
};

}  // namespace vantorel
