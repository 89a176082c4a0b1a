#pragma once
// A cached query result held as a list of text chunks. Buffers append the
// chunks without copying, each segment keeping a read hold on the entry.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/cache/cache_entry.h"

namespace NSquemot {

class QueryResultEntry : public SizedCacheEntry {
 public:
  struct Chunk {
    std::unique_ptr<char[]> text;  // length bytes and a terminating NUL
    uint64_t length = 0;
  };

  QueryResultEntry() = default;
  // Waits until every read hold is gone before the chunks are freed.
  ~QueryResultEntry() override;

  // Adds a NUL-terminated copy of `text`. Only the write holder fills the
  // entry.
  void AddChunk(std::string_view text);
  const std::vector<Chunk>& Chunks() const { return chunks_; }

  const char* Data() const override { return nullptr; }
  uint64_t Length() const override { return Size(); }
  // Sum over the chunks of length + 1.
  uint64_t Size() const override;

 private:
  std::vector<Chunk> chunks_;  // changed only under the entry's write hold
};

}  // namespace NSquemot
