#pragma once
// The connection's answer buffer: answers are appended behind a cursor and
// the buffer is sent when the next piece does not fit, so the answers of
// pipelined requests leave in one write when they fit together.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/net/abstract_socket.h"
#include "web/request/http_request.h"
#include "web/response/response_site.h"

namespace vantorel {

class ResponseOutput {
 public:
  ResponseOutput(NSquemot::AbstractSocket& socket, char* buffer, std::size_t capacity, std::size_t& cursor)
      : socket_(socket), buffer_(buffer), capacity_(capacity), cursor_(cursor) {}
  ResponseOutput(const ResponseOutput&) = delete;
  ResponseOutput& operator=(const ResponseOutput&) = delete;

  // Sends what the buffer holds; false when the send failed.
  [[nodiscard]] bool Flush();
  // Writes the head of an answer (WriteResponseHead) behind the cursor;
  // when it does not fit, sends the buffer and writes it again at the
  // start. False when the send failed or the head does not fit an empty
  // buffer.
  [[nodiscard]] bool PutHead(int status, HttpRequest* request, bool keep_alive, ResponseSite* site, bool count_bytes);
  // Appends `bytes`, sending whenever the buffer is full; a piece larger
  // than the buffer leaves in one send once the buffer is empty. False
  // when a send failed.
  [[nodiscard]] bool Put(std::string_view bytes);
  // Reads `count` bytes from `offset` of the file `fd` into the buffer,
  // sending it whenever it is full. False when a send failed or the file
  // ended early (the announced length would be broken).
  [[nodiscard]] bool Stream(int fd, uint64_t offset, uint64_t count);
  // The bytes sent so far through this output.
  uint64_t Sent() const { return sent_; }

  NSquemot::AbstractSocket& socket() const { return socket_; }
  char* buffer() const { return buffer_; }
  std::size_t capacity() const { return capacity_; }
  std::size_t& cursor() const { return cursor_; }
  std::size_t Free() const { return capacity_ - cursor_; }
  char* At() const { return buffer_ + cursor_; }
  void Took(std::size_t count) { cursor_ += count; }

 private:
  NSquemot::AbstractSocket& socket_;
  char* buffer_;
  std::size_t capacity_;
  std::size_t& cursor_;
  uint64_t sent_ = 0;
};

}  // namespace vantorel
