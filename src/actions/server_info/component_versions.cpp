/*
 * Appends the versions of the web components to a reply as attributes, read from files below the
 * web root and kept for a while. AppendVersions looks at the cache under a read hold and upgrades
 * to a write hold only to read the files again. ReadFiles and Clear change the versions and their
 * time stamp together, under the write hold.
 */
#include "actions/server_info/component_versions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "actions/reply_text.h"
#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// `name` is the entry looked for in the file. `attribute` opens a quote that AppendVersions
// closes, so the reply must stand inside a start tag.
struct ComponentFile {
  const char* name;
  const char* relative_path;  // below the web root
  const char* attribute;      // as written into the reply
};

// The first entry matters by its place: ReadFiles stamps the cache only when that version was
// found.
constexpr std::array<ComponentFile, kComponentCount> kComponents{{
    {"intranet", "fus.xcf", " intranet=\""},
    {"varnik", "varnik/fus.xcf", " varnik=\""},
    {"application", "varnik/xslt/fus.xcf", " application=\""},
}};

constexpr int64_t kVersionLifetimeSeconds = 1801;

// Closes the descriptor on every way out of ReadWholeFile; a failed open is held as a negative
// number and not closed.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The whole file, or none when it does not open or fewer bytes than its
// size arrive.
std::optional<std::vector<char>> ReadWholeFile(const std::string& path) {
  const FileHandle file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (file.get() < 0 || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  std::vector<char> bytes(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = read(file.get(), bytes.data() + done, bytes.size() - done);
    // A read interrupted by a signal is tried again; an end before the measured size gives up the
    // file.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

int64_t SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SleepBeforeRetry() {
  // One generator per thread needs no lock, and the random pause keeps threads that failed to
  // upgrade from retrying in step.
  thread_local std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<int> milliseconds(1, 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds(random)));
}

}  // namespace

std::optional<std::string> ReadComponentVersion(const std::string& path, std::string_view name) {
  std::optional<std::vector<char>> file = ReadWholeFile(path);
  if (!file) return std::nullopt;
  std::vector<char>& bytes = *file;
  const std::size_t size = bytes.size();
  // Attribute values become NUL-delimited; the NUL kept after the bytes ends
  // a value that runs to the end of the file.
  std::replace_if(
      bytes.begin(), bytes.end(), [](char c) { return c == '\'' || c == '"'; }, '\0');
  bytes.push_back('\0');
  // Taken after push_back, which may move the bytes; its length leaves out the added NUL.
  const std::string_view text(bytes.data(), size);

  std::string needle = "name=";
  needle.push_back('\0');
  needle.append(name);
  needle.push_back('\0');
  const std::size_t entry = text.find(needle);
  if (entry == std::string_view::npos) return std::nullopt;
  // The search covers the whole tag, so version may stand before or after name. In <c
  // name="varnik" version="1.2"/> the tag starts at 0, version= at 17 and the value at 17 + 9 =
  // 26, giving 1.2.
  const std::size_t tag_end = text.find('>', entry);
  const std::size_t tag_start = text.rfind('<', entry);
  if (tag_end == std::string_view::npos || tag_start == std::string_view::npos) return std::nullopt;
  const std::size_t attribute = text.substr(tag_start, tag_end - tag_start).find("version=");
  if (attribute == std::string_view::npos) return std::nullopt;
  // The value follows `version=` and its opening quote.
  const std::size_t value = tag_start + attribute + 9;
  if (value >= size) return std::nullopt;
  return std::string(bytes.data() + value);
}

ComponentVersionCache::ComponentVersionCache(Clock clock) : clock_(clock ? std::move(clock) : Clock(SteadySeconds)) {}

// Read at 100, the versions are still used at 1900 and due again at 1901.
bool ComponentVersionCache::IsDue(int64_t now) const { return !read_at_ || now - *read_at_ >= kVersionLifetimeSeconds; }

void ComponentVersionCache::ReadFiles(std::u16string_view webroot, int64_t now) {
  reads_.fetch_add(1, std::memory_order_relaxed);
  versions_ = {};
  read_at_.reset();
  // The paths are joined without a separator, so `webroot` has to end with one.
  const std::string root = NSquemot::ToUtf8(webroot);
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    versions_[i] = ReadComponentVersion(root + kComponents[i].relative_path, kComponents[i].name);
  }
  // Without the first version no time is stored: the others are still reported, but the next call
  // reads the files again.
  if (versions_[0]) read_at_ = now;
}

void ComponentVersionCache::AppendVersions(NSquemot::Buffer& reply, std::u16string_view webroot, bool refresh) {
  for (;;) {
    words_.LockRead();
    const int64_t now = clock_();
    if (!refresh && !IsDue(now)) break;
    // When the upgrade fails, the read hold is given up before the pause so that another thread
    // can get its write hold; the loop then checks anew.
    if (words_.UpgradeToWrite()) {
      ReadFiles(webroot, now);
      words_.DowngradeToRead();
      break;
    }
    words_.UnlockRead();
    SleepBeforeRetry();
  }
  // Both ways out of the loop leave the read hold in place, and this object takes charge of it.
  const NSquemot::ScopedReadHold hold(words_, true);
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    if (!versions_[i]) continue;
    (void)reply.AppendText(kComponents[i].attribute);
    AppendEscaped(reply, *versions_[i]);
    (void)reply.AppendText("\"");
  }
}

// With the time gone, the next AppendVersions reads the files whatever their age.
void ComponentVersionCache::Clear() {
  const NSquemot::ScopedWriteHold hold(words_);
  versions_ = {};
  read_at_.reset();
}

}  // namespace vantorel
