// Replacing a Buffer's content by its hexadecimal, Base64 or percent-encoded
// text.
#include <cstring>
#include <memory>

#include "foundation/buffer/buffer.h"
#include "foundation/encoding/base64.h"
#include "foundation/encoding/hex_encoding.h"
#include "foundation/encoding/percent_encoding.h"

namespace NSquemot {
namespace {

// Lets `segment` own `block` holding `length` bytes, releasing what it held.
void ReplaceBlock(BufferSegment& segment, std::unique_ptr<char[]> block, size_t allocated, size_t length) {
  // The new text must be complete before this call, since Release frees an owned source block. It
  // also clears the fields set below, so it comes first.
  segment.Release();
  segment.start = segment.read = block.release();
  segment.end = segment.start + length;
  segment.allocated = allocated;
  segment.owned = true;
}

// Each byte becomes two digits whatever its neighbours are, so segments are encoded one by one
// without joining them: 3 unread bytes give a 6-byte block. Bytes already read are dropped.
void HexEncodeSegment(BufferSegment& segment) {
  if (segment.start == nullptr) return;
  const size_t n = segment.Unread();
  if (n == 0) {
    segment.Release();
    return;
  }
  std::unique_ptr<char[]> block(new char[2 * n]);
  HexEncode(segment.read, static_cast<int64_t>(n), block.get(), false, true);
  ReplaceBlock(segment, std::move(block), 2 * n, 2 * n);
}

}  // namespace

void Buffer::HexEncode() {
  HexEncodeSegment(head_);
  for (BufferSegment* segment = first_; segment != nullptr; segment = segment->next) {
    HexEncodeSegment(*segment);
  }
}

void Buffer::Base64Encode() {
  // Base64 turns three bytes into four characters, so encoding segments of 4 and 5 bytes
  // separately would break a group at the boundary; joined, the 9 bytes give 12 characters.
  Coalesce();
  if (first_ == nullptr || first_->start == nullptr) return;
  const auto n = static_cast<int64_t>(first_->Unread());
  const auto size = static_cast<size_t>(Base64EncodedLength(n, false, 0, 0));
  std::unique_ptr<char[]> block(new char[size > 0 ? size : 1]);
  const auto written =
      static_cast<size_t>(NSquemot::Base64Encode(first_->read, n, block.get(), static_cast<int64_t>(size), false, 0));
  ReplaceBlock(*first_, std::move(block), size, written);
}

void Buffer::UrlEncode() {
  Coalesce();
  if (first_ == nullptr || first_->start == nullptr) return;
  const size_t n = first_->Unread();
  // An escaped byte takes three characters, so 10 bytes reserve 30; the segment ends at the count
  // actually written and the remainder stays as room.
  std::unique_ptr<char[]> block(new char[3 * n > 0 ? 3 * n : 1]);
  const auto written =
      static_cast<size_t>(UrlEncodeTo(first_->read, block.get(), static_cast<int64_t>(n), kUrlUnreservedSet));
  ReplaceBlock(*first_, std::move(block), 3 * n, written);
}

}  // namespace NSquemot
