/*
 * Creates the folders a conversion works in and deletes them again. A converter folder carries its
 * process id in its name, which is how a later start tells an abandoned folder from one in use.
 * Job folders are made inside it, and both kinds are deleted through RemoveFolderTree, which
 * empties a folder through descriptors before removing it by path. The folder classes ignore a
 * failed deletion, since a later sweep can pick up what remains.
 */
#include "actions/pdf/pdf_work_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <vector>

#include "platform/owned_descriptor.h"
#include "platform/write_all.h"

namespace vantorel {
namespace {

constexpr std::string_view kConverterFolderPrefix = "vantorel-pdf.";

// Empties the folder open as `folder` (which this call owns) and removes
// nothing above it.
bool EmptyFolder(int folder) {
  // On success the listing owns the descriptor and closedir closes it; only the failure path
  // closes it directly.
  DIR* listing = fdopendir(folder);
  if (listing == nullptr) {
    ::close(folder);
    return false;
  }
  bool removed = true;
  std::vector<std::string> subfolders;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    const bool listed = fstatat(dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (listed && S_ISDIR(info.st_mode)) {
      // Subfolders wait until the listing has been read to its end, and a failure on one entry
      // does not stop the others from being removed.
      subfolders.emplace_back(name);
    } else if (!listed || unlinkat(dirfd(listing), entry->d_name, 0) != 0) {
      removed = false;
    }
  }
  for (const std::string& name : subfolders) {
    // O_NOFOLLOW makes the open fail if the name has become a symbolic link since it was listed,
    // so the descent does not leave the tree through it.
    const int child = openat(dirfd(listing), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0 || !EmptyFolder(child) || unlinkat(dirfd(listing), name.c_str(), AT_REMOVEDIR) != 0) {
      removed = false;
    }
  }
  closedir(listing);
  return removed;
}

// The process id a converter folder's name carries, or 0.
pid_t FolderProcess(std::string_view name) {
  if (name.substr(0, kConverterFolderPrefix.size()) != kConverterFolderPrefix) return 0;
  name.remove_prefix(kConverterFolderPrefix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // A dot must follow the digits: "vantorel-pdf.1234.Ab3xYz" gives 1234, while "vantorel-pdf.1234"
  // and "vantorel-pdf.x" give 0.
  if (error != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '.' || pid <= 0) {
    return 0;
  }
  return pid;
}

std::string FolderPath(const std::string& parent, std::string_view name) {
  std::string path = parent;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace

bool RemoveFolderTree(const std::string& path) {
  const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A folder that is already gone counts as removed.
  if (folder < 0) return errno == ENOENT;
  const bool emptied = EmptyFolder(folder);
  return ::rmdir(path.c_str()) == 0 && emptied;
}

void RemoveStalePdfFolders(const std::string& temporary_root) {
  const NSquemot::OwnedDescriptor root(::open(temporary_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return;
  DIR* listing = fdopendir(::dup(root.get()));
  if (listing == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(listing)) {
    const pid_t pid = FolderProcess(entry->d_name);
    if (pid == 0) continue;
    struct stat info {};
    if (fstatat(root.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != geteuid()) {
      continue;
    }
    // Signal 0 only probes. ESRCH alone shows that the process is gone; EPERM means it exists
    // under another user, so its folder stays.
    if (::kill(pid, 0) != 0 && errno == ESRCH) stale.emplace_back(entry->d_name);
  }
  closedir(listing);
  // What cannot be removed now is tried again at the next start.
  for (const std::string& name : stale) (void)RemoveFolderTree(FolderPath(temporary_root, name));
}

bool PdfWorkFolder::Create(const std::string& temporary_root) {
  Remove();
  RemoveStalePdfFolders(temporary_root);
  std::string pattern = FolderPath(temporary_root, kConverterFolderPrefix);
  pattern += std::to_string(::getpid());
  pattern += ".XXXXXX";
  // The X characters are replaced in place, so afterwards pattern holds the folder's real name.
  if (mkdtemp(pattern.data()) == nullptr) return false;  // mkdtemp makes it 0700
  path_ = std::move(pattern);
  return true;
}

void PdfWorkFolder::Remove() {
  if (path_.empty()) return;
  (void)RemoveFolderTree(path_);  // a folder left behind goes at the next start
  path_.clear();
}

int PdfJobFolder::Create(const std::string& work_folder, std::string_view html) {
  std::string pattern = FolderPath(work_folder, "jobXXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) return errno;
  // Set before the remaining steps so that the destructor removes the folder even when one of them
  // fails.
  path_ = std::move(pattern);
  home_ = path_ + "/home";
  runtime_ = path_ + "/run";
  html_path_ = path_ + "/page.html";
  if (::mkdir(home_.c_str(), 0700) != 0 || ::mkdir(runtime_.c_str(), 0700) != 0) return errno;
  const NSquemot::OwnedDescriptor file(
      ::open(html_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return errno;
  return NSquemot::WriteAll(html,
                            [&file](const char* data, std::size_t size) { return ::write(file.get(), data, size); });
}

PdfJobFolder::~PdfJobFolder() {
  if (!path_.empty()) (void)RemoveFolderTree(path_);  // a folder left behind goes with the converter's
}

}  // namespace vantorel
