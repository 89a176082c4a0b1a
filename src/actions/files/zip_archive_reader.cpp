/*
 * Lets minizip read an archive through callbacks over one open descriptor, lists its entries and
 * inflates a chosen one into memory. The callbacks share a single ZipReadSource, which holds the
 * read position, the file size and a failure mark. Open has to succeed first; First and Next then
 * select an entry and pass through ReadInfo, which stores its name and declared size. ReadEntry
 * relies on that stored size for its limit check and its allocation, so it belongs after a step
 * that returned kEntry.
 */
#include "actions/files/zip_archive_reader.h"

#include <minizip/unzip.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace vantorel {

// minizip's file-function table over the caller's descriptor: reads at a
// position of our own with pread, so the descriptor's offset is never moved.
struct ZipReadSource {
  int descriptor = -1;
  uint64_t position = 0;
  uint64_t size = 0;
  // Stays set once a read has failed; ZipError reports it to minizip.
  bool failed = false;
};

namespace {

// The returned pointer becomes the stream argument of the other callbacks, so each of them gets
// the ZipReadSource.
voidpf ZCALLBACK ZipOpen(voidpf opaque, const void* /*name*/, int /*mode*/) { return opaque; }

uLong ZCALLBACK ZipRead(voidpf /*opaque*/, voidpf stream, void* buffer, uLong size) {
  auto* source = static_cast<ZipReadSource*>(stream);
  uLong done = 0;
  while (done < size) {
    const ssize_t got =
        pread(source->descriptor, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(source->position));
    // The position has not moved yet, so the retry asks for the same bytes.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) source->failed = true;
    // End of file stops the loop without setting failed: minizip sees just a short count.
    if (got <= 0) break;
    done += static_cast<uLong>(got);
    source->position += static_cast<uint64_t>(got);
  }
  return done;
}

uLong ZCALLBACK ZipWrite(voidpf /*opaque*/, voidpf stream, const void* /*buffer*/, uLong /*size*/) {
  static_cast<ZipReadSource*>(stream)->failed = true;
  return 0;
}

ZPOS64_T ZCALLBACK ZipTell(voidpf /*opaque*/, voidpf stream) { return static_cast<ZipReadSource*>(stream)->position; }

long ZCALLBACK ZipSeek(voidpf /*opaque*/, voidpf stream, ZPOS64_T offset, int origin) {
  auto* source = static_cast<ZipReadSource*>(stream);
  uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      base = 0;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = source->position;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = source->size;
      break;
    default:
      return -1;
  }
  // Refuses a sum that would wrap: with base 100, the largest offset accepted is the 64-bit
  // maximum less 100. A position past the end is accepted.
  if (offset > std::numeric_limits<uint64_t>::max() - base) return -1;
  source->position = base + offset;
  return 0;
}

int ZCALLBACK ZipClose(voidpf /*opaque*/, voidpf /*stream*/) { return 0; }

int ZCALLBACK ZipError(voidpf /*opaque*/, voidpf stream) { return static_cast<ZipReadSource*>(stream)->failed ? 1 : 0; }

}  // namespace

ZipArchiveReader::ZipArchiveReader(int descriptor) : source_(std::make_unique<ZipReadSource>()) {
  source_->descriptor = descriptor;
}

ZipArchiveReader::~ZipArchiveReader() {
  if (archive_ != nullptr) (void)unzClose(static_cast<unzFile>(archive_));  // nothing was written
}

bool ZipArchiveReader::Open() {
  // The size serves as the base for seeks from the end, where minizip looks for the central
  // directory.
  const off_t end = lseek(source_->descriptor, 0, SEEK_END);
  if (end < 0) return false;
  source_->size = static_cast<uint64_t>(end);
  zlib_filefunc64_def functions{};
  functions.zopen64_file = ZipOpen;
  functions.zread_file = ZipRead;
  functions.zwrite_file = ZipWrite;
  functions.ztell64_file = ZipTell;
  functions.zseek64_file = ZipSeek;
  functions.zclose_file = ZipClose;
  functions.zerror_file = ZipError;
  functions.opaque = source_.get();
  // The name only reaches ZipOpen, which ignores it.
  archive_ = unzOpen2_64("", &functions);
  return archive_ != nullptr;
}

ZipStep ZipArchiveReader::First() { return ReadInfo(unzGoToFirstFile(static_cast<unzFile>(archive_))); }

ZipStep ZipArchiveReader::Next() { return ReadInfo(unzGoToNextFile(static_cast<unzFile>(archive_))); }

// On kEnd and kFailed the name and size of the previous entry stay in place.
ZipStep ZipArchiveReader::ReadInfo(int moved) {
  if (moved == UNZ_END_OF_LIST_OF_FILE) return ZipStep::kEnd;
  if (moved != UNZ_OK) return ZipStep::kFailed;
  unz_file_info64 info{};
  char name[kLongestEntryName + 1];
  if (unzGetCurrentFileInfo64(static_cast<unzFile>(archive_), &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
      UNZ_OK) {
    return ZipStep::kFailed;
  }
  // minizip leaves a name that fills the buffer unterminated, so the length is bounded here: a
  // stored length of 1500 gives 1024.
  const std::size_t stored = std::min<std::size_t>(info.size_filename, kLongestEntryName);
  entry_name_.assign(name, strnlen(name, stored));
  entry_size_ = info.uncompressed_size;
  return ZipStep::kEntry;
}

ZipEntryRead ZipArchiveReader::ReadEntry(uint64_t limit, LoadedBytes& bytes) {
  bytes.data.reset();
  bytes.size = 0;
  if (entry_size_ > limit) return ZipEntryRead::kTooLarge;
  auto* archive = static_cast<unzFile>(archive_);
  if (unzOpenCurrentFile(archive) != UNZ_OK) return ZipEntryRead::kOpenFailed;
  // minizip never hands out more than the declared size, so the block below
  // is the most an entry can take, whatever its stream would inflate to.
  bytes.data.reset(new char[std::max<uint64_t>(entry_size_, 1)]);
  uint64_t done = 0;
  bool stream_failed = false;
  while (done < entry_size_) {
    // 1U << 30 fits both the unsigned count and the int result of unzReadCurrentFile.
    const auto chunk = static_cast<unsigned>(std::min<uint64_t>(entry_size_ - done, 1U << 30));
    const int got = unzReadCurrentFile(archive, bytes.data.get() + done, chunk);
    if (got < 0) stream_failed = true;
    if (got <= 0) break;
    done += static_cast<uint64_t>(got);
  }
  // minizip compares the CRC at this close, once the whole entry has been read. A partly read
  // entry gets no comparison, hence the test for kShort comes first. With kBadCrc the bytes are
  // still in the block, so the caller must go by the result.
  const int closed = unzCloseCurrentFile(archive);
  bytes.size = done;
  if (stream_failed || done < entry_size_) return ZipEntryRead::kShort;
  if (closed == UNZ_CRCERROR) return ZipEntryRead::kBadCrc;
  return closed == UNZ_OK ? ZipEntryRead::kRead : ZipEntryRead::kShort;
}

}  // namespace vantorel
