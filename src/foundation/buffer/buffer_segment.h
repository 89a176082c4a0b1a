#pragma once
// One block of bytes in a Buffer's segment list (and the layout of its head
// segment). The block is owned (freed with the segment), merely referenced,
// or referenced while the segment keeps one read hold on the holder object
// that owns the bytes.
#include <cstddef>

#include "foundation/sync/lock_words.h"
#include "foundation/text/param_attribute_map.h"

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

  // Helpers for XML request bodies (xml_request_segment.cpp).
  // Converts a segment that starts with the UTF-16 byte-order mark, or any
  // segment when `convert` is already set, to UTF-8 in a new owned block
  // (setting `convert`, which may be null); then, when the unread data
  // starts with "<?", moves the read position past the next "?>" and
  // answers true.
  bool SkipXmlDeclaration(bool* convert);
  // Adds every p-NAME="VALUE" attribute of the first tag from the read
  // position on, with the value XML-unescaped; a name already in the map
  // keeps its value. Answers whether a tag was found.
  bool ReadParamAttributes(ParamAttributeMap& attributes) const;
};

}  // namespace NSquemot
