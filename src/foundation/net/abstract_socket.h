#pragma once
// Interface of every connection socket (plain and TLS). Operations neither
// throw nor log: they answer counts or flags, and ErrorText describes the
// last failure for the caller's own log message.
#include <cstdint>

#include "foundation/net/error_text_buffer.h"

namespace NSquemot {

// Bits of the answer of Wait.
inline constexpr std::uint8_t kWaitReadable = 0x80;
inline constexpr std::uint8_t kWaitWritable = 0x02;
inline constexpr std::uint8_t kWaitException = 0x01;

// Time-outs of the wait operations: milliseconds, or no limit.
inline constexpr int kNoTimeLimit = -1;

class AbstractSocket {
 public:
  AbstractSocket() = default;
  AbstractSocket(const AbstractSocket&) = delete;
  AbstractSocket& operator=(const AbstractSocket&) = delete;
  virtual ~AbstractSocket() = default;

  // Reads into (buffer, size) waiting at most `polls` polls, then for a
  // second piece at most `extra_polls` polls. Answers the byte count (0 when
  // the peer closed), -1 on error or stop, -2 when nothing arrived in time.
  [[nodiscard]] virtual int Read(char* buffer, int size, std::uint16_t polls, std::uint16_t extra_polls) = 0;
  // Sends the whole block; answers its length or -1.
  [[nodiscard]] virtual int Write(const char* data, int length) = 0;
  // Unit in which a socket-bound Buffer sends.
  virtual int BlockSize() const = 0;
  virtual bool IsSecure() const = 0;
  // Answers the text buffer; the base zero-fills it first when `clear` is
  // set. Derived classes append one description line.
  virtual const char* ErrorText(bool clear) {
    if (clear) error_text_.Clear();
    return error_text_.Get();
  }
  // 0 plain socket; the TLS sockets answer their own kinds.
  virtual int Kind() const = 0;
  virtual bool IsOpen() const = 0;
  [[nodiscard]] virtual bool WaitReadable(int timeout_ms) = 0;
  [[nodiscard]] virtual bool WaitWritable(int timeout_ms) = 0;
  [[nodiscard]] virtual bool WaitException(int timeout_ms) = 0;
  // Bit set of kWaitReadable, kWaitWritable, kWaitException; 0 on time-out
  // or error.
  [[nodiscard]] virtual std::uint8_t Wait(bool read, bool write, bool exception, int timeout_ms) = 0;

 protected:
  ErrorTextBuffer error_text_;
};

}  // namespace NSquemot
