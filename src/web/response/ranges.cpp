/*
 * Answers conditional and range requests for a resource. DecideRanges turns the request's dates
 * and ranges into a status and stores the normalized ranges, range total and reply length in the
 * request; the head and the body are then written from those fields, so it has to run first. For
 * several ranges it also works out the multipart length in advance, which must equal, byte for
 * byte, what the part starts, the range bytes and the closing add up to.
 */
#include "web/response/ranges.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/crypto/random_bytes.h"
#include "web/response/head_writer.h"
#include "web/response/response_head.h"
#include "web/response/response_output.h"

namespace vantorel {
namespace {

// Yields 32 hex digits; the 32 in WriteClosing, the part constants below and kClosingLength (2 +
// 32 + 2 = 36) depend on it.
constexpr std::size_t kBoundaryBytes = 16;
// "--", boundary, CR LF, "Content-Range: bytes ", three numbers of at most
// 20 digits, "-", "/", CR LF.
constexpr std::size_t kPartStartFixed = 2 + 32 + 2 + 21 + 3 * 20 + 2 + 2;
// "--", boundary, both CR LF, "Content-Range: bytes ", "-", "/" and the part's
// closing CR LF.
constexpr uint64_t kPartOverhead = 63;

uint64_t Digits(uint64_t value) {
  uint64_t count = 1;
  while (value >= 10) {
    value /= 10;
    ++count;
  }
  return count;
}

std::string NewBoundary() {
  unsigned char bytes[kBoundaryBytes];
  NSquemot::RandomFill(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string boundary(2 * kBoundaryBytes, '0');
  for (std::size_t i = 0; i < kBoundaryBytes; ++i) {
    boundary[2 * i] = kHex[bytes[i] >> 4];
    boundary[2 * i + 1] = kHex[bytes[i] & 0x0F];
  }
  return boundary;
}

// The ranges clipped to a resource of `size` (> 0) bytes in request order:
// a suffix range counts from the end, open and overlong ends stop at the
// last byte, and a reversed pair is swapped. A range that starts beyond the
// last byte is left out (none left: the ranges cannot be satisfied).
std::vector<std::pair<int64_t, int64_t>> Normalized(const std::vector<std::pair<int64_t, int64_t>>& ranges,
                                                    uint64_t size) {
  const auto last = static_cast<int64_t>(size - 1);
  std::vector<std::pair<int64_t, int64_t>> result;
  result.reserve(ranges.size());
  for (auto [start, end] : ranges) {
    if (start < 0) {
      // Negated as unsigned, since the smallest int64_t has no positive counterpart. A start of
      // -500 on 2000 bytes becomes 1500 to 1999, and a suffix longer than the resource takes all
      // of it.
      const uint64_t suffix = 0 - static_cast<uint64_t>(start);
      start = suffix >= size ? 0 : static_cast<int64_t>(size - suffix);
      end = last;
    }
    if (end < 0) end = last;
    // Tested before the swap: a reversed pair such as 50-10 becomes 10-50, but one whose first
    // number lies beyond the last byte is dropped.
    if (start > last) continue;
    end = std::min(end, last);
    if (end < start) std::swap(start, end);
    result.emplace_back(start, end);
  }
  return result;
}

}  // namespace

RangeDecision DecideRanges(HttpRequest& request, uint64_t size, const ResponseSite* site) {
  RangeDecision decision;
  const int64_t modified = request.last_modified;
  if (request.if_modified_since != 0 && request.if_modified_since >= modified) {
    decision.status = 304;
    request.reply_length = 0;
    return decision;
  }
  if (request.if_unmodified_since != 0 && request.if_unmodified_since < modified) {
    decision.status = 412;
    request.reply_length = 0;
    return decision;
  }
  // A resource changed after the If-Range date is sent whole, so that the client does not join
  // bytes of two versions.
  const bool range_applies = request.if_range == 0 || request.if_range >= modified;
  if (!request.ranges.empty() && range_applies && size > 0 && request.ranges.size() <= kMaxRanges) {
    auto ranges = Normalized(request.ranges, size);
    if (ranges.empty()) {
      decision.status = 416;
      request.ranges.clear();
      request.range_total = size;
      request.reply_length = 0;
      return decision;
    }
    uint64_t total = 0;
    // 0-599 and 500-999 of 1000 bytes add up to 1100 and get the whole resource; 0-499 and 500-999
    // add up to 1000 and stay ranges.
    for (const auto& [start, end] : ranges) total += static_cast<uint64_t>(end - start) + 1;
    // Ranges that add up to more than the resource only repeat its bytes.
    if (total <= size) {
      request.ranges = std::move(ranges);
      request.range_total = size;
      request.reply_length = total;
      decision.status = 206;
      if (request.ranges.size() > 1) {
        request.byteranges_boundary = NewBoundary();
        char lines[1024];
        char* cursor = lines;
        std::size_t free_space = sizeof lines - 2;
        // Status 200 makes WriteContentHeaders give the resource's own type instead of
        // multipart/byteranges, and the ranges stored above keep Content-Disposition out of the
        // parts. If the lines do not fit, the parts go out without them.
        if (!WriteContentHeaders(cursor, free_space, request, site, 200, false)) cursor = lines;
        decision.part_headers.assign(lines, cursor);
        decision.part_headers += "\r\n";
        uint64_t length = kClosingLength;
        for (const auto& [start, end] : request.ranges) {
          // For 0-99 of 1000 bytes this adds 63 + 1 + 2 + 4 + 100 = 170 plus the part headers. A
          // change to WritePartStart must be repeated here, or Content-Length no longer matches
          // the body.
          length += kPartOverhead + decision.part_headers.size() + Digits(static_cast<uint64_t>(start)) +
                    Digits(static_cast<uint64_t>(end)) + Digits(size) + static_cast<uint64_t>(end - start) + 1;
        }
        request.reply_length = length;
      }
      return decision;
    }
  }
  request.ranges.clear();
  request.reply_length = size;
  return decision;
}

std::size_t PartStartCapacity(const RangeDecision& decision) { return kPartStartFixed + decision.part_headers.size(); }

std::size_t WritePartStart(char* out, const HttpRequest& request, const RangeDecision& decision, int64_t start,
                           int64_t end) {
  // The limit is the assumed capacity, not a measured one: the caller must have made that much
  // room at `out`.
  HeadWriter writer(out, PartStartCapacity(decision));
  writer.Put("--");
  writer.Put(request.byteranges_boundary);
  writer.Put("\r\nContent-Range: bytes ");
  writer.PutNumber(start);
  writer.PutChar('-');
  writer.PutNumber(end);
  writer.PutChar('/');
  writer.PutNumber(request.range_total);
  writer.Put("\r\n");
  writer.Put(decision.part_headers);
  return writer.Length();
}

// Needs the 32-digit boundary that DecideRanges sets for several ranges; no CR LF follows the
// closing.
void WriteClosing(char* out, const HttpRequest& request) {
  out[0] = '-';
  out[1] = '-';
  request.byteranges_boundary.copy(out + 2, 32);
  out[34] = '-';
  out[35] = '-';
}

bool SendRanges(ResponseSite* site, int fd, char* buffer, std::size_t buffer_size, std::size_t& cursor,
                NSquemot::AbstractSocket& socket, HttpRequest& request, bool keep_alive) {
  ResponseOutput output(socket, buffer, buffer_size, cursor);
  return SendRanges(site, fd, output, request, keep_alive);
}

bool SendRanges(ResponseSite* site, int fd, ResponseOutput& output, HttpRequest& request, bool keep_alive) {
  if (!request.path.empty() && request.reply_extension.empty()) {
    const std::size_t dot = request.path.rfind(u'.');
    if (dot != std::u16string::npos) request.reply_extension = std::u16string_view(request.path).substr(dot + 1);
  }
  const RangeDecision decision = DecideRanges(request, request.reply_length, site);
  // What this answer sends, and what it leaves in the buffer, counts as
  // streamed.
  struct Tally {
    ResponseSite* site;
    ResponseOutput& output;
    uint64_t before;
    // Runs on each return below, so a send that fails midway still counts what had gone out.
    ~Tally() {
      if (site != nullptr) {
        site->streamed_bytes.fetch_add(output.Sent() - before + output.cursor(), std::memory_order_relaxed);
      }
    }
  } tally{site, output, output.Sent()};
  if (!output.PutHead(decision.status, &request, keep_alive, site, false)) return false;
  if ((request.method_flags & kMethodHead) != 0 || decision.status == 304 || decision.status == 412 ||
      decision.status == 416) {
    return true;
  }

  if (decision.status == 206 && request.ranges.size() > 1) {
    return WriteMultipartBody(output, request, decision, [&](int64_t start, int64_t end) {
      return output.Stream(fd, static_cast<uint64_t>(start), static_cast<uint64_t>(end - start) + 1);
    });
  }
  // The reply length is already that of the single range, or of the whole file for a 200, which
  // starts at offset 0.
  const uint64_t offset = decision.status == 206 ? static_cast<uint64_t>(request.ranges[0].first) : 0;
  return output.Stream(fd, offset, request.reply_length);
}

}  // namespace vantorel
