#pragma once
// Reading one HTTP answer from an outgoing connection: the head into a
// fixed buffer, the header lines into the answer's facts (and the message's
// owner-facing fields), and the body, de-chunked and within a size limit,
// into the message's body. Every wait is charged to one deadline.
#include <time.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/net/socket.h"
#include "server_core/net/body_buffer.h"
#include "server_core/net/http_client_message.h"

namespace vantorel {

// Bytes of the request head buffer and of the answer head buffer.
inline constexpr std::size_t kHttpHeadBufferSize = 32768;
// Longest header name, Keep-Alive or Content-Encoding value (bytes, less).
inline constexpr std::size_t kAnswerFieldLimit = 512;
// A Location (and so a redirect address) must be shorter than this.
inline constexpr std::size_t kRedirectBufferSize = 4096;

// One deadline on CLOCK_MONOTONIC for a whole request.
class HttpDeadline {
 public:
  explicit HttpDeadline(uint32_t timeout_ms);
  uint32_t RemainingMs() const;
  bool Spent() const { return RemainingMs() == 0; }
  // The remaining time in socket polls, rounded up (0 when spent).
  uint16_t Polls() const;

 private:
  timespec end_{};
};

// What the header lines of one answer said.
struct AnswerFacts {
  uint16_t status = 0;
  uint64_t content_length = 0;
  bool chunked = false;
  int coding = 0;             // 0, or the Buffer::Decompress format
  uint16_t keep_alive = 60;   // seconds; 0: the server closes
  bool closes = false;        // Connection: close, or HTTP/1.0 without keep-alive
  bool has_location = false;  // while a redirect was pending
  std::string location;
};

enum class AnswerResult {
  kOk,
  kReadFailed,    // error, or the peer closed before the end
  kTimedOut,      // the deadline passed
  kBadResponse,   // malformed head or header, unknown coding
  kBadChunk,      // a chunk size that does not read
  kTooLarge,      // the body exceeds the size limit
  kUndecodable,   // the content coding does not inflate
  kRefusedValue,  // a relayed cookie holding CR, LF or NUL
};

// The status of an answer head ("HTTP/1.1 200 ..."), or nullopt.
std::optional<uint16_t> PeekAnswerStatus(std::string_view head);

// Parses the status line and header lines of `head` (status line first,
// the empty line excluded) into `facts`; the message takes the headers it
// keeps and, for its owner, content type, charset, file name and relayed
// cookies. With `redirect_pending` only Location counts. Answers kOk,
// kBadResponse or kRefusedValue.
AnswerResult ParseAnswerHead(std::string_view head, bool redirect_pending, HttpClientMessage& message,
                             AnswerFacts& facts);

class HttpAnswerReader {
 public:
  HttpAnswerReader(NSquemot::Socket& socket, const HttpDeadline& deadline);

  // Reads until the head's empty line; the head is then Head().
  AnswerResult ReadHead();
  std::string_view Head() const { return {buffer_.get(), head_length_}; }
  // Drops the head read last, keeping what followed it (after a 100).
  void DropHead();
  // Reads the body that `facts` announce into `body` after a mark and
  // inflates it; on failure the body is rolled back to the mark. The mark is
  // removed on success.
  AnswerResult ReadBody(const AnswerFacts& facts, BodyBuffer& body, uint64_t size_limit);

 private:
  // Reads more bytes behind what the buffer holds: the count, 0 when the
  // peer closed, -1 error, -2 time-out or no room.
  int Fill();
  AnswerResult ReadFailure(int result) const;
  // The next line of the body framing (without its line end) from the
  // buffer, reading more as needed.
  AnswerResult ReadLine(std::string_view& line);
  // Appends exactly `count` body bytes (or, with `to_close`, up to the end
  // of the stream, at most `count`) to `body`.
  AnswerResult ReadBytes(uint64_t count, bool to_close, BodyBuffer& body, uint64_t& read);

  NSquemot::Socket& socket_;
  const HttpDeadline& deadline_;
  std::unique_ptr<char[]> buffer_;
  std::size_t length_ = 0;       // bytes in the buffer
  std::size_t position_ = 0;     // next unconsumed byte
  std::size_t head_length_ = 0;  // head bytes including the empty line
};

}  // namespace vantorel
