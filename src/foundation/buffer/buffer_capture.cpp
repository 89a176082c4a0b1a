/*
 * Joins segments into one flat array, for captures, for export and for Coalesce. A capture copies
 * nothing while it runs: BeginCapture notes the target and the current list count, and
 * TakeCaptured later has Flatten copy from that position on. Segments ahead of the position must
 * therefore stay in the list until the capture ends, and the target pointer must stay valid as
 * long.
 */
#include <cstring>

#include "foundation/buffer/buffer.h"

namespace NSquemot {

void Buffer::BeginCapture(std::unique_ptr<char[]>* target) {
  capture_target_ = target;
  capture_start_ = count_;
}

uint64_t Buffer::TakeCaptured(bool end_capture, bool with_head) {
  if (capture_target_ == nullptr) return 0;
  capture_target_->reset();
  uint64_t length = 0;
  // Finding nothing to copy ends the capture as well. Otherwise, without `end_capture`, the start
  // stays, so a later take holds the earlier text again plus what was added since.
  if (!Flatten(capture_target_, capture_start_, with_head, false, &length) || end_capture) {
    capture_target_ = nullptr;
    capture_start_ = 0;
  }
  return length;
}

bool Buffer::Flatten(std::unique_ptr<char[]>* target, uint64_t from_index, bool with_head, bool release,
                     uint64_t* length) {
  const uint64_t head_bytes = with_head && head_.start != nullptr ? head_.Unread() : 0;
  *length = 0;
  // The head's bytes count even when no list segment was captured, so that a
  // Buffer whose content lies only in its head is flattened in full.
  if (count_ <= from_index && head_bytes == 0) return false;
  BufferSegment* from = SegmentAt(from_index);
  const uint64_t n = head_bytes + BytesFromBothEnds(from);
  // One byte more than the length, for the NUL. Segments without bytes still yield an array,
  // holding just "".
  std::unique_ptr<char[]> array(new char[n + 1]);
  char* out = array.get();
  if (head_bytes > 0) {
    std::memcpy(out, head_.read, head_bytes);
    out += head_bytes;
  }
  for (BufferSegment* segment = from; segment != nullptr; segment = segment->next) {
    const size_t unread = segment->Unread();
    if (unread > 0) std::memcpy(out, segment->read, unread);
    out += unread;
    // Only the block goes, after its copy; the record stays linked so that the walk can go on,
    // until ClearReleasedList returns it.
    if (release && (segment->owned || segment->holder != nullptr)) segment->Release();
  }
  *out = '\0';
  *target = std::move(array);
  *length = n;
  return true;
}

uint64_t Buffer::EndCapture() {
  const uint64_t start = capture_start_;
  const uint64_t length = TakeCaptured(false, false);
  // Erasing comes after the copy, since it releases the very blocks that Flatten reads.
  if (length != 0) EraseFrom(SegmentAt(start));
  capture_target_ = nullptr;
  capture_start_ = 0;
  return length;
}

uint64_t Buffer::EndCaptureKeep() { return TakeCaptured(true, false); }

void Buffer::CancelCapture() {
  capture_target_ = nullptr;
  capture_start_ = 0;
}

uint64_t Buffer::CopyToCharArray(std::unique_ptr<char[]>* out, bool clear) {
  out->reset();
  uint64_t length = 0;
  // Nothing to flatten leaves `out` empty and answers 0.
  static_cast<void>(Flatten(out, 0, true, clear, &length));
  // Flatten fails here only for an empty list, so no block is still held when the records go back.
  if (clear) ClearReleasedList();
  return length;
}

std::string& Buffer::MoveToStdString(std::string& out) {
  // Reserving the whole size once keeps the appends below from reallocating.
  out.reserve(out.size() + Available());
  if (head_.start != nullptr && head_.Unread() > 0) out.append(head_.read, head_.Unread());
  for (BufferSegment* segment = first_; segment != nullptr; segment = segment->next) {
    if (segment->Unread() > 0) out.append(segment->read, segment->Unread());
    if (segment->owned || segment->holder != nullptr) segment->Release();
  }
  ClearReleasedList();
  return out;
}

void Buffer::Coalesce() {
  // A single list segment without a head is already in joined form.
  if (count_ <= 1 && head_.start == nullptr) return;
  std::unique_ptr<char[]> array;
  const uint64_t n = CopyToCharArray(&array, true);
  if (array == nullptr) return;  // nothing to join: the content was empty
  char* start = array.get();
  // A head of 4 bytes and segments of 3 and 5 become one segment of 12; the NUL stays beyond its
  // end.
  AppendOwned(std::move(array), static_cast<int64_t>(n), start + n);
}

}  // namespace NSquemot
