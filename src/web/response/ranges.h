#pragma once
// Conditional and range answers of files: the decision shared by streamed
// files and files held in memory, the multipart/byteranges framing, and the
// streaming of a file from its descriptor.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/net/abstract_socket.h"
#include "web/request/http_request.h"
#include "web/response/response_output.h"
#include "web/response/response_site.h"

namespace vantorel {

// More ranges than this are answered with the whole resource: a list of
// overlapping ranges would otherwise multiply the bytes sent.
inline constexpr std::size_t kMaxRanges = 16;
// The buffer the server streams files through.
inline constexpr std::size_t kFileBufferSize = 131072;
// "--", the boundary and "--" behind the last part.
inline constexpr std::size_t kClosingLength = 36;

struct RangeDecision {
  int status = 200;
  // The content lines of every part (with their closing empty line); set
  // only for a multipart answer.
  std::string part_headers;
};

// Decides the answer of a resource of `size` bytes last written at the
// request's last-modified time: 304, 412, 206 (ranges normalized in the
// request, the reply length and range total set, and for several ranges a
// fresh boundary), 416 when every range starts beyond the end (range total
// set, nothing to send) or 200 with the whole resource (reply length = size).
RangeDecision DecideRanges(HttpRequest& request, uint64_t size, const ResponseSite* site);

// Writes "--boundary", the Content-Range line and the part headers of the
// part (start, end) into `out` (at least PartStartCapacity bytes); answers
// the length.
std::size_t WritePartStart(char* out, const HttpRequest& request, const RangeDecision& decision, int64_t start,
                           int64_t end);
std::size_t PartStartCapacity(const RangeDecision& decision);
// "--boundary--" into `out` (kClosingLength bytes).
void WriteClosing(char* out, const HttpRequest& request);

// Writes the multipart/byteranges body of the request's normalized ranges
// into `output`: per range its part start, its bytes through
// `put_range(start, end)` (both included), CR LF; then the closing. False
// when a send or `put_range` failed.
template <typename PutRange>
[[nodiscard]] bool WriteMultipartBody(ResponseOutput& output, const HttpRequest& request, const RangeDecision& decision,
                                      PutRange put_range) {
  const std::size_t part_capacity = PartStartCapacity(decision);
  if (output.capacity() < part_capacity) return false;
  for (const auto& [start, end] : request.ranges) {
    if (output.Free() < part_capacity && !output.Flush()) return false;
    output.Took(WritePartStart(output.At(), request, decision, start, end));
    if (!put_range(start, end)) return false;
    if (output.Free() < 2 && !output.Flush()) return false;
    output.At()[0] = '\r';
    output.At()[1] = '\n';
    output.Took(2);
  }
  if (output.Free() < kClosingLength && !output.Flush()) return false;
  WriteClosing(output.At(), request);
  output.Took(kClosingLength);
  return true;
}

// Writes the head and the body of a file answer read from `fd` through
// (buffer, buffer_size), of which `cursor` bytes are already taken. The
// request's reply length holds the file size on entry. Sends whenever the
// buffer fills; what is left stays in the buffer for the caller (`cursor`).
// False when a send or a read failed.
[[nodiscard]] bool SendRanges(ResponseSite* site, int fd, char* buffer, std::size_t buffer_size, std::size_t& cursor,
                              NSquemot::AbstractSocket& socket, HttpRequest& request, bool keep_alive);
// The same through the connection's answer buffer.
[[nodiscard]] bool SendRanges(ResponseSite* site, int fd, ResponseOutput& output, HttpRequest& request,
                              bool keep_alive);

}  // namespace vantorel
