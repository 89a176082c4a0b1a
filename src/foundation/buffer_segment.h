#pragma once
// One block of bytes in a Buffer's segment list (and the layout of its head
// segment). The block is owned (freed with the segment), merely referenced,
// or referenced while the segment keeps one read hold on the holder object
// that owns the bytes.
#include <cstddef>

#include "foundation/lock_words.h"

namespace NSquemot {

struct BufferSegment {
  // Object whose read hold this segment keeps, or null.
  ReadHoldable* holder = nullptr;
  char* start = nullptr;  // first byte of the block
  char* end = nullptr;    // past the last valid byte
  char* read = nullptr;   // next unread byte: start <= read <= end
  size_t allocated = 0;   // size of the block; free room = start + allocated - end
  bool owned = false;     // the block was allocated with new[] and is freed here
  BufferSegment* previous = nullptr;
  BufferSegment* next = nullptr;

  size_t Unread() const { return static_cast<size_t>(end - read); }
  size_t Room() const { return static_cast<size_t>(start + allocated - end); }
  // A mark for rollback: no block, or no bytes in it.
  bool HasNoData() const { return start == nullptr || end == start; }
  // Frees the block when owned, drops the holder's read hold, and leaves the
  // segment empty (the list links stay).
  void Release();
};

}  // namespace NSquemot
