/*
 * Turns a store id and a name into an open file and streams the bytes of open files for a checksum
 * or a comparison. Crc and Compare work from the descriptor and size that Open put into the
 * StoredFile, so they need an Open that answered kOpen. Both use the reader's block buffers, so
 * calls on one reader must not overlap.
 */
#include "scheduler/stored_file_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "filestores/file_checksum.h"
#include "filestores/store_manager.h"
#include "filestores/stored_file_names.h"
#include "foundation/text/utf.h"
#include "platform/open_beneath.h"

namespace vantorel {
namespace {

// Reads up to `want` bytes at `offset`, retrying interrupted and partial
// reads; the bytes read (fewer at the end of the file), or -1.
ssize_t ReadStoredBlock(int fd, unsigned char* buffer, std::size_t want, int64_t offset) {
  std::size_t got = 0;
  while (got < want) {
    const ssize_t step = ::pread(fd, buffer + got, want - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (step < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (step == 0) break;
    got += static_cast<std::size_t>(step);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

StoredFileReader::StoredFileReader(NumberedStoreManager& stores)
    : stores_(stores), first_block_(kStoredFileBlock), second_block_(kStoredFileBlock) {}

StoredFileState StoredFileReader::Open(int64_t store_id, std::u16string_view name, StoredFile& file) const {
  // Reset comes first so that each failing return leaves a reused `file` without a descriptor and
  // with size 0.
  file.Reset(-1, 0);
  if (!IsNumberedStoredName(name)) return StoredFileState::kBadName;
  // The hold keeps the store's root while the file is opened beneath it.
  const std::shared_ptr<NumberedFileStore> store = stores_.GetStore(store_id);
  if (store == nullptr) return StoredFileState::kMissing;
  const std::string relative = NSquemot::ToUtf8(name);
  const int fd = NSquemot::OpenBeneath(store->Path(), relative.c_str());
  // ENOTDIR counts as missing, since a path through a non-directory cannot name a file.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? StoredFileState::kMissing : StoredFileState::kUnreadable;
  struct stat facts {};
  // The facts come from the descriptor and so describe the file actually opened; nothing owns `fd`
  // until the Reset below, hence the explicit close.
  if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
    ::close(fd);
    return StoredFileState::kUnreadable;
  }
  file.Reset(fd, static_cast<int64_t>(facts.st_size));
  return StoredFileState::kOpen;
}

bool StoredFileReader::Crc(const StoredFile& file, int64_t& crc) {
  uint64_t read = 0;
  uint64_t sum = 0;
  const auto size = static_cast<uint64_t>(file.size());
  if (ReadSizeAndCrc(file.fd(), first_block_, size, read, sum) != 0 || read != size) return false;
  crc = static_cast<int64_t>(sum);
  return true;
}

StoredFileComparison StoredFileReader::Compare(const StoredFile& first, const StoredFile& second, int64_t length) {
  for (int64_t offset = 0; offset < length;) {
    // A length of 2.5 MiB is read as 1 MiB, 1 MiB and 0.5 MiB; a length of 0 reads nothing and
    // gives kEqual.
    const auto want =
        static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(kStoredFileBlock), length - offset));
    const ssize_t first_got = ReadStoredBlock(first.fd(), first_block_.data(), want, offset);
    if (first_got < 0) return StoredFileComparison::kFirstUnreadable;
    const ssize_t second_got = ReadStoredBlock(second.fd(), second_block_.data(), want, offset);
    if (second_got < 0) return StoredFileComparison::kSecondUnreadable;
    // A short read means different even when both files end at the same place; testing it first
    // keeps memcmp to bytes just read.
    if (first_got != second_got || static_cast<std::size_t>(first_got) != want ||
        std::memcmp(first_block_.data(), second_block_.data(), want) != 0) {
      return StoredFileComparison::kDifferent;
    }
    offset += first_got;
  }
  return StoredFileComparison::kEqual;
}

}  // namespace vantorel
