#include "actions/files/staged_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/open_beneath.h"
#include "platform/write_all.h"

namespace vantorel {
namespace {

constexpr mode_t kFileMode = 0640;
// Room for the dots and digits around the target's name within NAME_MAX.
constexpr std::size_t kHiddenLeafBytes = 200;
constexpr std::size_t kRandomDigits = 16;
constexpr std::string_view kHiddenTail = "..";
// A named file lost to a sweep between its creation and its lock is made
// again under another name, a few times.
constexpr int kHiddenAttempts = 4;

bool IsLowerHex(char digit) { return (digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f'); }

// The hidden name's head: ".", the leaf cut to its room on a UTF-8
// character's start, "..".
std::string HiddenHead(std::string_view leaf) {
  std::size_t cut = std::min(leaf.size(), kHiddenLeafBytes);
  while (cut > 0 && cut < leaf.size() && (static_cast<unsigned char>(leaf[cut]) & 0xC0) == 0x80) --cut;
  std::string head(".");
  head += leaf.substr(0, cut);
  head += kHiddenTail;
  return head;
}

struct FolderListingCloser {
  void operator()(DIR* listing) const { ::closedir(listing); }
};

bool SameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

}  // namespace

std::string RandomFileName(std::string_view head) {
  std::array<unsigned char, kRandomDigits / 2> random{};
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

bool IsStagedFileName(std::string_view name) {
  const std::size_t fixed = 1 + kHiddenTail.size() + kRandomDigits;
  if (name.size() <= fixed || name.size() > fixed + kHiddenLeafBytes || name.front() != '.') return false;
  const std::string_view digits = name.substr(name.size() - kRandomDigits);
  for (const char digit : digits) {
    if (!IsLowerHex(digit)) return false;
  }
  return name.substr(name.size() - kRandomDigits - kHiddenTail.size(), kHiddenTail.size()) == kHiddenTail;
}

void SweepStagedLeftovers(int folder, const NSquemot::FileMoveCalls& calls) {
  // The listing reads through a descriptor of its own: the folder's offset
  // stays where its owner left it.
  const int listed = calls.OpenAt(folder, ".", O_RDONLY | O_DIRECTORY, 0);
  if (listed < 0) return;
  const std::unique_ptr<DIR, FolderListingCloser> listing(::fdopendir(listed));
  if (!listing) {
    ::close(listed);
    return;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    if ((entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) || !IsStagedFileName(entry->d_name)) continue;
    const NSquemot::OwnedDescriptor file(
        calls.OpenAt(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0));
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    // A held lock: its writer is still at work.
    if (calls.Flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    (void)calls.Unlink(folder, entry->d_name);
  }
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

bool SweptFolders::FirstMeeting(int folder) {
  struct stat status {};
  if (::fstat(folder, &status) != 0) return true;
  const std::lock_guard<std::mutex> hold(mutex_);
  return folders_.insert({status.st_dev, status.st_ino}).second;
}

std::size_t SweptFolders::FolderHash::operator()(const Folder& folder) const {
  return std::hash<ino_t>()(folder.inode) * 31 + std::hash<dev_t>()(folder.device);
}

StagedFile::~StagedFile() {
  if (!hidden_.empty() && folder_.valid()) (void)calls_->Unlink(folder_.get(), hidden_.c_str());
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : calls_(other.calls_),
      swept_(other.swept_),
      folder_(std::move(other.folder_)),
      file_(std::move(other.file_)),
      leaf_(std::move(other.leaf_)),
      hidden_(std::move(other.hidden_)),
      written_(other.written_) {
  other.hidden_.clear();
}

int StagedFile::Open(int root, std::string_view relative) {
  const NSquemot::OwnedDescriptor parent(NSquemot::OpenParentBeneath(root, relative, leaf_));
  if (!parent.valid()) return errno;
  // An unnamed file is made in a folder opened for reading, not in an O_PATH
  // descriptor.
  folder_.Reset(calls_->OpenAt(parent.get(), ".", O_RDONLY | O_DIRECTORY, 0));
  if (!folder_.valid()) return errno;
  if (swept_ == nullptr || swept_->FirstMeeting(folder_.get())) SweepStagedLeftovers(folder_.get(), *calls_);
  file_.Reset(calls_->OpenAt(folder_.get(), ".", O_TMPFILE | O_RDWR, kFileMode));
  if (file_.valid()) {
    // Nobody else can reach the file yet: the lock is granted at once.
    if (calls_->Flock(file_.get(), LOCK_EX | LOCK_NB) == 0) return 0;
    const int error = errno;
    file_.Reset(-1);
    return error;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  return CreateHidden();
}

int StagedFile::CreateHidden() {
  for (int attempt = 0; attempt < kHiddenAttempts; ++attempt) {
    std::string name = RandomFileName(HiddenHead(leaf_));
    file_.Reset(calls_->OpenAt(folder_.get(), name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW, kFileMode));
    if (!file_.valid()) return errno;
    if (calls_->Flock(file_.get(), LOCK_EX) != 0) {
      const int error = errno;
      (void)calls_->Unlink(folder_.get(), name.c_str());
      file_.Reset(-1);
      return error;
    }
    // A sweep may have removed the name before the lock was taken: the name
    // must still lead to this file.
    struct stat mine {};
    struct stat named {};
    if (::fstat(file_.get(), &mine) == 0 && ::fstatat(folder_.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(mine, named)) {
      hidden_ = std::move(name);
      return 0;
    }
    file_.Reset(-1);
  }
  return EAGAIN;
}

int StagedFile::Write(std::string_view bytes) {
  return NSquemot::WriteAll(bytes, [this](const char* data, std::size_t size) {
    const ssize_t wrote = calls_->Write(file_.get(), data, size, written_);
    if (wrote > 0) written_ += wrote;
    return wrote;
  });
}

int StagedFile::Link() {
  if (!file_.valid() || !folder_.valid()) return EBADF;
  if (calls_->Fsync(file_.get()) != 0) return errno;
  if (!hidden_.empty()) return 0;
  std::string name = RandomFileName(HiddenHead(leaf_));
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
  if (const int linked = Link(); linked != 0) return linked;
  if (calls_->Rename(folder_.get(), hidden_.c_str(), folder_.get(), leaf_.c_str(), 0) != 0) return errno;
  hidden_.clear();
  // Closing the file lets go of its lock: its name is the target's now.
  file_.Reset(-1);
  return 0;
}

}  // namespace vantorel
