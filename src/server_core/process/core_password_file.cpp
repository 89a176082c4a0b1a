/*
 * Stores, removes and reads back the core password; all three go through PasswordPath, so they
 * agree on the file name. Writing and removing take the directory from the caller, while reading
 * takes it from the environment of the running process.
 */
#include "server_core/process/core_password_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/atomic_file_write.h"
#include "server_core/process/service_unit.h"

namespace vantorel {
namespace {

constexpr mode_t kPasswordFileMode = 0600;
constexpr mode_t kCredentialDirectoryMode = 0700;

std::string PasswordPath(const std::string& directory) { return directory + "/" + kCorePasswordCredential; }

}  // namespace

bool WriteCorePasswordFile(const std::string& credential_directory, std::string_view password) {
  // An existing directory is accepted and keeps its mode; mkdir creates only the last level, so a
  // missing parent makes this fail.
  if (::mkdir(credential_directory.c_str(), kCredentialDirectoryMode) != 0 && errno != EEXIST) return false;
  return NSquemot::WriteFileAtomically(PasswordPath(credential_directory), password, kPasswordFileMode) == 0;
}

bool RemoveCorePasswordFile(const std::string& credential_directory) {
  return ::unlink(PasswordPath(credential_directory).c_str()) == 0 || errno == ENOENT;
}

std::optional<std::string> ReadCorePasswordCredential() {
  const char* directory = std::getenv("CREDENTIALS_DIRECTORY");
  if (directory == nullptr || *directory == '\0') return std::nullopt;
  const int fd = ::open(PasswordPath(directory).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string password;
  char block[256];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n > 0) {
      password.append(block, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      const bool complete = n == 0;
      ::close(fd);
      // Drops a partly read password. An empty file, by contrast, gives an empty password rather
      // than none.
      if (!complete) return std::nullopt;
      return password;
    }
  }
}

}  // namespace vantorel
