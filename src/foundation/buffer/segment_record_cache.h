#pragma once
// Where a Buffer's segment records come from. A reply is built from hundreds
// of small segments and dropped as a whole, and taking every record from the
// heap and handing it back costs several times more than copying the bytes
// the records describe. The records a thread frees are therefore kept on that
// thread's own list (up to kCachedSegmentRecords of them) and handed out
// again. Every record stays a heap allocation of its own, so a record freed
// on another thread than the one that made it simply joins the freeing
// thread's list; the lists are emptied when their threads end.
// Under AddressSanitizer a cached record is poisoned, so that a segment used
// after its Buffer removed it is still reported.
#include <cstddef>

#include "foundation/buffer/buffer_segment.h"

namespace NSquemot {

// 4096 records of 64 bytes: enough for the segments of several large replies.
inline constexpr size_t kCachedSegmentRecords = 4096;

// A record with every field at its default.
BufferSegment* NewSegmentRecord();
// Takes back a record that no list links any more and that holds no block.
void FreeSegmentRecord(BufferSegment* segment);
// Takes back a chain of `count` such records linked through `next`, from
// `first` to `last` (whose `next` is null).
void FreeSegmentRecords(BufferSegment* first, BufferSegment* last, size_t count);
// Records waiting on the calling thread's list.
size_t CachedSegmentRecords();

}  // namespace NSquemot
