#include "definitions/files/read_whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/text/utf.h"

namespace vantorel {
namespace {

class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::size_t ReadWholeFile(const std::string& path, std::unique_ptr<char[]>& out) {
  if (path.empty() || path.find('\0') != std::string::npos) return 0;
  const FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return 0;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) return 0;
  const auto size = static_cast<std::size_t>(status.st_size);
  auto text = std::make_unique<char[]>(size + 1);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(file.get(), text.get() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    done += static_cast<std::size_t>(got);
  }
  text[size] = '\0';
  out = std::move(text);
  return size;
}

std::size_t ReadWholeFile(std::u16string_view path, std::unique_ptr<char[]>& out) {
  if (path.find(u'\0') != std::u16string_view::npos) return 0;
  return ReadWholeFile(NSquemot::ToUtf8(path), out);
}

}  // namespace vantorel
