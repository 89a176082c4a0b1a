#pragma once
// Reads the entries of a zip archive through minizip, over a descriptor the
// caller opened and keeps: minizip never opens a path itself, and an entry
// name stays a name (nothing here touches the disk by it). An entry is read
// whole into memory, and never more than its declared size: one that claims
// more than the caller's limit is refused before anything is inflated, and
// one whose bytes fail the stored CRC is refused after.
#include <cstdint>
#include <memory>
#include <string>

namespace vantorel {

struct ZipReadSource;

// Bytes of one file or entry, read whole.
struct LoadedBytes {
  std::unique_ptr<char[]> data;
  uint64_t size = 0;
};

enum class ZipStep : uint8_t { kEntry, kEnd, kFailed };

enum class ZipEntryRead : uint8_t {
  kRead,
  kOpenFailed,  // the entry's stream could not be opened (method, encryption, header)
  kShort,       // fewer bytes than the declared size came out
  kTooLarge,    // the declared size passes the limit
  kBadCrc,      // the bytes do not match the stored CRC
};

class ZipArchiveReader {
 public:
  // The longest entry name kept; longer ones are cut there.
  static constexpr std::size_t kLongestEntryName = 1024;

  // `descriptor` is read with pread from offset 0 on; it must stay open
  // while the reader lives.
  explicit ZipArchiveReader(int descriptor);
  ~ZipArchiveReader();
  ZipArchiveReader(const ZipArchiveReader&) = delete;
  ZipArchiveReader& operator=(const ZipArchiveReader&) = delete;

  // Reads the central directory; false when this is no zip archive.
  [[nodiscard]] bool Open();

  // Moves to the first or the next entry and reads its name and size.
  [[nodiscard]] ZipStep First();
  [[nodiscard]] ZipStep Next();

  // The current entry's name (bytes as stored, cut at a NUL) and declared
  // uncompressed size.
  const std::string& EntryName() const { return entry_name_; }
  uint64_t EntrySize() const { return entry_size_; }

  // Inflates the current entry into `bytes` when its declared size is at
  // most `limit`.
  [[nodiscard]] ZipEntryRead ReadEntry(uint64_t limit, LoadedBytes& bytes);

 private:
  ZipStep ReadInfo(int moved);

  std::unique_ptr<ZipReadSource> source_;
  void* archive_ = nullptr;  // unzFile
  std::string entry_name_;
  uint64_t entry_size_ = 0;
};

}  // namespace vantorel
