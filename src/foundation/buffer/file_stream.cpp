/*
 * Writes bytes through a raw descriptor into a newly created file that lives as long as the
 * object. Create builds a stream only around a valid descriptor, so the destructor can close and
 * unlink without checks.
 */
#include "foundation/buffer/file_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/text/utf.h"

namespace NSquemot {

bool FileStream::Create(const std::u16string& name, std::unique_ptr<FileStream>* stream) {
  const int descriptor = open(ToUtf8(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) return false;
  // The constructor is private, which rules out std::make_unique here.
  stream->reset(new FileStream(name, descriptor));
  return true;
}

FileStream::FileStream(std::u16string name, int descriptor) : name_(std::move(name)), descriptor_(descriptor) {}

FileStream::~FileStream() {
  close(descriptor_);
  unlink(ToUtf8(name_).c_str());
}

HRESULT FileStream::Read(void*, uint32_t, uint32_t* read) {
  if (read != nullptr) *read = 0;
  return S_OK;
}

HRESULT FileStream::Write(const void* source, uint32_t count, uint32_t* written) {
  const auto* bytes = static_cast<const char*>(source);
  uint32_t done = 0;
  while (done < count) {
    // One call may take fewer bytes than asked, so 10 bytes can go out as 6, then 4 from offset 6.
    const ssize_t n = write(descriptor_, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  if (written != nullptr) *written = done;
  return done == count ? S_OK : STG_E_WRITEFAULT;
}

}  // namespace NSquemot
