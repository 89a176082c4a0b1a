#pragma once
// The versions of the deployed web components that get-versions reports:
// the reader of one component's version file and the cache that keeps the
// three versions for half an hour.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/sync/lock_words.h"

namespace NSquemot {
class Buffer;
}

namespace vantorel {

// The version of the component `name` in the version file at `path` (UTF-8):
// the `version` attribute of the element whose `name` attribute is `name`,
// in either kind of quotes. None when the file does not open or read whole,
// or the entry or its version is missing. A `version=` whose value would
// begin past the end of the file gives none.
std::optional<std::string> ReadComponentVersion(const std::string& path, std::string_view name);

// The three components in the order they are reported.
inline constexpr std::size_t kComponentCount = 3;

// The component versions of one instance, shared by all its requests. They
// are read again when asked to, or once the last read is 1801 seconds old;
// a read counts as done only when the first component's version was found,
// so while that file gives none every request reads the files again.
class ComponentVersionCache {
 public:
  // Seconds on the clock the age is measured with; tests inject their own.
  using Clock = std::function<int64_t()>;

  explicit ComponentVersionCache(Clock clock = {});
  ComponentVersionCache(const ComponentVersionCache&) = delete;
  ComponentVersionCache& operator=(const ComponentVersionCache&) = delete;

  // Appends ` intranet="V"`, ` varnik="V"` and ` application="V"` for each
  // component that has a version (values escaped), reading the files below
  // `webroot` (which ends with a separator) first when `refresh` is set or
  // the versions are due. The refresh never waits for the write lock: when
  // it cannot take it the caller lets go, sleeps 1 to 10 ms and starts
  // again.
  void AppendVersions(NSquemot::Buffer& reply, std::u16string_view webroot, bool refresh);
  // Forgets the versions, so that the next request reads the files.
  void Clear();
  // How many times the files were read (each time all three).
  uint64_t reads() const { return reads_.load(std::memory_order_relaxed); }

 private:
  class Words final : public NSquemot::LockWords {};

  bool IsDue(int64_t now) const;
  void ReadFiles(std::u16string_view webroot, int64_t now);

  Words words_;
  std::array<std::optional<std::string>, kComponentCount> versions_;  // guarded by words_
  std::optional<int64_t> read_at_;                                    // guarded by words_
  Clock clock_;
  std::atomic<uint64_t> reads_{0};
};

}  // namespace vantorel
