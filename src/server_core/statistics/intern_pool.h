#pragma once
// The pool of names the statistics keep: every text is stored once and keeps
// its address for the life of the pool, so counters can be keyed by the
// pointer. Names of up to 128 UTF-16 units sit in zero-filled buffers of 129
// units; a longer name is pooled whole, so two names that share their first
// 128 units never share an entry.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "foundation/sync/basic_lock.h"

namespace vantorel {

inline constexpr std::size_t kInternBufferUnits = 129;

class InternPool {
 public:
  InternPool() = default;
  InternPool(const InternPool&) = delete;
  InternPool& operator=(const InternPool&) = delete;

  // The pooled copy of the zero-terminated `name`, or null for null.
  const char16_t* InternString(const char16_t* name);
  // The pooled copy of `text`, zero-terminated.
  const char16_t* InternString(std::u16string_view text);
  std::size_t Count();

 private:
  struct TextHash {
    std::size_t operator()(std::u16string_view text) const;
  };

  NSquemot::BasicLock lock_;  // the pool's 16-bit spin word
  std::vector<std::unique_ptr<char16_t[]>> buffers_;
  std::unordered_set<std::u16string_view, TextHash> texts_;  // views of buffers_
};

}  // namespace vantorel
