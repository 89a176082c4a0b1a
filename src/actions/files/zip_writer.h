#pragma once
// Zip archives the file actions write: minizip writes through its table of
// file functions over a descriptor the caller opened beneath its root, so the
// library never opens a path itself. Entries are deflated at the default
// level, stamped with the local time, named in UTF-8 with the UTF-8 flag
// (bit 11) and written in the zip64 form when their size needs it.
#include <cstdint>
#include <ctime>
#include <string_view>

namespace vantorel {

// Whether `name` (UTF-8) may name an entry: not empty, not absolute, no
// backslash, drive letter, NUL or ".." segment, at most 1024 bytes; such an
// entry would unpack outside its folder.
bool IsSafeZipEntryName(std::string_view name);

class ZipArchiveWriter {
 public:
  ZipArchiveWriter() = default;
  // Closes an archive still open (its end record is written).
  ~ZipArchiveWriter();
  ZipArchiveWriter(const ZipArchiveWriter&) = delete;
  ZipArchiveWriter& operator=(const ZipArchiveWriter&) = delete;

  // Starts a new archive at the start of the file `descriptor`, which stays
  // the caller's. False when minizip could not start it.
  [[nodiscard]] bool Open(int descriptor);
  bool is_open() const { return archive_ != nullptr; }
  // Adds one entry of `bytes` stamped with `when` (local time).
  [[nodiscard]] bool AddEntry(std::string_view name, std::string_view bytes, std::time_t when);
  // Writes the central directory: false when the archive is not whole.
  [[nodiscard]] bool Close();

 private:
  struct Stream {
    int descriptor = -1;
    uint64_t position = 0;
    int error = 0;
  };

  void* archive_ = nullptr;
  Stream stream_;
};

}  // namespace vantorel
