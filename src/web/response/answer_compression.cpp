/*
 * Compresses a finished body in one zlib call and records how much it shrank. CompressBuiltAnswer
 * checks whether compression applies, DeflateBody sizes a scratch string, and DeflateInto does the
 * work and reports 0 for a failure. The request and the body change after success only, while the
 * statistics take their own lock and can be shared by threads.
 */
#include "web/response/answer_compression.h"

#include <zlib.h>

#include <cstdint>

#include "foundation/cache/cache_statistics.h"

namespace vantorel {
namespace {

// zlib's window bits for the form of each accepted coding; 0 for none.
int WindowBits(uint8_t coding) {
  switch (coding) {
    case kCodingDeflate:
      return 15;
    case kCodingRawDeflate:
      return -15;
    // 15 selects the largest window and adding 16 asks zlib for a gzip wrapper; a client that
    // accepted both codings gets gzip.
    case kCodingGzip:
    case kCodingGzip | kCodingDeflate:
      return 31;
    default:
      return 0;
  }
}

constexpr int kMemoryLevel = 9;

}  // namespace

void CompressionStatistics::Add(uint64_t compressed_length, uint64_t original_length) {
  if (original_length == 0) return;
  // Computed before the lock is taken: 250 bytes from 1000 give 25000, which is 25 percent.
  const uint64_t ratio = compressed_length * 100000 / original_length;
  const std::lock_guard<std::mutex> hold(lock_);
  average_ratio_ = NSquemot::WeightedMean(count_, average_ratio_, 1, ratio);
  ++count_;
}

uint64_t CompressionStatistics::Count() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return count_;
}

uint64_t CompressionStatistics::AverageRatio() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return average_ratio_;
}

std::size_t DeflateInto(std::string_view body, int level, uint8_t coding, char* out, std::size_t room) {
  const int window_bits = WindowBits(coding);
  // zlib counts input and output room in 32-bit fields, so larger sizes would be cut by the casts
  // below.
  if (window_bits == 0 || body.size() > UINT32_MAX || room > UINT32_MAX) return 0;
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, window_bits, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  stream.next_out = reinterpret_cast<Bytef*>(out);
  stream.avail_out = static_cast<uInt>(room);
  const int result = deflate(&stream, Z_FINISH);
  // Any result but Z_STREAM_END means that the room ran out or the call failed, and a partial
  // stream is unusable.
  const std::size_t length = result == Z_STREAM_END ? stream.total_out : 0;
  deflateEnd(&stream);
  return length;
}

bool DeflateBody(std::string_view body, int level, uint8_t coding, std::string& out) {
  out.resize(body.size() + kDeflateSlack);
  const std::size_t length = DeflateInto(body, level, coding, out.data(), out.size());
  out.resize(length);
  return length != 0;
}

bool CompressBuiltAnswer(HttpRequest& request, std::string& body, int level, uint32_t min_size,
                         CompressionStatistics& statistics) {
  if (level == 0 || request.accepted_coding == kCodingNone || body.size() <= min_size) return false;
  std::string compressed;
  if (!DeflateBody(body, level, request.accepted_coding, compressed)) return false;
  statistics.Add(compressed.size(), body.size());
  request.reply_coding = request.accepted_coding;
  request.reply_length = compressed.size();
  body = std::move(compressed);
  return true;
}

}  // namespace vantorel
