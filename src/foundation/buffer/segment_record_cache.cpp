#include "foundation/buffer/segment_record_cache.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VANTOREL_POISON_RECORD(record) ASAN_POISON_MEMORY_REGION((record), sizeof(BufferSegment))
#define VANTOREL_UNPOISON_RECORD(record) ASAN_UNPOISON_MEMORY_REGION((record), sizeof(BufferSegment))
#else
#define VANTOREL_POISON_RECORD(record) static_cast<void>(record)
#define VANTOREL_UNPOISON_RECORD(record) static_cast<void>(record)
#endif

namespace NSquemot {
namespace {

// Trivially destructible, so that reaching it costs no guard on the hot path
// and it stays usable while the thread's other objects are destroyed.
struct RecordList {
  BufferSegment* top = nullptr;  // linked through `next`
  size_t count = 0;
  bool closed = false;  // the thread is ending: records go straight back to the heap
};

constinit thread_local RecordList records;

void DeleteCachedRecords() {
  while (records.top != nullptr) {
    BufferSegment* record = records.top;
    VANTOREL_UNPOISON_RECORD(record);
    records.top = record->next;
    delete record;
  }
  records.count = 0;
}

// Empties the thread's list when the thread ends; made on the first record
// the list keeps.
struct RecordListCloser {
  RecordListCloser() = default;
  RecordListCloser(const RecordListCloser&) = delete;
  RecordListCloser& operator=(const RecordListCloser&) = delete;
  ~RecordListCloser() {
    records.closed = true;
    DeleteCachedRecords();
  }
};

void EnsureListIsClosedAtThreadEnd() { static thread_local RecordListCloser closer; }

}  // namespace

BufferSegment* NewSegmentRecord() {
  BufferSegment* record = records.top;
  if (record == nullptr) return new BufferSegment;
  VANTOREL_UNPOISON_RECORD(record);
  records.top = record->next;
  --records.count;
  *record = BufferSegment{};
  return record;
}

void FreeSegmentRecord(BufferSegment* segment) {
  if (records.count >= kCachedSegmentRecords || records.closed) {
    delete segment;
    return;
  }
  if (records.count == 0) EnsureListIsClosedAtThreadEnd();
  segment->next = records.top;
  records.top = segment;
  ++records.count;
  VANTOREL_POISON_RECORD(segment);
}

void FreeSegmentRecords(BufferSegment* first, BufferSegment* last, size_t count) {
  if (records.closed || count > kCachedSegmentRecords - records.count) {
    while (first != nullptr) {
      BufferSegment* next = first->next;
      FreeSegmentRecord(first);
      first = next;
    }
    return;
  }
  if (records.count == 0) EnsureListIsClosedAtThreadEnd();
  BufferSegment* cached = records.top;
  last->next = cached;
  records.top = first;
  records.count += count;
#if defined(__SANITIZE_ADDRESS__)
  for (BufferSegment* record = first; record != cached;) {
    BufferSegment* next = record->next;
    VANTOREL_POISON_RECORD(record);
    record = next;
  }
#endif
}

size_t CachedSegmentRecords() { return records.count; }

}  // namespace NSquemot
