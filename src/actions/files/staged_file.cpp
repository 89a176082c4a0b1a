#include "actions/files/staged_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "platform/open_beneath.h"
#include "platform/write_all.h"

namespace vantorel {
namespace {

constexpr mode_t kFileMode = 0640;

}  // namespace

std::string RandomFileName(std::string_view head) {
  std::array<unsigned char, 8> random{};
  std::size_t filled = 0;
  while (filled < random.size()) {
    const ssize_t got = ::getrandom(random.data() + filled, random.size() - filled, 0);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  std::string name(head);
  static constexpr char kHex[] = "0123456789abcdef";
  for (const unsigned char byte : random) {
    name += kHex[byte >> 4];
    name += kHex[byte & 15];
  }
  return name;
}

int MakeFoldersBeneath(int root, std::string_view folders) {
  std::size_t end = 0;
  while (end < folders.size()) {
    end = folders.find('/', end + 1);
    if (end == std::string_view::npos) end = folders.size();
    const int made = NSquemot::MakeFolderBeneath(root, folders.substr(0, end));
    if (made != 0 && made != EEXIST) return made;
  }
  return 0;
}

StagedFile::~StagedFile() {
  if (!hidden_.empty() && folder_.valid()) ::unlinkat(folder_.get(), hidden_.c_str(), 0);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      file_(std::move(other.file_)),
      leaf_(std::move(other.leaf_)),
      hidden_(std::move(other.hidden_)) {
  other.hidden_.clear();
}

int StagedFile::Open(int root, std::string_view relative) {
  const NSquemot::OwnedDescriptor parent(NSquemot::OpenParentBeneath(root, relative, leaf_));
  if (!parent.valid()) return errno;
  // An unnamed file is made in a folder opened for reading, not in an O_PATH
  // descriptor.
  folder_.Reset(::openat(parent.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_.valid()) return errno;
  file_.Reset(::openat(folder_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, kFileMode));
  if (file_.valid()) return 0;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  hidden_ = RandomFileName("." + leaf_ + ".");
  file_.Reset(::openat(folder_.get(), hidden_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (file_.valid()) return 0;
  const int error = errno;
  hidden_.clear();
  return error;
}

int StagedFile::Write(std::string_view bytes) {
  return NSquemot::WriteAll(bytes,
                            [this](const char* data, std::size_t size) { return ::write(file_.get(), data, size); });
}

int StagedFile::LinkHidden() {
  if (!hidden_.empty()) return 0;
  std::string name = RandomFileName("." + leaf_ + ".");
  // Linking a descriptor by itself needs a privilege; its /proc name does not.
  if (::linkat(file_.get(), "", folder_.get(), name.c_str(), AT_EMPTY_PATH) != 0) {
    char proc[64];
    std::snprintf(proc, sizeof(proc), "/proc/self/fd/%d", file_.get());
    if (::linkat(AT_FDCWD, proc, folder_.get(), name.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
  }
  hidden_ = std::move(name);
  return 0;
}

int StagedFile::Place() {
  if (!file_.valid() || !folder_.valid()) return EBADF;
  if (::fsync(file_.get()) != 0) return errno;
  if (const int linked = LinkHidden(); linked != 0) return linked;
  if (::renameat(folder_.get(), hidden_.c_str(), folder_.get(), leaf_.c_str()) != 0) return errno;
  hidden_.clear();
  file_.Reset(-1);
  return 0;
}

}  // namespace vantorel
