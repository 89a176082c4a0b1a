/*
 * Loads a string map whole from a line-based text file and writes it back whole. Both public calls
 * take the lock first and hold it in a local FileLock until they return; the Unlocked methods rely
 * on that and take none themselves. Escaping on write and unescaping on read are inverses, so a
 * stored byte is not mistaken for a line end or a separator.
 */
#include "platform/key_value_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace NSquemot {
namespace {

constexpr char kStoreHexDigits[] = "0123456789ABCDEF";

// Entries are lines "name=value"; '%', line breaks, NUL and (in names) '='
// are written as %XX so that any bytes survive.
void AppendEscaped(std::string& out, const std::string& text, bool is_name) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '%' || c == '\n' || c == '\r' || c == '\0' || (is_name && c == '=')) {
      out += '%';
      // High four bits first: a line feed (0x0A) becomes "%0A".
      out += kStoreHexDigits[c >> 4];
      out += kStoreHexDigits[c & 0xF];
    } else {
      out += ch;
    }
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it stays as it is. "%3D" gives 3 * 16 + 13 = 61, which is
    // '='.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Closing the descriptor releases the lock. The lock file is never renamed, whereas a lock on the
// data file would stay with the old file once a new one takes its name.
class FileLock {
 public:
  explicit FileLock(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() {
    if (fd_ >= 0) close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

bool KeyValueStore::Read(KeyValueEntries& entries) const {
  FileLock lock(path_ + ".lock");
  return lock.held() && ReadUnlocked(entries);
}

bool KeyValueStore::Update(const std::function<bool(KeyValueEntries&)>& change) const {
  // Held while `change` runs, so `change` must not call Read or Update on the same store: flock
  // counts the second open as another holder and would wait forever.
  FileLock lock(path_ + ".lock");
  KeyValueEntries entries;
  if (!lock.held() || !ReadUnlocked(entries) || !change(entries)) return false;
  return WriteUnlocked(entries);
}

bool KeyValueStore::ReadUnlocked(KeyValueEntries& entries) const {
  entries.clear();
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path_.c_str(), "re"), &std::fclose);
  if (!file) return errno == ENOENT;
  std::string content;
  char block[8192];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) content.append(block, got);
  if (std::ferror(file.get())) return false;
  std::string_view rest = content;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // The first '=' separates, as those in names are escaped: "a%3Db=c=d" gives name "a=b" and
    // value "c=d". A repeated name keeps its last value.
    entries[Unescape(line.substr(0, eq))] = Unescape(line.substr(eq + 1));
  }
  return true;
}

bool KeyValueStore::WriteUnlocked(const KeyValueEntries& entries) const {
  std::string content;
  for (const auto& [name, value] : entries) {
    AppendEscaped(content, name, true);
    content += '=';
    AppendEscaped(content, value, false);
    content += '\n';
  }
  std::string temporary = path_ + ".new";
  // One fixed name is enough because the lock admits one writer; O_TRUNC drops what an interrupted
  // write left.
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < content.size()) {
    ssize_t written = write(fd, content.data() + done, content.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    done += static_cast<size_t>(written);
  }
  // Flushed before the rename, so that the new name does not come to stand for content still
  // unwritten.
  bool ok = done == content.size() && fsync(fd) == 0;
  // close comes first in the expression so that it runs even after a failed write.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temporary.c_str(), path_.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace NSquemot
