// The zip reader over any bytes: no read outside its buffers, and no entry
// ever takes more than its declared size and the limit.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "actions/files/zip_archive_reader.h"
#include "fuzz_expect.h"
#include "platform/owned_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // 65536 bytes, the most a single entry may yield.
  constexpr uint64_t kLimit = 1 << 16;
  const NSquemot::OwnedDescriptor file(memfd_create("zip", MFD_CLOEXEC));
  if (!file.valid()) return 0;
  // write() may take fewer bytes than asked, so each turn continues behind what is already
  // written. Empty input skips the loop and leaves an empty file for the reader.
  for (size_t done = 0; done < size;) {
    const ssize_t wrote = write(file.get(), data + done, size - done);
    if (wrote <= 0) return 0;
    done += static_cast<size_t>(wrote);
  }
  vantorel::ZipArchiveReader reader(file.get());
  if (!reader.Open()) return 0;
  int entries = 0;
  // At most 64 entries are read, which bounds the time one input can take.
  for (vantorel::ZipStep step = reader.First(); step == vantorel::ZipStep::kEntry && entries < 64;
       step = reader.Next(), ++entries) {
    Expect(reader.EntryName().size() <= vantorel::ZipArchiveReader::kLongestEntryName,
           "an entry name passed its bound");
    Expect(reader.EntryName().find('\0') == std::string::npos, "an entry name holds a NUL");
    vantorel::LoadedBytes bytes;
    const vantorel::ZipEntryRead read = reader.ReadEntry(kLimit, bytes);
    // An entry declaring 100 bytes may give up to 100, one declaring 1000000 up to 65536. This is
    // checked before the result is looked at, so it holds for a failed read as well.
    Expect(bytes.size <= std::min(kLimit, reader.EntrySize()), "an entry gave more than it may");
    if (read != vantorel::ZipEntryRead::kRead) break;
  }
  return 0;
}
