// Replacing a range of a Buffer's list segments by its zlib, raw deflate or
// gzip compression, or by its inflation.
#include <zlib.h>

#include <memory>
#include <vector>

#include "foundation/buffer/buffer.h"
#include "foundation/buffer/compression_format.h"
#include "foundation/buffer/segment_record_cache.h"

namespace NSquemot {
namespace {

// Room of a compression result beyond its input: the largest wrapper and
// block overhead zlib adds to a small input.
constexpr uint64_t kCompressionOverhead = 23;

// Size of each block that inflation fills.
constexpr size_t kInflateBlockSize = 0x10000;

// zlib window bits of a format, 0 for a format that does not exist.
int DeflateWindowBits(int format) {
  switch (format) {
    case kZlibFormat:
      return 15;
    case kRawDeflateFormat:
      return -15;
    // Compression has to choose one wrapper, so the combined format writes gzip. In zlib's
    // convention 15 is the window, a negative value means no wrapper, and adding 16 selects gzip.
    case kGzipFormat:
    case kZlibOrGzipFormat:
      return 31;
    default:
      return 0;
  }
}

int InflateWindowBits(int format) {
  switch (format) {
    case kZlibFormat:
      return 15;
    case kRawDeflateFormat:
      return -15;
    case kGzipFormat:
      return 31;
    // Adding 32 to the window of 15 makes zlib detect a zlib or gzip header by itself, which
    // exists for inflation only.
    case kZlibOrGzipFormat:
      return 47;
    default:
      return 0;
  }
}

// Holds inflated bytes until the whole stream has proved valid; on failure the blocks are freed
// with the vector. `length` stays 0 until close_block sets it.
struct OutputBlock {
  std::unique_ptr<char[]> bytes;
  size_t length = 0;
};

}  // namespace

// The list is not touched before the stream has ended successfully, which is how a failure leaves
// the Buffer unchanged. All segments of the range feed one z_stream, so the result is a single
// stream across segment borders.
uint64_t Buffer::Compress(BufferSegment* from, BufferSegment* to, int64_t length, int format, int level) {
  if (from == nullptr) from = first_;
  const int window_bits = DeflateWindowBits(format);
  if (window_bits == 0 || from == nullptr || from == to) return 0;
  uint64_t input = 0;
  for (BufferSegment* segment = from; segment != to && segment != nullptr; segment = segment->next) {
    input += segment->Unread();
  }
  // A given length replaces the sum only for sizing the output; the segments are still read in
  // full. For 1000 the block gets 1023 bytes.
  if (length >= 0) input = static_cast<uint64_t>(length);
  const uint64_t room = input + kCompressionOverhead;
  if (room > UINT32_MAX) return 0;  // beyond what one zlib call can describe

  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  std::unique_ptr<char[]> block(new char[room]);
  stream.next_out = reinterpret_cast<Bytef*>(block.get());
  stream.avail_out = static_cast<uInt>(room);
  int result = Z_OK;
  BufferSegment* segment = from;
  for (; segment != to && segment != nullptr && result == Z_OK; segment = segment->next) {
    // Only the last segment of the range finishes the stream.
    const bool last = segment->next == to;
    if (segment->start == nullptr || segment->Unread() == 0) continue;
    stream.next_in = reinterpret_cast<Bytef*>(segment->read);
    stream.avail_in = static_cast<uInt>(segment->Unread());
    result = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
  }
  deflateEnd(&stream);
  // Z_STREAM_END comes only when everything, trailer included, fitted into the block.
  if (result != Z_STREAM_END) return 0;

  const uint64_t output = stream.total_out;
  BufferSegment* compressed = NewSegmentRecord();
  compressed->start = compressed->read = block.release();
  compressed->end = compressed->start + output;
  compressed->allocated = static_cast<size_t>(room);
  compressed->owned = true;
  // Linked directly behind the range, the new segment doubles as the stop mark for the loop that
  // destroys the old ones.
  LinkBefore(compressed, to);
  for (BufferSegment* used = from; used != compressed;) {
    BufferSegment* next = used->next;
    DestroySegment(used);
    used = next;
  }
  return output;
}

// Works like Compress: inflate into separate blocks first, then swap them for the segments. Since
// 0 means failure, a valid stream without bytes needs its own answer.
uint64_t Buffer::Decompress(BufferSegment* from, BufferSegment* to, int format, uint64_t output_limit) {
  if (from == nullptr) from = first_;
  const int window_bits = InflateWindowBits(format);
  if (window_bits == 0 || from == nullptr || from == to) return 0;
  z_stream stream{};
  if (inflateInit2(&stream, window_bits) != Z_OK) return 0;

  std::vector<OutputBlock> blocks;
  auto open_block = [&] {
    blocks.push_back({std::unique_ptr<char[]>(new char[kInflateBlockSize]), 0});
    // zlib keeps pointing at the heap array, which stays put when the vector grows and moves its
    // unique_ptrs.
    stream.next_out = reinterpret_cast<Bytef*>(blocks.back().bytes.get());
    stream.avail_out = static_cast<uInt>(kInflateBlockSize);
  };
  // With 65000 bytes still available, 536 were written.
  auto close_block = [&] { blocks.back().length = kInflateBlockSize - stream.avail_out; };
  open_block();

  int result = Z_BUF_ERROR;
  BufferSegment* ended_in = nullptr;
  for (BufferSegment* segment = from; segment != to && segment != nullptr && ended_in == nullptr;
       segment = segment->next) {
    if (segment->start == nullptr || segment->Unread() == 0) continue;
    stream.next_in = reinterpret_cast<Bytef*>(segment->read);
    stream.avail_in = static_cast<uInt>(segment->Unread());
    for (;;) {
      result = inflate(&stream, Z_NO_FLUSH);
      // Checked before the end of the stream is, so a stream that finishes past the limit fails
      // too. One call fills at most one block, which bounds how far the output can overshoot.
      if (stream.total_out > output_limit) result = Z_MEM_ERROR;
      if (result == Z_STREAM_END) {
        ended_in = segment;
        break;
      }
      // Z_BUF_ERROR only says that no progress was possible, for example in a fresh block with no
      // input left, so it does not end the work.
      if (result != Z_OK && result != Z_BUF_ERROR) break;
      // inflate may hold back output even when all input is used, so a full block calls for
      // another round and not for the next segment.
      if (stream.avail_out == 0) {
        close_block();
        open_block();
        continue;
      }
      // Room is left: inflate wants the next segment's input, or is stuck.
      if (stream.avail_in != 0) result = Z_DATA_ERROR;
      break;
    }
    if (result != Z_OK && result != Z_BUF_ERROR && result != Z_STREAM_END) break;
  }
  const uint64_t total = stream.total_out;
  inflateEnd(&stream);
  if (ended_in == nullptr) return 0;  // an error, or the stream never ended
  close_block();

  // The segment in which the stream ended is removed whole, with any bytes behind the end; those
  // after it stay.
  BufferSegment* after = ended_in->next;
  for (auto& block : blocks) {
    // A block opened just as the output ended holds nothing, and linking it would leave an empty
    // segment. An output of 70000 bytes gives blocks of 65536 and 4464.
    if (block.length == 0) continue;
    BufferSegment* segment = NewSegmentRecord();
    segment->start = segment->read = block.bytes.release();
    segment->end = segment->start + block.length;
    segment->allocated = kInflateBlockSize;
    segment->owned = true;
    // Each block goes directly in front of `from`, which is still linked, so they keep their
    // order.
    LinkBefore(segment, from);
  }
  for (BufferSegment* used = from; used != after;) {
    BufferSegment* next = used->next;
    DestroySegment(used);
    used = next;
  }
  return total == 0 ? kInflatedNothing : total;
}

}  // namespace NSquemot
