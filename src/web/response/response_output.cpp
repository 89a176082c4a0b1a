/*
 * Gathers answer bytes behind a cursor and hands them to the socket when room runs out or Flush is
 * called. Head, body and file bytes share one buffer, so they leave in the order they were
 * appended. The cursor is a reference to the caller's variable, so unsent bytes outlive this
 * object, and a last Flush is needed to send what remains.
 */
#include "web/response/response_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "web/response/response_head.h"

namespace vantorel {

bool ResponseOutput::Flush() {
  if (cursor_ == 0) return true;
  const int length = static_cast<int>(cursor_);
  // A short write counts as failure and leaves the cursor unchanged.
  if (socket_.Write(buffer_, length) != length) return false;
  sent_ += cursor_;
  cursor_ = 0;
  return true;
}

bool ResponseOutput::PutHead(int status, HttpRequest* request, bool keep_alive, ResponseSite* site, bool count_bytes) {
  std::size_t length = WriteResponseHead(At(), Free(), status, request, false, keep_alive, site, count_bytes);
  if (length == 0) {
    // With an empty buffer a second try would have no more room, so the head is refused.
    if (cursor_ == 0 || !Flush()) return false;
    length = WriteResponseHead(At(), Free(), status, request, false, keep_alive, site, count_bytes);
    if (length == 0) return false;
  }
  Took(length);
  return true;
}

bool ResponseOutput::Put(std::string_view bytes) {
  while (!bytes.empty()) {
    if (Free() == 0 && !Flush()) return false;
    // Going direct needs an empty buffer, or these bytes would overtake earlier ones. With
    // capacity 100 and cursor 30, 250 bytes split into 70 copied and flushed, then 180 sent
    // directly.
    if (cursor_ == 0 && bytes.size() >= capacity_) {
      // Straight from the caller's memory: no second copy of a large body.
      while (!bytes.empty()) {
        const std::size_t piece = std::min<std::size_t>(bytes.size(), std::numeric_limits<int>::max());
        const int sent = socket_.Write(bytes.data(), static_cast<int>(piece));
        if (sent != static_cast<int>(piece)) return false;
        sent_ += piece;
        bytes.remove_prefix(piece);
      }
      return true;
    }
    const std::size_t piece = std::min(bytes.size(), Free());
    std::memcpy(At(), bytes.data(), piece);
    Took(piece);
    bytes.remove_prefix(piece);
  }
  return true;
}

bool ResponseOutput::Stream(int fd, uint64_t offset, uint64_t count) {
  while (count > 0) {
    if (Free() == 0 && !Flush()) return false;
    const std::size_t piece = static_cast<std::size_t>(std::min<uint64_t>(count, Free()));
    // pread takes its own offset, so the descriptor's file position stays untouched.
    const ssize_t read = ::pread(fd, At(), piece, static_cast<off_t>(offset));
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) return false;
    Took(static_cast<std::size_t>(read));
    offset += static_cast<uint64_t>(read);
    count -= static_cast<uint64_t>(read);
  }
  return true;
}

}  // namespace vantorel
