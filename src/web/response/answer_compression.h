#pragma once
// Deflate of answer bodies in the coding the client accepted, and the site's
// running figures of the answers it compressed.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "web/request/http_request.h"

namespace vantorel {

// The compressed answers of a site: how many, and their average size as a
// share of the original (compressed length x 100000 / original length).
class CompressionStatistics {
 public:
  void Add(uint64_t compressed_length, uint64_t original_length);
  uint64_t Count() const;
  uint64_t AverageRatio() const;

 private:
  mutable std::mutex lock_;
  uint64_t count_ = 0;          // guarded by lock_
  uint64_t average_ratio_ = 0;  // guarded by lock_
};

// Room for the wrappers of a body that does not shrink (the gzip wrapper's
// 18 bytes and the stored blocks' 5): a body is deflated into its own length
// and this many bytes, in one finishing call.
inline constexpr std::size_t kDeflateSlack = 23;

// Deflates `body` at `level` in the form of `coding` (kCodingDeflate: zlib
// wrapper; kCodingRawDeflate: bare stream; kCodingGzip or 5: gzip) into
// (out, room) in one finishing call; the compressed length, 0 for another
// coding or when the result does not fit.
std::size_t DeflateInto(std::string_view body, int level, uint8_t coding, char* out, std::size_t room);
// The same into `out`, sized body length + kDeflateSlack; false, with `out`
// unspecified, when it did not work.
[[nodiscard]] bool DeflateBody(std::string_view body, int level, uint8_t coding, std::string& out);

// Compresses a body the server built for `request` when `level` is not 0,
// the request accepted a coding and the body is longer than `min_size`.
// On success the body is replaced, the request's reply coding and length
// follow, and the statistics count it; otherwise everything stays.
bool CompressBuiltAnswer(HttpRequest& request, std::string& body, int level, uint32_t min_size,
                         CompressionStatistics& statistics);

}  // namespace vantorel
