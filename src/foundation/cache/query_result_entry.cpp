/*
 * Stores result text as separately owned chunks and frees them only under the write hold.
 */
#include "foundation/cache/query_result_entry.h"

#include <cstring>

namespace NSquemot {

QueryResultEntry::~QueryResultEntry() {
  LockWrite();  // re-enters the creator's hold, or waits for the readers to leave
  chunks_.clear();
  owner_.store(0, std::memory_order_relaxed);
  reader_counter_.fetch_add(1);
  guard_.store(0);
}

void QueryResultEntry::AddChunk(std::string_view text) {
  Chunk chunk;
  // The extra byte holds the NUL, so an empty text still makes a chunk that adds 1 to Size. Its
  // data pointer may be null, hence the guarded copy.
  chunk.text.reset(new char[text.size() + 1]);
  if (!text.empty()) std::memcpy(chunk.text.get(), text.data(), text.size());
  chunk.text[text.size()] = '\0';
  chunk.length = text.size();
  chunks_.push_back(std::move(chunk));
}

uint64_t QueryResultEntry::Size() const {
  uint64_t size = 0;
  for (const Chunk& chunk : chunks_) size += chunk.length + 1;
  return size;
}

}  // namespace NSquemot
