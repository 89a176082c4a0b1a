/*
 * Builds a zip archive on a descriptor the caller owns, taking each entry from memory and
 * deflating it through minizip. Open hands minizip callbacks that work on stream_, which carries
 * the descriptor, the write position and the last error. AddEntry checks the name, then opens,
 * fills and closes one entry; Close writes the central directory and reports whether the archive
 * is complete. The order is Open, any number of AddEntry calls, then Close, whose result is the
 * caller's last word on errors.
 */
#include "actions/files/zip_writer.h"

#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace vantorel {
namespace {

// Counted in bytes. It equals the reader's kLongestEntryName, so a name written here is not cut
// when read back.
constexpr std::size_t kMaxEntryName = 1024;
// The flag that marks an entry name as UTF-8.
constexpr uLong kUtf8NameFlag = 1U << 11;
// One write of minizip takes an unsigned count.
constexpr std::size_t kWriteChunk = std::size_t{1} << 30;
// Made by: Unix (3), ZIP application note version 6.3.
constexpr uLong kVersionMadeBy = (3U << 8) | 63U;

template <typename Stream>
Stream* StreamOf(voidpf stream) {
  return static_cast<Stream*>(stream);
}

}  // namespace

// Accepts relative names with forward slashes. The NUL test also matters to AddEntry, which passes
// the name on as a C string that would end early.
bool IsSafeZipEntryName(std::string_view name) {
  if (name.empty() || name.size() > kMaxEntryName) return false;
  if (name.front() == '/') return false;
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
  // Setting bit 0x20 folds upper case to lower, so "C:x" and "c:x" are both refused.
  if (name.size() >= 2 && name[1] == ':' && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z')) return false;
  std::size_t begin = 0;
  // Compares whole components: "a/../b" and "a/.." are refused, "a..b" passes. After a trailing
  // slash begin equals the size, which substr allows and which yields an empty component.
  while (begin <= name.size()) {
    std::size_t end = name.find('/', begin);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(begin, end - begin) == "..") return false;
    begin = end + 1;
  }
  return true;
}

// The result is lost here, so a caller who needs it calls Close first.
ZipArchiveWriter::~ZipArchiveWriter() { (void)Close(); }

bool ZipArchiveWriter::Open(int descriptor) {
  if (archive_ != nullptr) return false;
  stream_ = Stream{descriptor, 0, 0};
  zlib_filefunc64_def functions{};
  // minizip keeps this address, so stream_ must stay where it is until the archive is closed.
  functions.opaque = &stream_;
  functions.zopen64_file = [](voidpf opaque, const void* /*name*/, int /*mode*/) -> voidpf { return opaque; };
  functions.zread_file = [](voidpf, voidpf stream, void* buffer, uLong size) -> uLong {
    auto* s = StreamOf<Stream>(stream);
    const ssize_t got = ::pread(s->descriptor, buffer, size, static_cast<off_t>(s->position));
    if (got < 0) {
      s->error = errno;
      return 0;
    }
    s->position += static_cast<uint64_t>(got);
    return static_cast<uLong>(got);
  };
  functions.zwrite_file = [](voidpf, voidpf stream, const void* buffer, uLong size) -> uLong {
    auto* s = StreamOf<Stream>(stream);
    const auto* bytes = static_cast<const char*>(buffer);
    uLong written = 0;
    while (written < size) {
      const ssize_t put = ::pwrite(s->descriptor, bytes + written, size - written, static_cast<off_t>(s->position));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        // A pwrite that returns 0 sets no errno, so EIO stands in and Close still fails.
        s->error = put < 0 ? errno : EIO;
        break;
      }
      written += static_cast<uLong>(put);
      s->position += static_cast<uint64_t>(put);
    }
    return written;
  };
  functions.ztell64_file = [](voidpf, voidpf stream) -> ZPOS64_T { return StreamOf<Stream>(stream)->position; };
  // minizip seeks back to an entry's local header to fill in its CRC and sizes after the data. The
  // end is asked for with fstat because the file grows while it is written.
  functions.zseek64_file = [](voidpf, voidpf stream, ZPOS64_T offset, int origin) -> long {
    auto* s = StreamOf<Stream>(stream);
    uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
      base = s->position;
    } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
      struct stat status {};
      if (::fstat(s->descriptor, &status) != 0) return -1;
      base = static_cast<uint64_t>(status.st_size);
    } else if (origin != ZLIB_FILEFUNC_SEEK_SET) {
      return -1;
    }
    s->position = base + offset;
    return 0;
  };
  // The descriptor is the caller's: closing the archive leaves it open.
  functions.zclose_file = [](voidpf, voidpf) -> int { return 0; };
  functions.zerror_file = [](voidpf, voidpf stream) -> int { return StreamOf<Stream>(stream)->error; };
  archive_ = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &functions);
  return archive_ != nullptr;
}

bool ZipArchiveWriter::AddEntry(std::string_view name, std::string_view bytes, std::time_t when) {
  if (archive_ == nullptr || !IsSafeZipEntryName(name)) return false;
  const std::string entry_name(name);
  struct tm local {};
  ::localtime_r(&when, &local);
  zip_fileinfo info{};
  info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
  // struct tm counts years from 1900, so 124 becomes 2024; months count from 0 on both sides and
  // pass unchanged.
  info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  // The upper 16 bits hold the Unix mode, here a regular file with 0640, which fits the Unix mark
  // in kVersionMadeBy.
  info.external_fa = static_cast<uLong>(0100640) << 16;
  // 0xFFFFFFFF in a 32-bit size field means that the size is in the zip64 extra field, so that
  // value already needs zip64.
  const int zip64 = bytes.size() >= 0xFFFFFFFFULL ? 1 : 0;
  // Negative window bits give raw deflate without a zlib header, the form zip entries use.
  if (zipOpenNewFileInZip4_64(archive_, entry_name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                              kVersionMadeBy, kUtf8NameFlag, zip64) != ZIP_OK) {
    return false;
  }
  bool written = true;
  while (written && !bytes.empty()) {
    const std::size_t chunk = std::min(bytes.size(), kWriteChunk);
    written = zipWriteInFileInZip(archive_, bytes.data(), static_cast<unsigned>(chunk)) == ZIP_OK;
    bytes.remove_prefix(chunk);
  }
  // The close stands on the left so that it runs even after a failed write; otherwise the entry
  // would stay open.
  return zipCloseFileInZip(archive_) == ZIP_OK && written;
}

bool ZipArchiveWriter::Close() {
  if (archive_ == nullptr) return true;
  const bool closed = zipClose(archive_, nullptr) == ZIP_OK;
  // zipClose frees the handle even when it fails, so it is dropped either way. A second Close
  // returns true, whatever the first one returned.
  archive_ = nullptr;
  return closed && stream_.error == 0;
}

}  // namespace vantorel
