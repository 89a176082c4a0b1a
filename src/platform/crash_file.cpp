/*
 * Writes a report to a file below a directory set beforehand, using only static and stack memory.
 * SetCrashDirectory fills the slot not in use and then publishes its index; WriteCrashFile reads
 * that index once and builds the path from it.
 */
#include "platform/crash_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/crash_text.h"

namespace NSquemot {
namespace {

constexpr std::size_t kPathRoom = 4096;

// Two slots so that a report being written never reads a path that is being
// replaced; `current_slot` names the complete one (-1: current directory).
char directory_slots[2][kPathRoom];
std::atomic<int> current_slot{-1};

}  // namespace

bool SetCrashDirectory(const char* directory) {
  const std::size_t length = strnlen(directory, kPathRoom);
  // At most 3839 characters pass; with a slash added, the path buffer of 4352 bytes still has room
  // for a name of 511 characters and the terminator.
  if (length >= kPathRoom - 256) return false;
  const int slot = current_slot.load() == 0 ? 1 : 0;
  std::memcpy(directory_slots[slot], directory, length + 1);
  current_slot.store(slot);
  return true;
}

void WriteCrashFile(const char* name, const void* data, std::size_t length) {
  char path[kPathRoom + 256];
  CrashText text(path, sizeof path);
  const int slot = current_slot.load();
  // An empty directory is skipped, which also keeps the index Length() - 1 below from wrapping.
  if (slot >= 0 && directory_slots[slot][0] != '\0') {
    text.Append(directory_slots[slot]);
    if (path[text.Length() - 1] != '/') text.Append("/");
  }
  if (!text.Append(name)) return;
  // The code a signal interrupted may be about to read errno, so it is put back at the end.
  const int saved_errno = errno;
  const int file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file >= 0) {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
      const ssize_t written = write(file, bytes, length);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      bytes += written;
      length -= static_cast<std::size_t>(written);
    }
    close(file);
  }
  errno = saved_errno;
}

}  // namespace NSquemot
