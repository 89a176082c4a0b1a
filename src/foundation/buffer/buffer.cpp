/*
 * Keeps the segment list in order and moves bytes through it: Write adds an owned copy at the
 * tail, while Read drains the head segment first and then the list from the front, dropping what
 * is used up. LinkBefore, Unlink, EraseFrom, ClearReleasedList and Forget change `first_`, `last_`
 * and `count_` together, and the other methods rely on the three agreeing. Removal releases a
 * block before its record goes back to the record cache. Joining two Buffers relinks the records
 * and then forgets them in the source, so each block keeps one owner.
 */
#include "foundation/buffer/buffer.h"

#include <algorithm>
#include <cstring>

#include "foundation/buffer/segment_record_cache.h"

namespace NSquemot {

Buffer::Buffer(Socket* socket, char* block, size_t allocated, char* end) : socket_(socket) {
  head_.start = head_.read = block;
  head_.end = end;
  head_.allocated = allocated;
}

// A null `data_end` gives an empty head with the full block as room.
Buffer Buffer::BufferOnSocket(Socket* socket, char* block, char* data_end) {
  return Buffer(socket, block, kSocketBlockSize, data_end != nullptr ? data_end : block);
}

Buffer Buffer::BufferOverBytes(const char* data, size_t length) {
  char* bytes = const_cast<char*>(data);  // never written: the head has no room
  return Buffer(nullptr, bytes, length, bytes + length);
}

Buffer::~Buffer() { Clear(); }

BufferSegment* Buffer::NewLastSegment() {
  BufferSegment* segment = NewSegmentRecord();
  LinkBefore(segment, nullptr);
  return segment;
}

// A null `before` means the end of the list, so the old `last_` becomes the previous neighbour. On
// an empty list both ends come to point at `segment`.
void Buffer::LinkBefore(BufferSegment* segment, BufferSegment* before) {
  segment->next = before;
  segment->previous = before != nullptr ? before->previous : last_;
  if (segment->previous != nullptr) {
    segment->previous->next = segment;
  } else {
    first_ = segment;
  }
  if (before != nullptr) {
    before->previous = segment;
  } else {
    last_ = segment;
  }
  ++count_;
}

// Where a neighbour is missing the segment was at that end, so `first_` or `last_` moves instead
// of a neighbour's link. The segment must be in this list, or `count_` goes wrong.
void Buffer::Unlink(BufferSegment* segment) {
  (segment->previous != nullptr ? segment->previous->next : first_) = segment->next;
  (segment->next != nullptr ? segment->next->previous : last_) = segment->previous;
  segment->previous = segment->next = nullptr;
  --count_;
}

// The block is released while the record still describes it; after FreeSegmentRecord the record
// may not be touched.
void Buffer::DestroySegment(BufferSegment* segment) {
  Unlink(segment);
  segment->Release();
  FreeSegmentRecord(segment);
}

// Walks from the front and answers null for an index at or past the count, which Flatten relies on
// when only the head has bytes.
BufferSegment* Buffer::SegmentAt(uint64_t index) const {
  BufferSegment* segment = first_;
  for (; segment != nullptr && index > 0; --index) segment = segment->next;
  return segment;
}

HRESULT Buffer::Read(void* destination, uint32_t requested, uint32_t* read) {
  auto* out = static_cast<char*>(destination);
  uint32_t copied = 0;
  if (head_.start != nullptr) {
    const size_t n = std::min<size_t>(requested, head_.Unread());
    std::memcpy(out, head_.read, n);
    head_.read += n;
    copied += static_cast<uint32_t>(n);
    if (head_.Unread() == 0) head_.Release();
  }
  // Segments of 3 and 5 bytes with 6 requested: the first is copied and destroyed, 3 bytes come
  // from the second, and 2 stay unread. Empty segments met on the way are destroyed too. Running
  // out of data is no error, only a smaller count.
  while (copied < requested && first_ != nullptr) {
    BufferSegment* segment = first_;
    const size_t n = std::min<size_t>(requested - copied, segment->Unread());
    if (n > 0) std::memcpy(out + copied, segment->read, n);
    segment->read += n;
    copied += static_cast<uint32_t>(n);
    if (segment->Unread() == 0) DestroySegment(segment);
  }
  if (read != nullptr) *read = copied;
  return S_OK;
}

HRESULT Buffer::Write(const void* source, uint32_t count, uint32_t* written) {
  // Nothing for no bytes: an empty segment would act as a rollback mark.
  if (count > 0) AppendCopy(static_cast<const char*>(source), count);
  if (written != nullptr) *written = count;
  return S_OK;
}

uint64_t Buffer::Available() const {
  uint64_t total = head_.start != nullptr ? head_.Unread() : 0;
  return total + BytesFromBothEnds(first_);
}

uint64_t Buffer::BytesFrom(const BufferSegment* segment) const {
  uint64_t total = 0;
  for (; segment != nullptr; segment = segment->next) total += segment->Unread();
  return total;
}

uint64_t Buffer::BytesFromBothEnds(const BufferSegment* segment) const {
  if (segment == nullptr) return 0;
  uint64_t total = 0;
  const BufferSegment* front = segment;
  const BufferSegment* back = last_;
  // For A B C D the sum takes A, D, B and leaves the loop with both pointers on C, which the
  // return adds once. `segment` must belong to this list, otherwise the two never meet.
  while (front != back) {
    total += front->Unread();
    front = front->next;
    if (front == back) break;
    total += back->Unread();
    back = back->previous;
  }
  return total + back->Unread();
}

// List blocks are not looked at here, so callers release them first, as Flatten does with
// `release`.
void Buffer::ClearReleasedList() {
  head_.Release();
  if (first_ != nullptr) FreeSegmentRecords(first_, last_, count_);
  first_ = last_ = nullptr;
  count_ = 0;
  capture_start_ = 0;
}

void Buffer::Clear() {
  head_.Release();
  EraseFrom(first_);
  capture_start_ = 0;
}

void Buffer::EraseFrom(BufferSegment* segment) {
  if (segment == nullptr) return;
  // The list is cut once in front of `segment` and the tail goes back to the
  // record cache as one chain: a reply's hundreds of segments are dropped
  // without unlinking them one by one.
  BufferSegment* tail_last = last_;
  last_ = segment->previous;
  (last_ != nullptr ? last_->next : first_) = nullptr;
  segment->previous = nullptr;
  uint64_t removed = 0;
  for (BufferSegment* s = segment; s != nullptr; s = s->next) {
    if (s->owned || s->holder != nullptr) s->Release();
    ++removed;
  }
  count_ -= removed;
  FreeSegmentRecords(segment, tail_last, removed);
}

void Buffer::RemoveLastSegment() {
  if (last_ != nullptr) DestroySegment(last_);
}

// The mark itself goes too, and the head is left alone.
void Buffer::RollbackToMark() {
  BufferSegment* mark = last_;
  while (mark != nullptr && !mark->HasNoData()) mark = mark->previous;
  EraseFrom(mark != nullptr ? mark : first_);
}

void Buffer::Forget() {
  head_ = BufferSegment{};
  first_ = last_ = nullptr;
  count_ = 0;
  capture_start_ = 0;
}

void Buffer::TakeSegments(Buffer& other, bool take_head, BufferSegment* before) {
  if (take_head) {
    BufferSegment* head = NewSegmentRecord();
    *head = other.head_;
    head->previous = head->next = nullptr;
    LinkBefore(head, before);
  }
  for (BufferSegment* segment = other.first_; segment != nullptr;) {
    // Saved first, because LinkBefore overwrites `next`.
    BufferSegment* next = segment->next;
    LinkBefore(segment, before);
    segment = next;
  }
  other.Forget();
}

void Buffer::AppendBuffer(Buffer& other) { TakeSegments(other, other.head_.allocated != 0, nullptr); }

void Buffer::InsertBufferAfterFifth(Buffer& other) {
  // With 10 segments the place is 6, so the content lands in front of the sixth. With 3 it is 2,
  // in front of the second; with 0, 1, 2 or 5 it is 0, the end.
  const uint64_t place = 6 % (count_ + 1);
  BufferSegment* before = place == 0 ? nullptr : SegmentAt(place - 1);
  TakeSegments(other, other.head_.start != nullptr, before);
}

}  // namespace NSquemot
